// UTF-8 checks by the well-formed byte sequences of the Unicode standard (no overlong forms,
// no surrogates, nothing above U+10FFFF).
#include "utf8.hpp"

#include <cstddef>

namespace host {
namespace {

// Length of the well-formed character at the start of `bytes`, or 0 when there is none; then
// `invalid` is the length of the maximal invalid subsequence there (at least 1).
std::size_t character_length(std::string_view bytes, std::size_t& invalid) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  invalid = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return 0;
    const unsigned char c = at(i);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xbf)) return 0;
    invalid = i + 1;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII, most of what a command line holds, without the call.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t invalid = 0;
    const std::size_t length = character_length(bytes.substr(i), invalid);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t invalid = 0;
    const std::size_t length = character_length(bytes, invalid);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      bytes.remove_prefix(invalid);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace host
