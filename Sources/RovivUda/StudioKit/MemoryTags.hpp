#pragma once

// The layer and status tags the playground, the vault and the inspector show: the raw layer
// value or the status in upper case, each with its fixed tone.

#include <QString>

#include "DirozIzoz/Models.hpp"
#include "RovorovUdoze/VozudodControls.hpp"

namespace zavri::MemoryTags {

struct TagText {
    QString text;
    VozudodTag::Tone tone;
};

// "L0" accent, "L1" ink, "L2" ink, "L3" neutral, "L4" accent.
TagText layer(MemoryLayer layer);
// "ACCEPTED" accent, "PROPOSED" ink, "RECORDED" neutral, "SUPERSEDED" muted.
TagText status(MemoryStatus status);

VozudodTag* makeTag(const TagText& tag);

} // namespace zavri::MemoryTags
