// The compact writer's helpers: escaped strings and plain decimal integers.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "json/json.hpp"

namespace json {
namespace {

// For each byte: 0 when it is copied as it is, otherwise the letter of its short escape, or 'u'
// for the \u00xx form.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  return table;
}();

constexpr char kHex[] = "0123456789abcdef";

// True when one of the eight bytes of `word` needs an escape: below 0x20, '"' or '\\'.
// Each test sets the high bit of the lowest byte that matches (the classic zero-byte trick);
// a word whose bytes all pass sets none.
inline bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  return ((below_space | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
          kHigh) != 0;
}

inline char* write_escaped_byte(char* out, char ch) {
  const auto c = static_cast<unsigned char>(ch);
  const char escape = kEscapes[c];
  if (escape == 0) {
    *out++ = ch;
  } else if (escape == 'u') {
    std::memcpy(out, "\\u00", 4);
    out[4] = kHex[c >> 4];
    out[5] = kHex[c & 0xf];
    out += 6;
  } else {
    out[0] = '\\';
    out[1] = escape;
    out += 2;
  }
  return out;
}

}  // namespace

char* write_string(char* out, std::string_view text) {
  *out++ = '"';
  const char* in = text.data();
  const char* const end = in + text.size();
  // Screen text is mostly plain: blocks of eight bytes that need no escape are copied whole,
  // and only a block that holds such a byte (and the tail) goes byte by byte.
  while (in != end) {
    while (end - in >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in, 8);
      if (needs_escape(word)) break;
      std::memcpy(out, in, 8);
      out += 8;
      in += 8;
    }
    const char* const stop = end - in > 8 ? in + 8 : end;
    while (in != stop) out = write_escaped_byte(out, *in++);
  }
  *out++ = '"';
  return out;
}

char* write_unsigned(char* out, std::uint64_t value) {
  // Frames are mostly small numbers: one or two digits without a library call.
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
  }
  return std::to_chars(out, out + kMaxIntegerSize, value).ptr;
}

char* write_integer(char* out, std::int64_t value) {
  return std::to_chars(out, out + kMaxIntegerSize, value).ptr;
}

void append_string(std::string& out, std::string_view text) {
  // Copies runs of plain bytes whole; most strings have no escape at all.
  out.push_back('"');
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char escape = kEscapes[static_cast<unsigned char>(data[i])];
    if (escape == 0) continue;
    out.append(data + run, i - run);
    run = i + 1;
    if (escape == 'u') {
      const auto c = static_cast<unsigned char>(data[i]);
      const char form[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(form, 6);
    } else {
      const char form[2] = {'\\', escape};
      out.append(form, 2);
    }
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

void append_integer(std::string& out, std::int64_t value) {
  char buffer[kMaxIntegerSize];
  out.append(buffer, write_integer(buffer, value));
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char buffer[kMaxIntegerSize];
  out.append(buffer, write_unsigned(buffer, value));
}

}  // namespace json
