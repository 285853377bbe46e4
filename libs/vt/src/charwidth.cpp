// Character widths from ICU properties, with the Basic Multilingual Plane cached in a table
// because printing asks for every non-ASCII character.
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

struct BmpTable {
  std::array<std::uint8_t, 0x10000> width{};
  BmpTable() {
    for (char32_t c = 0; c < 0x10000; ++c) width[c] = static_cast<std::uint8_t>(compute_width(c));
  }
};

}  // namespace

int char_width(char32_t c) {
  if (c < 0x10000) {
    static const BmpTable table;
    return table.width[c];
  }
  return compute_width(c);
}

}  // namespace vt::detail
