// Display width of a character in terminal columns: 0 (attaches to the previous cell), 1 or 2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::detail {

// Width of a printable character (never called for C0/C1 controls).
int char_width(char32_t c);

// Widths of U+0000..U+1FFFF (the BMP and the plane of emoji and historic scripts), two bits a
// character, four to a byte (lowest bits first): looked up inline by the printing path.
inline constexpr std::size_t kWidthTableChars = 0x20000;
const std::uint8_t* width_table();

inline int table_width(const std::uint8_t* table, char32_t c) {
  return (table[c >> 2] >> ((c & 3) * 2)) & 3;
}

}  // namespace vt::detail
