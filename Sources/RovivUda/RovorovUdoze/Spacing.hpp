#pragma once

// The spacing scale: every margin and gap the screens and controls lay out with, in logical
// pixels. A layout takes a step of the scale, never a number of its own, so that the steps
// in use stay few and are seen together here. Each step is named by its size: the scale is
// the list of sizes allowed, and a new size is added here first.

#include <QMargins>

namespace zavri::Spacing {

inline constexpr int none = 0;
inline constexpr int hairline = 1; // inside a one-pixel frame
inline constexpr int s2 = 2;
inline constexpr int s3 = 3;
inline constexpr int s4 = 4;
inline constexpr int s5 = 5;
inline constexpr int s6 = 6;
inline constexpr int s7 = 7;
inline constexpr int s8 = 8;
inline constexpr int s9 = 9;
inline constexpr int s10 = 10;
inline constexpr int s11 = 11;
inline constexpr int s12 = 12;
inline constexpr int s14 = 14;
inline constexpr int s16 = 16;
inline constexpr int s18 = 18;
inline constexpr int s20 = 20;
inline constexpr int s22 = 22;
inline constexpr int s24 = 24;
inline constexpr int s38 = 38;

// The steps a recurring place takes, by what it is.
inline constexpr int gutter = s22;     // a screen's content from the screen's sides
inline constexpr int panelInset = s18; // a panel's or a sheet's content from its edges

// No margin on any side.
inline constexpr QMargins flush{none, none, none, none};

} // namespace zavri::Spacing
