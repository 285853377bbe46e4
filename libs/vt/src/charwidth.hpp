// Display width of a character in terminal columns: 0 (attaches to the previous cell), 1 or 2.
#pragma once

namespace vt::detail {

// Width of a printable character (never called for C0/C1 controls).
int char_width(char32_t c);

}  // namespace vt::detail
