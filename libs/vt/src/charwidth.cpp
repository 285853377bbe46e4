// Character widths from ICU properties, with planes 0 and 1 cached in a packed table because
// printing asks for every non-ASCII character.
#include "charwidth.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>

namespace vt::detail {
namespace {

int compute_width(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  // Soft hyphen is a format character that terminals still show as one column.
  if (cp == 0xad) return 1;
  // Hangul medial vowels and final consonants combine with the leading consonant's cell.
  if ((cp >= 0x1160 && cp <= 0x11ff) || (cp >= 0xd7b0 && cp <= 0xd7ff)) return 0;
  const int8_t category = u_charType(cp);
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) {
    return 0;
  }
  const int eaw = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
  return 1;
}

struct WidthTable {
  std::array<std::uint8_t, kWidthTableChars / 4> packed{};
  WidthTable() {
    for (char32_t c = 0; c < kWidthTableChars; ++c) {
      packed[c >> 2] =
          static_cast<std::uint8_t>(packed[c >> 2] | (compute_width(c) << ((c & 3) * 2)));
    }
  }
};

const WidthTable& table() {
  static const WidthTable t;
  return t;
}

}  // namespace

const std::uint8_t* width_table() { return table().packed.data(); }

int char_width(char32_t c) {
  if (c < kWidthTableChars) return table_width(width_table(), c);
  return compute_width(c);
}

}  // namespace vt::detail
