// Turning the index into the ranked hits of one query: every entry scored on its name and on
// its path, the name counting double, best first, cut to the request's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/scan.hpp"

namespace ff {

struct SearchHit {
  std::string path;
  std::string name;
  std::vector<std::size_t> positions;  // of the match on the name
  std::int32_t score = 0;
  bool operator==(const SearchHit&) const = default;
};

// Every matching entry in index order, scored with fuzzy_score on name and path.
std::vector<SearchHit> collect_hits(const Index& index, std::string_view query);

// Stable sort by score (higher first), then by whole-string lower-cased path; at most limit.
std::vector<SearchHit> rank_hits(std::vector<SearchHit> hits, std::size_t limit);

}  // namespace ff
