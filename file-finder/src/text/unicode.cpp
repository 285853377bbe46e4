// Unicode helpers of the finder. UTF-8 handling is our own; character properties and case
// mappings come from ICU's root locale so that they follow one version of the character data.
#include "text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ff::text {
namespace {

struct Sequence {
  std::size_t length;  // bytes taken from the input
  bool valid;          // false: those bytes are one maximal invalid subsequence
  char32_t cp;         // the decoded value when valid
};

// The well-formed second-byte range for each lead byte (Unicode Table 3-7); later
// continuation bytes are always 0x80..0xBF.
Sequence next_sequence(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  if (b < 0x80) return {1, true, b};
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= n) return {i, false, 0};
    const unsigned char c = p[i];
    if (c < lo || c > hi) return {i, false, 0};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  return {i, true, cp};
}

// Per-character lower-case mappings are asked for again and again while a query runs over
// names that are not ASCII; a small direct-mapped cache keeps ICU out of the inner loop.
struct LowerCacheSlot {
  char32_t key = 0xFFFFFFFF;
  std::uint8_t length = 0;
  std::array<char32_t, 3> out{};
};

void lower_char_uncached(char32_t cp, LowerCacheSlot& slot) {
  UChar in[2] = {0, 0};
  int32_t in_len = 0;
  UBool error = false;
  U16_APPEND(in, in_len, 2, static_cast<UChar32>(cp), error);
  UChar buf[8];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") has no language rules; on a lone character the only context rule,
  // Final_Sigma, never fires (there is no cased letter before it), so this is the
  // unconditional full mapping of that character.
  const int32_t len = u_strToLower(buf, 8, in, in_len, "", &status);
  slot.key = cp;
  slot.length = 0;
  if (error || U_FAILURE(status) || len > 8) {
    slot.length = 1;
    slot.out[0] = cp;
    return;
  }
  for (int32_t i = 0; i < len && slot.length < slot.out.size();) {
    UChar32 c;
    U16_NEXT(buf, i, len, c);
    slot.out[slot.length++] = static_cast<char32_t>(c);
  }
}

}  // namespace

bool is_ascii(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ULL) return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Sequence s = next_sequence(p + i, n - i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Copy the longest run of well-formed input in one go.
    std::size_t start = i;
    while (i < n) {
      if (p[i] < 0x80) {
        ++i;
        continue;
      }
      const Sequence s = next_sequence(p + i, n - i);
      if (!s.valid) break;
      i += s.length;
    }
    out.append(bytes.data() + start, i - start);
    if (i < n) {
      const Sequence s = next_sequence(p + i, n - i);
      out.append("\xEF\xBF\xBD");
      i += s.length;
    }
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8(out, bytes);
  return out;
}

void decode_utf8(std::string_view utf8, std::vector<char32_t>& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(p[i]);
      ++i;
      continue;
    }
    const Sequence s = next_sequence(p + i, n - i);
    // Callers pass valid text; anything else still decodes safely, as U+FFFD.
    out.push_back(s.valid ? s.cp : kReplacement);
    i += s.length;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

void append_lower_char(char32_t cp, std::vector<char32_t>& out) {
  if (cp < 0x80) {
    out.push_back((cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp);
    return;
  }
  static thread_local std::array<LowerCacheSlot, 1024> cache;
  LowerCacheSlot& slot = cache[(cp ^ (cp >> 10)) & 1023];
  if (slot.key != cp) lower_char_uncached(cp, slot);
  out.insert(out.end(), slot.out.begin(), slot.out.begin() + slot.length);
}

std::string lower_string(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  // UTF-8 to UTF-16, lower-case the whole string in the root locale, back to UTF-8.
  std::vector<char32_t> cps;
  decode_utf8(utf8, cps);
  std::vector<UChar> in;
  in.reserve(cps.size() * 2);
  for (char32_t cp : cps) {
    if (cp < 0x10000) {
      in.push_back(static_cast<UChar>(cp));
    } else {
      in.push_back(static_cast<UChar>(U16_LEAD(cp)));
      in.push_back(static_cast<UChar>(U16_TRAIL(cp)));
    }
  }
  std::vector<UChar> buf(in.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(buf.data(), static_cast<int32_t>(buf.size()), in.data(),
                             static_cast<int32_t>(in.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    buf.resize(static_cast<std::size_t>(len));
    status = U_ZERO_ERROR;
    len = u_strToLower(buf.data(), len, in.data(), static_cast<int32_t>(in.size()), "", &status);
  }
  if (U_FAILURE(status)) {
    // ICU only fails here when memory runs out, which ends the program.
    throw std::bad_alloc();
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(len) + 4);
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(buf.data(), i, len, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace ff::text
