// Ranking of query hits in the plain form: every entry scored, every hit sorted, then cut. The
// request loop's search (search.hpp) must give the same results.
#include "main/ranking.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "main/fuzzy.hpp"
#include "main/score_model.hpp"
#include "text/unicode.hpp"

namespace ff {

std::vector<SearchHit> collect_hits(const Index& index, std::string_view query) {
  std::vector<SearchHit> hits;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const IndexEntry e = index.entry(i);
    std::optional<FuzzyMatch> on_name = fuzzy_score(e.name, query);
    const std::optional<FuzzyMatch> on_path = fuzzy_score(e.path, query);
    const std::int32_t o = on_name ? on_name->score : 0;
    const std::int32_t t = on_path ? on_path->score : 0;
    // A match with a score of exactly 0 counts as no match here, so an entry with both scores at 0
    // is skipped. Positions come only from the name match.
    if (o == 0 && t == 0) continue;
    SearchHit hit;
    hit.path = e.path;
    hit.name = e.name;
    if (on_name) hit.positions = std::move(on_name->positions);
    hit.score = hit_score(o, t);
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::vector<SearchHit> rank_hits(std::vector<SearchHit> hits, std::size_t limit) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(hits.size());
  // Lower-casing each path once, ahead of sorting, keeps it out of the comparisons. Stable sorting
  // on score descending, then on lower-cased path, keeps collection order among ties.
  for (std::size_t i = 0; i < hits.size(); ++i)
    keys.emplace_back(text::lower_string(hits[i].path), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const std::int32_t sa = hits[a.second].score;
    const std::int32_t sb = hits[b.second].score;
    if (sa != sb) return sa > sb;
    return a.first < b.first;
  });
  std::vector<SearchHit> ranked;
  ranked.reserve(std::min(limit, hits.size()));
  // Taking the first limit keys moves those hits out of hits; a limit of 0 gives an empty result.
  for (std::size_t i = 0; i < keys.size() && ranked.size() < limit; ++i)
    ranked.push_back(std::move(hits[keys[i].second]));
  return ranked;
}

}  // namespace ff
