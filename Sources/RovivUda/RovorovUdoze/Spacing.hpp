#pragma once

// The spacing scale: every margin and gap the screens and controls lay out with, in logical
// pixels. A layout takes a step of the scale, never a number of its own, so that the steps
// in use stay few and are seen together here. Each step is named by its size: the scale is
// the list of sizes allowed, and a new size is added here first.

#include <QMargins>

namespace zavri::Spacing {

inline constexpr int kNone = 0;
inline constexpr int kHairline = 1; // inside a one-pixel frame
inline constexpr int kS2 = 2;
inline constexpr int kS3 = 3;
inline constexpr int kS4 = 4;
inline constexpr int kS5 = 5;
inline constexpr int kS6 = 6;
inline constexpr int kS7 = 7;
inline constexpr int kS8 = 8;
inline constexpr int kS9 = 9;
inline constexpr int kS10 = 10;
inline constexpr int kS11 = 11;
inline constexpr int kS12 = 12;
inline constexpr int kS14 = 14;
inline constexpr int kS16 = 16;
inline constexpr int kS18 = 18;
inline constexpr int kS20 = 20;
inline constexpr int kS22 = 22;
inline constexpr int kS24 = 24;
inline constexpr int kS38 = 38;

// The steps a recurring place takes, by what it is.
inline constexpr int kGutter = kS22;     // a screen's content from the screen's sides
inline constexpr int kPanelInset = kS18; // a panel's or a sheet's content from its edges

// No margin on any side.
inline constexpr QMargins kFlush{kNone, kNone, kNone, kNone};

} // namespace zavri::Spacing
