// ASCII fast path of the fuzzy scorer: byte classes from a table, and a 16-byte-wide search
// for the first query character in either case.
#include "main/fast_match.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ff {
namespace {

constexpr std::uint8_t kSep = 1;
constexpr std::uint8_t kLower = 2;
constexpr std::uint8_t kUpper = 4;
constexpr std::uint8_t kAlpha = 8;

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLower | kAlpha;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kUpper | kAlpha;
  for (char c : std::string_view("_-. /\\:")) t[static_cast<unsigned char>(c)] = kSep;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

constexpr std::array<char, 256> make_lower() {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  return t;
}
constexpr std::array<char, 256> kLowerTable = make_lower();

inline char lower(char c) { return kLowerTable[static_cast<unsigned char>(c)]; }

inline std::int32_t bonus_at(const char* t, std::size_t i) {
  if (i == 0) return 55;
  const std::uint8_t p = kClasses[static_cast<unsigned char>(t[i - 1])];
  const std::uint8_t c = kClasses[static_cast<unsigned char>(t[i])];
  if (p & kSep) return 45;
  if ((p & kLower) && (c & kUpper)) return 45;
  if ((p ^ c) & kAlpha) return 25;
  return 0;
}

// First index in [from, end) whose lower-cased byte is c (c itself lower-case), or end.
inline std::size_t find_folded(const char* t, std::size_t from, std::size_t end, char c) {
  const bool letter = c >= 'a' && c <= 'z';
  std::size_t i = from;
  // For a letter, OR-ing 0x20 maps exactly its upper-case form onto it and nothing else.
  const __m128i needle = _mm_set1_epi8(c);
  const __m128i fold = _mm_set1_epi8(letter ? 0x20 : 0);
  for (; i + 16 <= end; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, fold), needle));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i < end; ++i)
    if (lower(t[i]) == c) return i;
  return end;
}

inline bool equal_folded(const char* t, const char* q, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (lower(t[i]) != q[i]) return false;
  return true;
}

}  // namespace

std::optional<std::int32_t> ascii_score(std::string_view candidate, std::string_view query,
                                        std::vector<std::size_t>* positions) {
  const char* t = candidate.data();
  const std::size_t k = candidate.size();
  const std::size_t j = query.size();
  if (k < j) return std::nullopt;
  const char* q = query.data();

  // Both tests start at the first occurrence of the first query character.
  const std::size_t first = find_folded(t, 0, k, q[0]);
  if (first == k) return std::nullopt;

  // Leftmost substring: try every occurrence of the first character that leaves room.
  for (std::size_t l = first; l + j <= k;) {
    if (equal_folded(t + l + 1, q + 1, j - 1)) {
      if (positions) {
        positions->clear();
        for (std::size_t i = 0; i < j; ++i) positions->push_back(l + i);
      }
      const std::int64_t s = std::int64_t{3000} + bonus_at(t, l) + static_cast<std::int32_t>(j) -
                             4 * std::int64_t{static_cast<std::int32_t>(l)};
      return static_cast<std::int32_t>(s);
    }
    l = find_folded(t, l + 1, k - j + 1, q[0]);
  }

  // Greedy subsequence from the first occurrence.
  if (positions) {
    positions->clear();
    positions->push_back(first);
  }
  std::int64_t s = bonus_at(t, first) + 30;
  std::size_t prev = first;
  for (std::size_t m = 1; m < j; ++m) {
    const std::size_t e = find_folded(t, prev + 1, k, q[m]);
    if (e == k) return std::nullopt;
    s += bonus_at(t, e) + 30;
    if (e == prev + 1) {
      s += 35;
    } else {
      s -= std::min<std::int64_t>(static_cast<std::int32_t>(e - prev - 1), 18);
    }
    prev = e;
    if (positions) positions->push_back(e);
  }
  return static_cast<std::int32_t>(s);
}

}  // namespace ff
