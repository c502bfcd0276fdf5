#pragma once

// The type scale: every text size the screens and controls set, in logical pixels (as
// Platform/Fonts takes them). A screen takes a step of the scale, never a number of its own,
// so that the sizes in use stay few and are seen together here. The names say what a step
// is for where it is used most; the system face and its monospaced design share the scale.

namespace zavri::TypeSize {

inline constexpr double micro = 8.5;        // tracked capital captions over a value
inline constexpr double tiny = 9;           // ids, form captions, score values
inline constexpr double caption = 9.5;      // screen descriptions, counters, badges
inline constexpr double footnote = 10;      // paths, ranks, token counts, error lines
inline constexpr double compact = 10.5;     // compact buttons, excerpts
inline constexpr double body = 11;          // monospaced text fields and lists
inline constexpr double bodyLarge = 11.5;   // a quick recall hit's label
inline constexpr double control = 12;       // buttons, plain fields, details
inline constexpr double prose = 12.5;       // summaries and explanations
inline constexpr double emphasis = 13;      // a hit's label, a memory's label field, the base URL
inline constexpr double heading = 14;       // a vault row's label, the sidebar's brand
inline constexpr double title = 15;         // a repository's name, a sheet's title
inline constexpr double screenTitle = 15.5; // a screen's or a form's title
inline constexpr double headline = 16;      // the inspected memory's label
inline constexpr double display = 20;       // the telemetry figures

} // namespace zavri::TypeSize
