// The scorer specialised for ASCII candidates and an ASCII prepared query. For such inputs the
// lower-cased candidate has one byte per character as written, so the byte index is the
// position; the results equal score_code_points on the decoded texts.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ff {

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// A 64-bit summary of which characters occur in an ASCII text, case folded: letters and digits
// have a bit each, other bytes share the remaining bits. If a query character's bit is missing
// from a text's mask, the text cannot match the query, as a substring or as a subsequence.
std::uint64_t ascii_char_bit(char c);
std::uint64_t ascii_char_mask(std::string_view text);

// `query` below is always the prepared query: lower-case ASCII, not empty.

// Start of the leftmost case-insensitive occurrence of query in text at or after `from`, or
// kNotFound.
std::size_t ascii_find(std::string_view text, std::size_t from, std::string_view query);

// Score of a substring match of `length` characters at `at` of text.
std::int32_t ascii_substring_score(std::string_view text, std::size_t at, std::size_t length);

// The greedy subsequence match alone (used when there is no substring).
std::optional<std::int32_t> ascii_subsequence_score(std::string_view text, std::string_view query,
                                                    std::vector<std::size_t>* positions);

// The whole scorer: leftmost substring, otherwise greedy subsequence.
std::optional<std::int32_t> ascii_score(std::string_view candidate, std::string_view query,
                                        std::vector<std::size_t>* positions);

// The same for texts inside an Index, whose storage guarantees that 16 bytes past the end of
// every text may be read: the vector loops then need no scalar tail.
std::size_t ascii_find_padded(std::string_view text, std::size_t from, std::string_view query);
std::optional<std::int32_t> ascii_subsequence_score_padded(std::string_view text,
                                                           std::string_view query);
std::optional<std::int32_t> ascii_score_padded(std::string_view candidate, std::string_view query);

// Case-insensitive search for one prepared query in Index texts, with everything that depends
// on the query alone worked out once: the loops that run per entry stay short.
class AsciiMatcher {
 public:
  explicit AsciiMatcher(std::string_view query);

  // Leftmost start s in [from, last] where the query occurs in text, or kNotFound. The caller
  // guarantees last + query.size() <= the text's length and that 32 bytes past the end of
  // the text may be read.
  std::size_t find(const char* text, std::size_t from, std::size_t last) const {
    for (std::size_t l = from; l <= last; l += 16) {
      unsigned starts = pair_starts(text + l);
      if (last - l < 15) starts &= (2u << (last - l)) - 1;
      for (; starts != 0; starts &= starts - 1) {
        const std::size_t at = l + static_cast<std::size_t>(__builtin_ctz(starts));
        if (rest_matches(text + at)) return at;
      }
    }
    return kNotFound;
  }

  // Bit k set for each of the 16 starts at text + k where the query's first two characters
  // occur (the first alone for a one-character query); 17 bytes are read.
  unsigned pair_starts(const char* text) const {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 1));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(v0, fold0_), first_),
                                        _mm_cmpeq_epi8(_mm_or_si128(v1, fold1_), second_))));
  }

 private:
  bool rest_matches(const char* at) const {
    if (length_ <= 2) return true;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto equal = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, fold_all_), query_head_)));
    if ((equal & head_bits_) != head_bits_) return false;
    return length_ <= 16 || rest_matches_long(at);
  }
  bool rest_matches_long(const char* at) const;

  std::string_view query_;
  std::size_t length_;
  __m128i first_, fold0_, second_, fold1_;
  __m128i query_head_, fold_all_;  // the first 16 query bytes and their case folds
  unsigned head_bits_;             // one bit per byte of query_head_ in use
};

// The greedy subsequence match of an Index text, resumed. On entry positions[0..m) are where
// the first m query characters match in this text, sums[k] (k <= m) the score of the first k,
// and query[m] does not occur in [positions[m-1] + 1, from) (in [0, from) when m is 0). On
// return they hold the whole greedy match as far as it got: all query characters, or the
// ones before the first that was not found.
std::optional<std::int32_t> ascii_subsequence_resume_padded(std::string_view text,
                                                            std::string_view query,
                                                            std::size_t from,
                                                            std::vector<std::uint32_t>& positions,
                                                            std::vector<std::int64_t>& sums);

}  // namespace ff
