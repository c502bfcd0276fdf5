#pragma once

// The live secret scan of a memory form: every text the form will store goes through the
// scanner, exactly as the store will scan it, so the preview and the REDACTING count show what
// is stored. A text that repeats an earlier one whole (a summary filled from the label) adds
// no findings: one credential typed once is reported once.

#include <string>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri {

struct FormSecretScan {
    // Each text redacted, in the order given.
    std::vector<std::string> redacted;
    // The findings of the distinct texts, in text order.
    std::vector<SecretFinding> findings;
    // How many findings each text holds, in the order given; a repeat counts its own.
    std::vector<int> textFindings;

    bool clean() const { return findings.empty(); }
    int count() const { return static_cast<int>(findings.size()); }

    static FormSecretScan of(const std::vector<std::string>& texts);
};

} // namespace zavri
