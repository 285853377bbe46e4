// The scorer specialised for ASCII candidates and an ASCII prepared query. For such inputs the
// lower-cased candidate has one byte per character as written, so the byte index is the
// position; the results equal score_code_points on the decoded texts.
#pragma once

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

// The same for texts after which 16 bytes may be read (as in an Index): the vector loops then
// need no scalar tail.
std::size_t ascii_find_padded(std::string_view text, std::size_t from, std::string_view query);
std::optional<std::int32_t> ascii_subsequence_score_padded(std::string_view text,
                                                           std::string_view query);
std::optional<std::int32_t> ascii_score_padded(std::string_view candidate, std::string_view query);

// The bonus at a character that follows `before` (not at the start of a text).
std::int32_t ascii_bonus_after(char before, char at);

// How far a greedy subsequence match of a query got in the text read so far: the first
// `matched` query characters, the last of them at `last`, for `sum` points.
struct SubsequenceState {
  std::size_t matched = 0;
  std::size_t last = 0;
  std::int64_t sum = 0;
};

// Continues the greedy match over `part`, a stretch of a text after which 16 bytes may be
// read, that starts at `offset` in the text and follows the character `before` there (unused
// when offset is 0), looking from part[from] on. Positions in the state are offsets in the
// whole text. Returns the score once every query character has matched.
std::optional<std::int32_t> ascii_subsequence_continue(std::string_view part, std::size_t from,
                                                       std::size_t offset, char before,
                                                       std::string_view query,
                                                       SubsequenceState& state);

}  // namespace ff
