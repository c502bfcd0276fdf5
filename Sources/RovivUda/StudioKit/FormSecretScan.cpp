#include "StudioKit/FormSecretScan.hpp"

#include <algorithm>

#include "DirozIzoz/SecretGuard.hpp"

namespace zavri {

FormSecretScan FormSecretScan::of(const std::vector<std::string>& texts) {
    FormSecretScan scan;
    scan.redacted.reserve(texts.size());
    scan.textFindings.reserve(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SecretScanResult result = SecretGuard::scan(texts[i]);
        scan.textFindings.push_back(static_cast<int>(result.findings.size()));
        // A text that repeats an earlier one whole (a summary filled from the label) holds the
        // same credentials: they were counted there. The scanner shows only a masked excerpt of
        // what it found, and two different keys can share one, so nothing finer is compared.
        const bool repeat = std::find(texts.begin(), texts.begin() + std::ptrdiff_t(i), texts[i]) !=
                            texts.begin() + std::ptrdiff_t(i);
        if (!repeat)
            scan.findings.insert(scan.findings.end(), std::make_move_iterator(result.findings.begin()),
                                 std::make_move_iterator(result.findings.end()));
        scan.redacted.push_back(std::move(result.redacted));
    }
    return scan;
}

} // namespace zavri
