// Standard Base64: a table-driven encoder and a strict decoder that accepts only the text the
// encoder itself would write.
#include "base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace host {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character to its six bits, or -1 for anything outside the alphabet ('=' included).
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}();

int value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

}  // namespace

// Every 12-bit value to its two characters, so that three bytes take two lookups.
constexpr std::array<char, 2 * 4096> kPairs = [] {
  std::array<char, 2 * 4096> table{};
  for (int v = 0; v < 4096; ++v) {
    table[2 * v] = kAlphabet[v >> 6];
    table[2 * v + 1] = kAlphabet[v & 0x3f];
  }
  return table;
}();

void base64_encode_to(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const std::size_t old_size = out.size();
  const std::size_t new_size = old_size + (size + 2) / 3 * 4;
  // The size is returned as computed: the count this library passes in can exceed it.
  out.resize_and_overwrite(new_size, [&](char* data, std::size_t) {
    char* d = data + old_size;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
      const std::uint32_t v =
          (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
      std::memcpy(d, &kPairs[2 * (v >> 12)], 2);
      std::memcpy(d + 2, &kPairs[2 * (v & 0xfff)], 2);
      d += 4;
    }
    if (const std::size_t rest = size - i; rest != 0) {
      const std::uint32_t v =
          (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
      d[0] = kAlphabet[v >> 18];
      d[1] = kAlphabet[(v >> 12) & 0x3f];
      d[2] = rest == 2 ? kAlphabet[(v >> 6) & 0x3f] : '=';
      d[3] = '=';
    }
    return new_size;
  });
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_to(out, bytes);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  const std::size_t size = text.size();
  if (size % 4 != 0) return std::nullopt;
  std::string out;
  if (size == 0) return out;
  out.reserve(size / 4 * 3);
  // Every group but the last is four data characters.
  const std::size_t last = size - 4;
  for (std::size_t i = 0; i < last; i += 4) {
    const int a = value_of(text[i]), b = value_of(text[i + 1]), c = value_of(text[i + 2]),
              d = value_of(text[i + 3]);
    if ((a | b | c | d) < 0) return std::nullopt;
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                            (std::uint32_t(c) << 6) | std::uint32_t(d);
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
  }
  // The last group may end in "=" or "=="; the bits that carry no data must be zero, so that
  // every byte string has exactly one accepted text.
  const int a = value_of(text[last]), b = value_of(text[last + 1]);
  if ((a | b) < 0) return std::nullopt;
  if (text[last + 2] == '=') {
    if (text[last + 3] != '=' || (b & 0x0f) != 0) return std::nullopt;
    out.push_back(static_cast<char>((a << 2) | (b >> 4)));
    return out;
  }
  const int c = value_of(text[last + 2]);
  if (c < 0) return std::nullopt;
  if (text[last + 3] == '=') {
    if ((c & 0x03) != 0) return std::nullopt;
    out.push_back(static_cast<char>((a << 2) | (b >> 4)));
    out.push_back(static_cast<char>(((b & 0x0f) << 4) | (c >> 2)));
    return out;
  }
  const int d = value_of(text[last + 3]);
  if (d < 0) return std::nullopt;
  out.push_back(static_cast<char>((a << 2) | (b >> 4)));
  out.push_back(static_cast<char>(((b & 0x0f) << 4) | (c >> 2)));
  out.push_back(static_cast<char>(((c & 0x03) << 6) | d));
  return out;
}

}  // namespace host
