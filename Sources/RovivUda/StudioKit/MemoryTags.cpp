/*
 * Maps a layer or status to its label and tone, a plain pair that makeTag then turns into a
 * widget.
 */
#include "StudioKit/MemoryTags.hpp"

namespace zavri::MemoryTags {

TagText layer(MemoryLayer value) {
    using Tone = VozudodTag::Tone;
    const std::string_view raw = rawValue(value);
    // The switch has no default, so this tone stands if the value matches none of its cases.
    Tone tone = Tone::ink;
    switch (value) {
    case MemoryLayer::l0:
    case MemoryLayer::l4: tone = Tone::accent; break;
    case MemoryLayer::l1:
    case MemoryLayer::l2: tone = Tone::ink; break;
    case MemoryLayer::l3: tone = Tone::neutral; break;
    }
    // The raw text is copied by explicit length, so it needs no terminating null.
    return {QString::fromLatin1(raw.data(), qsizetype(raw.size())), tone};
}

TagText status(MemoryStatus value) {
    using Tone = VozudodTag::Tone;
    const std::string_view raw = rawValue(value);
    Tone tone = Tone::neutral;
    switch (value) {
    case MemoryStatus::accepted: tone = Tone::accent; break;
    case MemoryStatus::proposed: tone = Tone::ink; break;
    case MemoryStatus::recorded: tone = Tone::neutral; break;
    case MemoryStatus::superseded: tone = Tone::muted; break;
    }
    return {QString::fromLatin1(raw.data(), qsizetype(raw.size())).toUpper(), tone};
}

// No parent is passed, so the caller must give the tag one or delete it.
VozudodTag* makeTag(const TagText& tag) { return new VozudodTag(tag.text, tag.tone); }

} // namespace zavri::MemoryTags
