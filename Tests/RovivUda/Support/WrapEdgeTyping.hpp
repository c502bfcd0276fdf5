#pragma once

// Typing at a wrapping editor's right edge, as the user does it, and how far its view moved to
// the side meanwhile.

class QPlainTextEdit;

namespace zavri::Testing {

// For each first line from a few letters short of the editor's width to just past it (a run of
// `b` and a semicolon), puts the cursor at the end and presses a space and a letter, then, on
// the same text, several spaces and a letter, one key at a time. Returns the largest horizontal
// offset of the view after any key press: 0 while the first column stayed in view.
int widestSidewaysScroll(QPlainTextEdit& editor);

} // namespace zavri::Testing
