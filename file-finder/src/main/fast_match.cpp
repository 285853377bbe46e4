// ASCII fast path of the fuzzy scorer: byte classes from a table, and 16-byte-wide searches
// that fold case with one OR (for letters, OR 0x20 maps exactly the upper-case form onto the
// lower-case one).
#include "main/fast_match.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>

#include "main/score_model.hpp"

namespace ff {
namespace {

// Class bits read by bonus_between; a byte in none of these sets has class 0.
constexpr std::uint8_t kSep = 1;
constexpr std::uint8_t kLower = 2;
constexpr std::uint8_t kUpper = 4;
constexpr std::uint8_t kAlpha = 8;

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLower | kAlpha;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kUpper | kAlpha;
  // Separator bytes are set last and carry only kSep.
  for (char c : kSeparators) t[static_cast<unsigned char>(c)] = kSep;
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

// The bonus at a character that follows `before`.
inline std::int32_t bonus_between(char before, char at) {
  const std::uint8_t p = kClasses[static_cast<unsigned char>(before)];
  const std::uint8_t c = kClasses[static_cast<unsigned char>(at)];
  // The checks are ordered. A character after a separator takes that bonus above all. Lower case
  // followed by upper case, as in "aB", is a camel hump. A letter next to a non-letter, as in "a1"
  // or "1a", is a letter change. Anything else gets nothing.
  if (p & kSep) return kAfterSeparatorBonus;
  if ((p & kLower) && (c & kUpper)) return kCamelHumpBonus;
  if ((p ^ c) & kAlpha) return kLetterChangeBonus;
  return 0;
}

// The first character has no predecessor, so it takes kTextStartBonus instead.
inline std::int32_t bonus_at(const char* t, std::size_t i) {
  return i == 0 ? kTextStartBonus : bonus_between(t[i - 1], t[i]);
}

// For a lower-case letter the text is ORed with 0x20 before comparing, so both cases match; any
// other needle byte is compared exactly as given.
inline __m128i fold_mask(char c) { return _mm_set1_epi8((c >= 'a' && c <= 'z') ? 0x20 : 0); }

// First index in [from, end) whose lower-cased byte is c, or end. With kPadded the caller
// guarantees that 16 bytes past `end` may be read, so the last block needs no scalar tail.
template <bool kPadded>
inline std::size_t find_folded(const char* t, std::size_t from, std::size_t end, char c) {
  std::size_t i = from;
  const __m128i needle = _mm_set1_epi8(c);
  const __m128i fold = fold_mask(c);
  if constexpr (kPadded) {
    for (; i < end; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      auto mask =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, fold), needle)));
      // Drops hits past end in the last block: with 5 bytes left the mask keeps bits 0 to 4
      // (0x1F).
      if (end - i < 16) mask &= (1u << (end - i)) - 1;
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return end;
  }
  // Unpadded, full blocks run only while all 16 bytes lie before end; the scalar loop handles the
  // rest.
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

constexpr std::array<std::uint64_t, 256> make_bits() {
  std::array<std::uint64_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int bit;
    if (c >= 'a' && c <= 'z') {
      bit = c - 'a';
    } else if (c >= 'A' && c <= 'Z') {
      bit = c - 'A';
    } else if (c >= '0' && c <= '9') {
      bit = 26 + (c - '0');
    } else {
      // Letters of either case share a bit (0–25) and digits take 26–35. Every other byte takes 36
      // plus its value mod 28, so several bytes share each of those bits; '.' (46) lands on bit
      // 54.
      bit = 36 + c % 28;
    }
    t[c] = std::uint64_t{1} << bit;
  }
  return t;
}
constexpr std::array<std::uint64_t, 256> kBits = make_bits();

template <bool kPadded>
std::size_t ascii_find_in(std::string_view text, std::size_t from, std::string_view query) {
  const char* t = text.data();
  const std::size_t k = text.size();
  const std::size_t j = query.size();
  const char* q = query.data();
  // Testing k < j first keeps k − j from wrapping below zero.
  if (k < j || from > k - j) return kNotFound;
  const std::size_t last = k - j;  // the last start that leaves room
  if (j == 1) {
    const std::size_t i = find_folded<kPadded>(t, from, last + 1, q[0]);
    return i <= last ? i : kNotFound;
  }
  // Candidates must match the first two query characters; test 16 starts at a time.
  const __m128i n0 = _mm_set1_epi8(q[0]);
  const __m128i f0 = fold_mask(q[0]);
  const __m128i n1 = _mm_set1_epi8(q[1]);
  const __m128i f1 = fold_mask(q[1]);
  std::size_t l = from;
  // Unpadded, stop where a block would reach past the text; padded, run to the end and drop
  // the starts past `last`.
  const std::size_t block_end = kPadded ? last + 1 : (last + 1 >= 16 ? last + 1 - 15 : 0);
  for (; l < block_end; l += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + l));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + l + 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(_mm_or_si128(v0, f0), n0), _mm_cmpeq_epi8(_mm_or_si128(v1, f1), n1))));
    // Keeps only starts up to last: with last − l = 3 the mask becomes 0xF.
    if (kPadded && last - l < 15) mask &= (1u << (last - l + 1)) - 1;
    while (mask != 0) {
      const std::size_t at = l + static_cast<std::size_t>(__builtin_ctz(mask));
      // The first two characters already agree, so only the rest of the query is compared; on a
      // miss the lowest set bit is cleared and the next candidate is tried.
      if (equal_folded(t + at + 2, q + 2, j - 2)) return at;
      mask &= mask - 1;
    }
  }
  if constexpr (!kPadded) {
    for (; l <= last; ++l)
      if (lower(t[l]) == q[0] && lower(t[l + 1]) == q[1] && equal_folded(t + l + 2, q + 2, j - 2))
        return l;
  }
  return kNotFound;
}

// What the m-th matched character of a subsequence match adds to the score, at e with `bonus`
// there, when the one before it matched at prev.
inline std::int64_t subsequence_step(std::int32_t bonus, std::size_t m, std::size_t e,
                                     std::size_t prev) {
  // Each matched character earns its bonus plus kCharPoints. After the first, touching the
  // previous match adds kAdjacentBonus, while a gap costs one point per skipped byte up to
  // kMaxGapPenalty; prev 3 and e 7 cost min(3, kMaxGapPenalty).
  std::int64_t s = bonus + kCharPoints;
  if (m > 0) {
    if (e == prev + 1) {
      s += kAdjacentBonus;
    } else {
      s -= std::min<std::int64_t>(static_cast<std::int32_t>(e - prev - 1), kMaxGapPenalty);
    }
  }
  return s;
}

template <bool kPadded>
std::optional<std::int32_t> ascii_subsequence_in(std::string_view text, std::string_view query,
                                                 std::vector<std::size_t>* positions) {
  const char* t = text.data();
  const std::size_t k = text.size();
  if (positions) positions->clear();
  std::int64_t s = 0;
  std::size_t prev = 0;
  std::size_t from = 0;
  // The search is greedy: each query character takes its leftmost match after the previous one, so
  // only that one alignment is scored. A character with no match makes the whole result absent.
  for (std::size_t m = 0; m < query.size(); ++m) {
    const std::size_t e = find_folded<kPadded>(t, from, k, query[m]);
    if (e == k) return std::nullopt;
    s += subsequence_step(bonus_at(t, e), m, e, prev);
    prev = e;
    from = e + 1;
    if (positions) positions->push_back(e);
  }
  return static_cast<std::int32_t>(s);
}

template <bool kPadded>
std::optional<std::int32_t> ascii_score_in(std::string_view candidate, std::string_view query,
                                           std::vector<std::size_t>* positions) {
  // A candidate shorter than the query can hold neither a substring nor a subsequence match.
  if (candidate.size() < query.size()) return std::nullopt;
  const std::size_t at = ascii_find_in<kPadded>(candidate, 0, query);
  // A contiguous match is preferred: its first occurrence is scored with consecutive positions,
  // and the subsequence search runs only when there is none.
  if (at != kNotFound) {
    if (positions) {
      positions->clear();
      for (std::size_t i = 0; i < query.size(); ++i) positions->push_back(at + i);
    }
    return ascii_substring_score(candidate, at, query.size());
  }
  return ascii_subsequence_in<kPadded>(candidate, query, positions);
}

}  // namespace

std::uint64_t ascii_char_bit(char c) { return kBits[static_cast<unsigned char>(c)]; }

// ORs the bit of every byte of text into one 64-bit set; 'a' and 'A' give the same bit.
std::uint64_t ascii_char_mask(std::string_view text) {
  // Four independent chains, so the lookups overlap.
  std::uint64_t m[4] = {};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t k = 0;
  for (; k + 4 <= text.size(); k += 4)
    for (std::size_t u = 0; u < 4; ++u) m[u] |= kBits[p[k + u]];
  for (; k < text.size(); ++k) m[0] |= kBits[p[k]];
  return m[0] | m[1] | m[2] | m[3];
}

std::size_t ascii_find(std::string_view text, std::size_t from, std::string_view query) {
  return ascii_find_in<false>(text, from, query);
}
std::size_t ascii_find_padded(std::string_view text, std::size_t from, std::string_view query) {
  return ascii_find_in<true>(text, from, query);
}
std::optional<std::int32_t> ascii_subsequence_score(std::string_view text, std::string_view query,
                                                    std::vector<std::size_t>* positions) {
  return ascii_subsequence_in<false>(text, query, positions);
}
std::optional<std::int32_t> ascii_subsequence_score_padded(std::string_view text,
                                                           std::string_view query) {
  return ascii_subsequence_in<true>(text, query, nullptr);
}
std::optional<std::int32_t> ascii_score(std::string_view candidate, std::string_view query,
                                        std::vector<std::size_t>* positions) {
  return ascii_score_in<false>(candidate, query, positions);
}
std::optional<std::int32_t> ascii_score_padded(std::string_view candidate, std::string_view query) {
  return ascii_score_in<true>(candidate, query, nullptr);
}

std::int32_t ascii_bonus_after(char before, char at) { return bonus_between(before, at); }

// Resumes a subsequence match over text that arrives in parts. offset is where part starts in the
// whole text, before is the byte preceding it, and state carries matched, sum and last between
// calls. The padded search is used, so part needs 16 readable bytes past its end.
std::optional<std::int32_t> ascii_subsequence_continue(std::string_view part, std::size_t from,
                                                       std::size_t offset, char before,
                                                       std::string_view query,
                                                       SubsequenceState& state) {
  const char* t = part.data();
  const std::size_t k = part.size();
  for (; state.matched < query.size(); ++state.matched) {
    // Clamping from to k makes the search return k at once when from lies past this part.
    const std::size_t e = find_folded<true>(t, std::min(from, k), k, query[state.matched]);
    // The unmatched character leaves state.matched where it is, so a call on the next part resumes
    // with it.
    if (e == k) return std::nullopt;
    // Positions are global: only the start of the whole text takes kTextStartBonus, and at the
    // start of a later part the predecessor is before.
    const std::int32_t bonus =
        offset + e == 0 ? kTextStartBonus : bonus_between(e == 0 ? before : t[e - 1], t[e]);
    state.sum += subsequence_step(bonus, state.matched, offset + e, state.last);
    state.last = offset + e;
    from = e + 1;
  }
  return static_cast<std::int32_t>(state.sum);
}

// Scores a contiguous match of length bytes starting at at, using the bonus at its first byte.
std::int32_t ascii_substring_score(std::string_view text, std::size_t at, std::size_t length) {
  return substring_score(bonus_at(text.data(), at), length, at);
}

}  // namespace ff
