// Texts the program sends in its output (titles, links, directories) are bytes; a JSON event
// line must be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Writes `ch` as UTF-8 at `out` (room for 4 bytes) and returns the end of what it wrote. A
// value that is no Unicode scalar value is written as U+FFFD, so the text stays valid UTF-8.
// Inline: the frame builder writes every character of the screen through it.
inline char* write_utf8(char* out, char32_t ch) {
  if (ch < 0x80) {
    *out++ = static_cast<char>(ch);
    return out;
  }
  if (ch < 0x800) {
    *out++ = static_cast<char>(0xc0 | (ch >> 6));
    *out++ = static_cast<char>(0x80 | (ch & 0x3f));
    return out;
  }
  if ((ch >= 0xd800 && ch <= 0xdfff) || ch > 0x10ffff) ch = 0xfffd;
  if (ch < 0x10000) {
    *out++ = static_cast<char>(0xe0 | (ch >> 12));
    *out++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
    *out++ = static_cast<char>(0x80 | (ch & 0x3f));
    return out;
  }
  *out++ = static_cast<char>(0xf0 | (ch >> 18));
  *out++ = static_cast<char>(0x80 | ((ch >> 12) & 0x3f));
  *out++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
  *out++ = static_cast<char>(0x80 | (ch & 0x3f));
  return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace host
