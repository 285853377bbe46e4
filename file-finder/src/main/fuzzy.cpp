// The general fuzzy scorer over Unicode code points; the ASCII fast path in fast_match.hpp must
// give the same answers.
#include "main/fuzzy.hpp"

#include <algorithm>

#include "main/score_model.hpp"
#include "text/unicode.hpp"

namespace ff {

std::vector<char32_t> prepare_query(std::string_view query) {
  std::vector<char32_t> cps;
  text::decode_utf8(query, cps);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && text::is_white_space(cps[begin])) ++begin;
  while (end > begin && text::is_white_space(cps[end - 1])) --end;
  std::vector<char32_t> out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) text::append_lower_char(cps[i], out);
  return out;
}

std::vector<char32_t> lower_code_points(std::string_view text) {
  std::vector<char32_t> cps;
  text::decode_utf8(text, cps);
  std::vector<char32_t> out;
  out.reserve(cps.size());
  for (char32_t c : cps) text::append_lower_char(c, out);
  return out;
}

std::int32_t boundary_bonus(std::span<const char32_t> written, std::size_t index) {
  if (index == 0) return kTextStartBonus;
  // Lower-casing can lengthen a text (U+0130 becomes two code points), so a position in the
  // lower-cased text can lie past the last character as written. There is no written character
  // there whose boundary could be judged, so such a position earns no bonus; positions inside
  // the written text keep reading it at the same index.
  if (index >= written.size()) return 0;
  const char32_t prev = written[index - 1];
  const char32_t cur = written[index];
  if (is_separator(prev)) return kAfterSeparatorBonus;
  if (text::is_lowercase(prev) && text::is_uppercase(cur)) return kCamelHumpBonus;
  if (text::is_alphabetic(prev) != text::is_alphabetic(cur)) return kLetterChangeBonus;
  return 0;
}

std::optional<std::int32_t> score_code_points(std::span<const char32_t> written,
                                              std::span<const char32_t> lower,
                                              std::span<const char32_t> query,
                                              std::vector<std::size_t>* positions) {
  const std::size_t j = query.size();
  const std::size_t k = lower.size();
  if (k < j) return std::nullopt;

  // Leftmost substring.
  for (std::size_t l = 0; l + j <= k; ++l) {
    if (std::equal(query.begin(), query.end(), lower.begin() + static_cast<std::ptrdiff_t>(l))) {
      if (positions) {
        positions->clear();
        for (std::size_t i = 0; i < j; ++i) positions->push_back(l + i);
      }
      // Signed 32-bit arithmetic, wrapping like the hardware does for absurdly long texts.
      return substring_score(boundary_bonus(written, l), j, l);
    }
  }

  // Greedy subsequence: each query code point takes the first place after the previous one.
  if (positions) positions->clear();
  std::int64_t s = 0;
  std::size_t i = 0;
  std::size_t prev = 0;
  for (std::size_t m = 0; m < j; ++m) {
    while (i < k && lower[i] != query[m]) ++i;
    if (i == k) return std::nullopt;
    const std::size_t e = i;
    i = e + 1;
    s += boundary_bonus(written, e) + kCharPoints;
    if (m > 0) {
      if (e == prev + 1) {
        s += kAdjacentBonus;
      } else {
        s -= std::min<std::int64_t>(static_cast<std::int32_t>(e - prev - 1), kMaxGapPenalty);
      }
    }
    prev = e;
    if (positions) positions->push_back(e);
  }
  return static_cast<std::int32_t>(s);
}

std::optional<FuzzyMatch> fuzzy_score(std::string_view candidate, std::string_view query) {
  const std::vector<char32_t> q = prepare_query(query);
  std::vector<char32_t> written;
  text::decode_utf8(candidate, written);
  if (q.empty()) return FuzzyMatch{kEmptyQueryScore, {}};
  std::vector<char32_t> lower;
  lower.reserve(written.size());
  for (char32_t c : written) text::append_lower_char(c, lower);
  FuzzyMatch m;
  const auto score = score_code_points(written, lower, q, &m.positions);
  if (!score) return std::nullopt;
  m.score = *score;
  return m;
}

}  // namespace ff
