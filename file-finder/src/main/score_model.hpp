// The scoring model in one place: every constant of the fuzzy scorer, the separator set, and
// the upper bounds the search relies on to skip entries that cannot enter a result. Each bound
// is computed from the constants, so a changed bonus moves the bounds with it; a test checks
// every bound against the highest scores that random candidates reach.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ff {

// A substring match scores kSubstringBase + the boundary bonus at its start + its length
// - kStartPenalty per code point between the start of the text and the match.
inline constexpr std::int32_t kSubstringBase = 3000;
inline constexpr std::int32_t kStartPenalty = 4;

// A subsequence match scores, per matched code point, kCharPoints + the boundary bonus there,
// and for each code point after the first either kAdjacentBonus (right after the previous one)
// or minus the gap to the previous one, capped at kMaxGapPenalty.
inline constexpr std::int32_t kCharPoints = 30;
inline constexpr std::int32_t kAdjacentBonus = 35;
inline constexpr std::int32_t kMaxGapPenalty = 18;

// Boundary bonuses, by the first rule that applies at an index: the start of the text, after a
// separator, a lower-case letter followed by an upper-case one, a change between letter and
// non-letter; otherwise nothing.
inline constexpr std::int32_t kTextStartBonus = 55;
inline constexpr std::int32_t kAfterSeparatorBonus = 45;
inline constexpr std::int32_t kCamelHumpBonus = 45;
inline constexpr std::int32_t kLetterChangeBonus = 25;

// The characters that make the next one a word start.
inline constexpr std::string_view kSeparators = "_-. /\\:";

constexpr bool is_separator(char32_t c) {
  for (char s : kSeparators)
    if (c == static_cast<char32_t>(static_cast<unsigned char>(s))) return true;
  return false;
}

// The score of a substring match of `length` code points starting at `start` with `bonus`
// there, in signed 32-bit arithmetic (lengths and starts enter it converted to that width).
constexpr std::int32_t substring_score(std::int32_t bonus, std::size_t length, std::size_t start) {
  const std::int64_t s = std::int64_t{kSubstringBase} + bonus + static_cast<std::int32_t>(length) -
                         kStartPenalty * std::int64_t{static_cast<std::int32_t>(start)};
  return static_cast<std::int32_t>(s);
}

// Every text matches an empty query with this score, and no positions.
inline constexpr std::int32_t kEmptyQueryScore = 1;

// A hit scores max(kNameWeight × name score, path score).
inline constexpr std::int32_t kNameWeight = 2;

// A hit's score from the scores of its name and its path (0 for a text that did not match), in
// signed 32-bit arithmetic.
constexpr std::int32_t hit_score(std::int32_t name_score, std::int32_t path_score) {
  const auto weighted = static_cast<std::int32_t>(kNameWeight * std::int64_t{name_score});
  return std::max(weighted, path_score);
}

// The largest bonus at an index after the first: the start-of-text bonus cannot apply there.
constexpr std::int64_t max_inner_bonus() {
  return std::max({kAfterSeparatorBonus, kCamelHumpBonus, kLetterChangeBonus, 0});
}

// The largest bonus anywhere.
constexpr std::int64_t max_bonus() {
  return std::max<std::int64_t>(kTextStartBonus, max_inner_bonus());
}

// The score bounds of one query of j code points (j >= 1). All in 64 bits: scores are 32-bit,
// and sums and weighted scores must not wrap.
struct ScoreBounds {
  std::int64_t j;

  // A substring match: the base, the largest bonus and j, with no start penalty (start 0).
  constexpr std::int64_t substring() const { return kSubstringBase + max_bonus() + j; }

  // A subsequence match: its first code point earns at most the largest bonus + kCharPoints;
  // each further one at most the largest inner bonus + kCharPoints + kAdjacentBonus, since a
  // gap only ever takes points away.
  constexpr std::int64_t subsequence() const {
    return max_bonus() + kCharPoints + (j - 1) * (max_inner_bonus() + kCharPoints + kAdjacentBonus);
  }

  // Any match of one text.
  constexpr std::int64_t text() const { return std::max(substring(), subsequence()); }

  // A name matching only as a subsequence gives a hit of at most this.
  constexpr std::int64_t weighted_subsequence() const { return kNameWeight * subsequence(); }

  // Any hit: the name weighted, or the path, each at most text().
  constexpr std::int64_t hit() const { return kNameWeight * text(); }

  // How many starts a substring of the path can have and still score above cut: a start l
  // scores at most substring() - kStartPenalty × l. Starts 0 .. path_reach(cut) - 1 can.
  constexpr std::size_t path_reach(std::int64_t cut) const {
    const std::int64_t room = substring() - cut;  // > kStartPenalty × l for a start that can
    return room <= 0 ? 0 : static_cast<std::size_t>((room - 1) / kStartPenalty) + 1;
  }

  // The first bytes of a name that an occurrence must lie within for its weighted score to
  // exceed cut (each code point of distance costs kNameWeight × kStartPenalty); 0 when none
  // can. Measured in code points, which are bytes in ASCII names.
  constexpr std::size_t name_window(std::int64_t cut) const {
    const std::int64_t room = kNameWeight * substring() - cut;
    if (room <= 0) return 0;
    const auto last_start = static_cast<std::size_t>((room - 1) / (kNameWeight * kStartPenalty));
    return last_start + static_cast<std::size_t>(j);
  }
};

}  // namespace ff
