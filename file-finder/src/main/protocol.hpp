// The finder's line protocol: command-line words, request lines, limits and reply lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "main/ranking.hpp"

namespace ff {

inline constexpr std::size_t kDefaultLimit = 80;
inline constexpr std::string_view kInvalidCommand = "invalid command";
inline constexpr std::string_view kMissingRoot = "missing workspace root";

// The comma-separated excluded names, empty pieces dropped, order kept, nothing trimmed.
std::vector<std::string> split_excluded(std::string_view word);

// The limit field: an optional '+' and one or more ASCII digits forming a number below 2^64;
// anything else (or no field at all) gives the default.
std::size_t parse_limit(std::optional<std::string_view> field);

struct Request {
  struct Query {
    std::string text;  // decoded query text; empty when the field was missing or unusable
    std::size_t limit = kDefaultLimit;
  };
  struct Exit {};
  // Switches watch mode on (an addition to the request set; see watch.hpp).
  struct Watch {};
  struct Invalid {};
  std::variant<Query, Exit, Watch, Invalid> value;
};

// A request line without its line end.
Request parse_request(std::string_view line);

// One request line taken off the front of `input` when a full line is there (or when
// `at_end` and bytes remain): LF removed, then one CR before it.
std::optional<std::string_view> next_line(std::string_view& input, bool at_end);

// Reply lines, each ending in LF.
void append_ready_line(std::string& out, std::size_t count);
// After watch mode starts and after each batch of changes: the number of entries now.
void append_update_line(std::string& out, std::size_t count);
void append_hit_line(std::string& out, const SearchHit& hit);
void append_error_line(std::string& out, std::string_view message);

}  // namespace ff
