// Tests of fuzzy_score: the worked examples and edge cases of the scorer, non-ASCII texts, the
// ASCII fast path checked against the general one, and the bounds of the scoring model checked
// against the scores random candidates reach.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "main/fast_match.hpp"
#include "main/fuzzy.hpp"
#include "main/score_model.hpp"
#include "text/unicode.hpp"

namespace {

using ff::kAdjacentBonus;
using ff::kAfterSeparatorBonus;
using ff::kCharPoints;
using ff::kLetterChangeBonus;
using ff::kMaxGapPenalty;
using ff::kStartPenalty;
using ff::kSubstringBase;
using ff::kTextStartBonus;

// A substring match of j code points at `start`, with the bonus found there.
constexpr std::int32_t substring(std::int32_t bonus, std::int32_t j, std::int32_t start) {
  return kSubstringBase + bonus + j - kStartPenalty * start;
}

struct Case {
  std::string candidate;
  std::string query;
  std::optional<std::int32_t> score;  // absent: no match
  std::vector<std::size_t> positions;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto m = ff::fuzzy_score(c.candidate, c.query);
    SCOPED_TRACE("candidate '" + c.candidate + "' query '" + c.query + "'");
    ASSERT_EQ(m.has_value(), c.score.has_value());
    if (!m) continue;
    EXPECT_EQ(m->score, *c.score);
    EXPECT_EQ(m->positions, c.positions);
  }
}

TEST(FuzzyScore, WorkedExamples) {
  check({
      {"main.txt", "main", 3059, {0, 1, 2, 3}},
      {"src/main.txt", "main", 3033, {4, 5, 6, 7}},
      {"README.md", "  ReAd  ", 3059, {0, 1, 2, 3}},
      {"my_file.txt", "file", 3037, {3, 4, 5, 6}},
      {"file2name", "2n", 3011, {4, 5}},
      {"FooBar.txt", "fb", 158, {0, 3}},
      {"getUserName.ts", "gun", 230, {0, 3, 7}},
      {"src/lib.txt", "sl", 157, {0, 4}},
      {"abcdefghijklmnopqrstuvwxyz", "az", 97, {0, 25}},
      {"lib.so", "sl", std::nullopt, {}},
      {"", "x", std::nullopt, {}},
      {"anything", "", 1, {}},
      {"", "", 1, {}},
      {"anything", " \t\xC2\xA0\xE3\x80\x80 ", 1, {}},  // blanks, NBSP, ideographic space
  });
}

TEST(FuzzyScore, EdgeCases) {
  // 'a' at the start, 'b' after digits: a gap of 18 or more costs kMaxGapPenalty.
  constexpr std::int32_t kCapped =
      kTextStartBonus + kCharPoints + kLetterChangeBonus + kCharPoints - kMaxGapPenalty;
  check({
      // Inner white space is part of the query.
      {"my file.txt", "my file", 3062, {0, 1, 2, 3, 4, 5, 6}},
      {"my_file.txt", "my file", std::nullopt, {}},
      // The query's case never matters; the candidate's only through the bonus.
      {"main.txt", "MAIN", 3059, {0, 1, 2, 3}},
      {"main.txt", "MaIn", 3059, {0, 1, 2, 3}},
      {"Foobar.txt", "fb", 113, {0, 3}},
      // Leftmost substring and greedy subsequence win over better-scoring alternatives.
      {"xab_ab", "ab", 2998, {1, 2}},
      {"abc_c", "ac", 114, {0, 2}},
      // Boundary rules: separator before anything, no hump inside an upper-case run,
      // letter/non-letter transitions both ways.
      {"a__b", "_b", substring(kAfterSeparatorBonus, 2, 2), {2, 3}},
      {"XMLParser", "parser", substring(0, 6, 3), {3, 4, 5, 6, 7, 8}},
      {"ab12", "12", substring(kLetterChangeBonus, 2, 2), {2, 3}},
      {"12ab", "ab", substring(kLetterChangeBonus, 2, 2), {2, 3}},
      {"a:b", "b", substring(kAfterSeparatorBonus, 1, 2), {2}},
      {"a\\b", "b", substring(kAfterSeparatorBonus, 1, 2), {2}},
      // The gap penalty is capped at 18 (gap of exactly 18 and of 19).
      {"a" + std::string(18, '0') + "b", "ab", kCapped, {0, 19}},
      {"a" + std::string(19, '0') + "b", "ab", kCapped, {0, 20}},
      // A far substring can score 0 or less; it is still a match.
      {std::string(764, 'x') + "qq", "qq", substring(0, 2, 764), {764, 765}},
      {std::string(800, 'x') + "q", "q", substring(0, 1, 800), {800}},
      // A candidate shorter than the query never matches.
      {"ab", "abc", std::nullopt, {}},
  });
}

TEST(FuzzyScore, NonAsciiText) {
  check({
      // 'É' after lower-case 'é' is a camel hump.
      {"caf\xC3\xA9\xC3\x89"
       "clair",
       "\xC3\x89"
       "C",
       3031,
       {4, 5}},
      // Greek and Cyrillic upper case match their lower-case query.
      {"\xCE\x91\xCE\x92\xCE\x93.txt", "\xCE\xB1\xCE\xB2\xCE\xB3", 3058, {0, 1, 2}},
      {"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt",
       "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB",
       3059,
       {0, 1, 2, 3}},
      // No normalisation: precomposed é does not match e + combining acute.
      {"e\xCC\x81.txt", "\xC3\xA9", std::nullopt, {}},
      {"\xC3\xA9.txt", "e", std::nullopt, {}},
      // Per-character lower-casing: capital sigma is always σ, never final ς.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", 3059, {0, 1, 2, 3}},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", std::nullopt, {}},
      // The Kelvin sign in a query is the letter k.
      {"kit.txt",
       "\xE2\x84\xAA"
       "it",
       3058,
       {0, 1, 2}},
      // A replacement character matches itself.
      {"a\xEF\xBF\xBD"
       "b",
       "\xEF\xBF\xBD",
       substring(kLetterChangeBonus, 1, 1),
       {1}},
  });
}

// U+0130 lower-cases to two code points, so positions in the lower-cased text run one ahead of
// the characters as written. Positions index the lower-cased text; a position past the last
// character as written earns no boundary bonus.
TEST(FuzzyScore, DottedCapitalIPutsPositionsOutOfStep) {
  const std::string istanbul = "\xC4\xB0stanbul";  // İstanbul: 8 characters, 9 lower-cased
  check({
      {istanbul, "i\xCC\x87stanbul", substring(kTextStartBonus, 9, 0), {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {istanbul, "\xC4\xB0", substring(kTextStartBonus, 2, 0), {0, 1}},
      // 'l' is at 8 in the lower-cased text; the written text has no index 8: bonus 0.
      {istanbul, "l", substring(0, 1, 8), {8}},
      // 'bul' at 6..8: the bonus reads the written text at 6 ('u' after 'b'): 0.
      {istanbul, "bul", substring(0, 3, 6), {6, 7, 8}},
      // Subsequence ending beyond the written text.
      {istanbul,
       "istanbul",
       kTextStartBonus + kCharPoints + (kCharPoints - 1) + 6 * (kCharPoints + kAdjacentBonus),
       {0, 2, 3, 4, 5, 6, 7, 8}},
      // Only the odd character itself, and nothing but it.
      {"\xC4\xB0", "\xCC\x87", substring(0, 1, 1), {1}},
      {"\xC4\xB0\xC4\xB0\xC4\xB0", "\xCC\x87i\xCC\x87", substring(0, 3, 1), {1, 2, 3}},
  });
}

// The ASCII fast path against the general scorer over random ASCII texts.
TEST(FuzzyScore, AsciiFastPathEqualsGeneralPath) {
  std::mt19937 rng(12345);
  const std::string alphabet = "aAbBcCxXyY019_-. /\\:zZ";
  auto random_text = [&](std::size_t max_len) {
    std::string s;
    const std::size_t n = rng() % (max_len + 1);
    for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
    return s;
  };
  int matches = 0;
  for (int round = 0; round < 100000; ++round) {
    const std::string candidate = random_text(40);
    std::string query = random_text(5);
    if (!candidate.empty() && rng() % 2 == 0) {
      // Often take the query from the candidate so that substring matches are common.
      const std::size_t at = rng() % candidate.size();
      query = candidate.substr(at, 1 + rng() % 4);
    }
    const std::vector<char32_t> q = ff::prepare_query(query);
    if (q.empty()) continue;
    std::string q_bytes;
    for (char32_t c : q) q_bytes.push_back(static_cast<char>(c));
    std::vector<char32_t> written;
    ff::text::decode_utf8(candidate, written);
    const std::vector<char32_t> lower = ff::lower_code_points(candidate);
    std::vector<std::size_t> fast_positions;
    std::vector<std::size_t> general_positions;
    const auto fast = ff::ascii_score(candidate, q_bytes, &fast_positions);
    const auto general = ff::score_code_points(written, lower, q, &general_positions);
    ASSERT_EQ(fast, general) << "candidate '" << candidate << "' query '" << query << "'";
    if (fast) {
      ++matches;
      ASSERT_EQ(fast_positions, general_positions) << candidate << " / " << query;
    }
  }
  EXPECT_GT(matches, 10000);  // the comparison really covered matches
}

// The bounds the search skips work by, against the highest scores random candidates reach: no
// match scores above its bound, a substring at the start of a text reaches its bound exactly,
// and a substring that scores above a cut starts within the reach (path) or ends within the
// window (weighted name) that the search looks in for that cut.
TEST(ScoreModel, BoundsHoldAgainstTheScoresRandomCandidatesReach) {
  std::mt19937 rng(808);
  const std::string alphabet = "aAbBcCxX01_-. /\\:";
  constexpr std::size_t kMaxLength = 8;
  std::vector<std::int64_t> best_substring(kMaxLength + 1, 0);
  std::vector<std::int64_t> best_subsequence(kMaxLength + 1, 0);
  std::size_t windows_checked = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string candidate;
    for (std::size_t n = rng() % 30; n > 0; --n)
      candidate.push_back(alphabet[rng() % alphabet.size()]);
    std::string query;
    if (!candidate.empty() && rng() % 2 == 0) {
      // Often a slice, often at the start, so that high substring scores come up.
      const std::size_t at = rng() % 3 == 0 ? 0 : rng() % candidate.size();
      query = candidate.substr(at, 1 + rng() % kMaxLength);
    } else {
      for (std::size_t n = 1 + rng() % kMaxLength; n > 0; --n)
        query.push_back(alphabet[rng() % alphabet.size()]);
    }
    const std::size_t j = ff::prepare_query(query).size();
    const auto m = ff::fuzzy_score(candidate, query);
    if (j == 0 || !m) continue;
    const ff::ScoreBounds bounds{static_cast<std::int64_t>(j)};
    const std::int64_t score = m->score;
    ASSERT_LE(ff::hit_score(m->score, m->score), bounds.hit());
    // Adjacent positions throughout are a substring: the greedy subsequence would have found it.
    const bool is_substring = m->positions.back() - m->positions.front() + 1 == j;
    if (!is_substring) {
      ASSERT_LE(score, bounds.subsequence()) << candidate << " / " << query;
      best_subsequence[j] = std::max(best_subsequence[j], score);
      continue;
    }
    ASSERT_LE(score, bounds.substring()) << candidate << " / " << query;
    best_substring[j] = std::max(best_substring[j], score);
    const std::size_t start = m->positions.front();
    for (std::int64_t below = 1; below <= 40; below += 13) {
      const std::int64_t cut = score - below;
      ASSERT_LT(start, bounds.path_reach(cut)) << candidate << " / " << query << " cut " << cut;
      ASSERT_LE(start + j, bounds.name_window(ff::kNameWeight * cut))
          << candidate << " / " << query << " cut " << cut;
      ++windows_checked;
    }
  }
  for (std::size_t j = 1; j <= kMaxLength; ++j) {
    const ff::ScoreBounds bounds{static_cast<std::int64_t>(j)};
    EXPECT_EQ(best_substring[j], bounds.substring()) << j;
    // A subsequence of two or more cannot be adjacent throughout, so its bound is never
    // reached; the best random score shows how close it comes.
    if (j < 2) continue;
    EXPECT_GT(best_subsequence[j], bounds.subsequence() / 2) << j;
    EXPECT_LT(best_subsequence[j], bounds.subsequence()) << j;
  }
  EXPECT_GT(windows_checked, 100000u);
}

}  // namespace
