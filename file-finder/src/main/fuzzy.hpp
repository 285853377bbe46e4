// Fuzzy matching of one candidate text against a query: substring first, greedy subsequence
// otherwise, with boundary bonuses, adjacency bonuses and capped gap penalties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ff {

struct FuzzyMatch {
  std::int32_t score = 0;
  std::vector<std::size_t> positions;  // ascending indexes into the lower-cased candidate
};

// The query with white space trimmed at both ends, lower-cased character by character.
std::vector<char32_t> prepare_query(std::string_view query);

// Each character of the text replaced by its own full lower-case mapping (no context rules).
std::vector<char32_t> lower_code_points(std::string_view text);

// Bonus for a match starting at `index` of the candidate as written. Indexes at or beyond the
// end of `written` give 0 (see score_code_points for when that happens).
std::int32_t boundary_bonus(std::span<const char32_t> written, std::size_t index);

// The scoring core over prepared code points: `written` is the candidate as written, `lower`
// its per-character lower-cased form, `query` the prepared query (not empty). Fills positions
// when it is not null. Absent when there is no match.
std::optional<std::int32_t> score_code_points(std::span<const char32_t> written,
                                              std::span<const char32_t> lower,
                                              std::span<const char32_t> query,
                                              std::vector<std::size_t>* positions);

// Scores a candidate (a name or a path) against a query as decoded from a request.
std::optional<FuzzyMatch> fuzzy_score(std::string_view candidate, std::string_view query);

}  // namespace ff
