#pragma once

// The type scale: every text size the screens and controls set, in logical pixels (as
// Platform/Fonts takes them). A screen takes a step of the scale, never a number of its own,
// so that the sizes in use stay few and are seen together here. The names say what a step
// is for where it is used most; the system face and its monospaced design share the scale.

namespace zavri::TypeSize {

inline constexpr double kMicro = 8.5;        // tracked capital captions over a value
inline constexpr double kTiny = 9;           // ids, form captions, score values
inline constexpr double kCaption = 9.5;      // screen descriptions, counters, badges
inline constexpr double kFootnote = 10;      // paths, ranks, token counts, error lines
inline constexpr double kCompact = 10.5;     // compact buttons, excerpts
inline constexpr double kBody = 11;          // monospaced text fields and lists
inline constexpr double kBodyLarge = 11.5;   // a quick recall hit's label
inline constexpr double kControl = 12;       // buttons, plain fields, details
inline constexpr double kProse = 12.5;       // summaries and explanations
inline constexpr double kEmphasis = 13;      // a hit's label, a memory's label field, the base URL
inline constexpr double kHeading = 14;       // a vault row's label, the sidebar's brand
inline constexpr double kTitle = 15;         // a repository's name, a sheet's title
inline constexpr double kScreenTitle = 15.5; // a screen's or a form's title
inline constexpr double kHeadline = 16;      // the inspected memory's label
inline constexpr double kDisplay = 20;       // the telemetry figures

} // namespace zavri::TypeSize
