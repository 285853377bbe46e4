// The frame builder: the visible screen of the terminal core as one text with styled runs
// laid over it (positions in UTF-16 code units), the cursor and the scrolling state.
#pragma once

#include "event.hpp"
#include "vt/terminal.hpp"

namespace host {

// With `features`, the frame also carries what the host switched on: the cursor's style, the
// input modes, and hyperlinks (spans then also break where the link changes).
Frame build_frame(const vt::Terminal& terminal, Features features = {});

// The same, into `frame`, reusing the capacity its text and spans already have.
void build_frame_into(const vt::Terminal& terminal, Frame& frame, Features features = {});

}  // namespace host
