#pragma once

// How long a shown window's layout takes to come to rest. Each round delivers what Qt had
// posted (queued scroll-bar updates, layout requests) and counts the resizes and layout
// requests it caused inside the window. A layout that settles goes quiet after a few rounds;
// one whose result undoes its own cause (a scroll bar that shows, narrows the text, and so
// hides itself again) keeps resizing every round and never does.

class QWidget;

namespace zavri::Testing {

// The number of rounds until one passes without a resize or layout request inside `window`,
// or `limit` + 1 when the window is still busy after `limit` rounds.
int roundsUntilSettled(QWidget& window, int limit);

} // namespace zavri::Testing
