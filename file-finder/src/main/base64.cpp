// Base64 for the finder: see base64.hpp for the decoder's padding rules.
#include "main/base64.hpp"

#include <array>
#include <cstdint>

namespace ff {
namespace {

// Both markers below are negative, so one sign test in decode_base64 rejects either of them in the
// first two places of a group, while the last two places still tell them apart.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kPad = -2;
constexpr std::int8_t kBad = -1;

// Builds the reverse of kAlphabet at compile time: each alphabet byte maps to its 6-bit value, '='
// maps to kPad and every other byte to kBad.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> v{};
  for (auto& x : v) x = kBad;
  for (int i = 0; i < 64; ++i)
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  v[static_cast<unsigned char>('=')] = kPad;
  return v;
}
constexpr std::array<std::int8_t, 256> kValues = make_values();

}  // namespace

std::optional<std::string> decode_base64(std::string_view field) {
  // A length that is not a multiple of four is refused before any byte is read; an empty field
  // gives an empty string.
  if (field.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(field.size() / 4 * 3);
  for (std::size_t g = 0; g < field.size(); g += 4) {
    std::int8_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = kValues[static_cast<unsigned char>(field[g + i])];
    if (v[0] < 0 || v[1] < 0 || v[2] == kBad || v[3] == kBad) return std::nullopt;
    // Padding counts as zero here; for "QQ==" n is 16<<18 | 16<<12 = 0x410000, so only the byte
    // 0x41 is kept.
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) |
                            (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2] == kPad ? 0 : v[2]) << 6) |
                            static_cast<std::uint32_t>(v[3] == kPad ? 0 : v[3]);
    out.push_back(static_cast<char>(n >> 16));
    // The two padding tests are independent: "QQ=B" yields the high and the low byte.
    if (v[2] != kPad) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (v[3] != kPad) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// Appends to out without clearing it, turning three input bytes into four characters; the leftover
// one or two bytes are padded after the loop.
void append_base64(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // With one byte left, two characters carry its eight bits and "==" fills the group, so the byte
  // 0x41 becomes "QQ==".
  if (n - i == 1) {
    const std::uint32_t v = std::uint32_t{p[i]} << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (n - i == 2) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // This is the exact output length: 4 bytes reserve (4+2)/3*4 = 8 characters, one full group and
  // one padded group.
  out.reserve((bytes.size() + 2) / 3 * 4);
  append_base64(out, bytes);
  return out;
}

}  // namespace ff
