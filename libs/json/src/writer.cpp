// The compact writer's helpers: escaped strings and plain decimal integers.
#include <array>
#include <charconv>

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

}  // namespace

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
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
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace json
