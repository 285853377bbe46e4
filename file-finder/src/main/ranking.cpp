// Ranking of query hits, in the plain form (collect_hits, rank_hits) and the single-pass form
// the request loop uses (search).
#include "main/ranking.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "main/fast_match.hpp"
#include "main/fuzzy.hpp"
#include "text/unicode.hpp"

namespace ff {
namespace {

std::int32_t combine(std::int32_t name_score, std::int32_t path_score) {
  const auto doubled = static_cast<std::int32_t>(2 * std::int64_t{name_score});
  return std::max(doubled, path_score);
}

// Scratch space for scoring entries that are not ASCII, reused across entries.
struct Scratch {
  std::vector<char32_t> written;
  std::vector<char32_t> lower;
};

std::optional<std::int32_t> general_score(std::string_view text, std::span<const char32_t> q,
                                          Scratch& scratch, std::vector<std::size_t>* positions) {
  scratch.written.clear();
  scratch.lower.clear();
  text::decode_utf8(text, scratch.written);
  for (char32_t c : scratch.written) text::append_lower_char(c, scratch.lower);
  return score_code_points(scratch.written, scratch.lower, q, positions);
}

struct Ranked {
  std::int32_t score;
  std::uint32_t ordinal;  // position in the index
};

// Better first: higher score, then earlier in the index.
bool better(const Ranked& a, const Ranked& b) {
  return a.score != b.score ? a.score > b.score : a.ordinal < b.ordinal;
}

// Tracks how much of a path the entries visited in ascending order share with the last one
// visited: at least the smallest shared prefix between neighbours in between.
class SharedPrefixTracker {
 public:
  explicit SharedPrefixTracker(const Index& index) : index_(index) {}
  std::size_t visit(std::size_t i) {
    std::size_t shared = 0;
    if (visited_ && i > last_) {
      shared = Index::kMaxSharedPrefix;
      for (std::size_t k = last_ + 1; k <= i && shared > 0; ++k)
        shared = std::min(shared, index_.shared_prefix(k));
    }
    visited_ = true;
    last_ = i;
    return shared;
  }
  // Whether entry i directly follows the last one visited.
  bool follows(std::size_t i) const { return visited_ && last_ + 1 == i; }
  bool last_visited(std::size_t i) const { return visited_ && last_ == i; }
  // Visits entry i without asking what it shares.
  void jump_to(std::size_t i) {
    visited_ = true;
    last_ = i;
  }

 private:
  const Index& index_;
  bool visited_ = false;
  std::size_t last_ = 0;
};

// Leftmost occurrences of the query in the ASCII paths of entries visited in ascending order.
// What the search in the previous path found out about the part it shares with this one still
// holds: an occurrence inside that part is still the leftmost, and starts found free of one
// stay free. So a search mostly reads where the paths differ, usually just the file name.
class PathSubstrings {
 public:
  // fresh_query_mask: the characters of the query's end that a new occurrence puts in the
  // fresh part of a path (see Index::fresh_mask).
  PathSubstrings(const Index& index, const AsciiMatcher& matcher, std::string_view query,
                 std::uint64_t fresh_query_mask)
      : index_(index),
        shared_(index),
        matcher_(matcher),
        query_(query),
        fresh_query_mask_(fresh_query_mask) {}

  // Notes that entry i's path holds no occurrence (it lacks one of the query's characters), so
  // that the next search knows all about the prefix it shares with this path.
  void absent(std::size_t i) {
    shared_.visit(i);
    found_ = kNotFound;
    clean_ = kEverywhere;
  }

  // Whether the last search left nothing to carry over: entry i was the last one visited and
  // its path holds no occurrence starting before `reach` (kEverywhere for anywhere).
  bool settled_at(std::size_t i, std::size_t reach) const {
    return shared_.last_visited(i) && found_ == kNotFound && clean_ >= reach;
  }

  // Notes that the paths of the entries after the last one visited, up to entry i, hold no
  // occurrence. Only sound when each of them lacks a query character, or lacks one in its
  // fresh part while the one before it is settled; or, for later searches that look no
  // further than the reach it was settled for, holds none that starts before that reach.
  void absent_through(std::size_t i) {
    shared_.jump_to(i);
    found_ = kNotFound;
    clean_ = kEverywhere;
  }

  // When the side arrays alone show that entry i's path holds no occurrence, notes that and
  // returns true; otherwise returns false and changes nothing.
  bool absent_by_masks(std::size_t i) {
    const std::size_t j = query_.size();
    if (!shared_.follows(i)) return false;
    if ((index_.fresh_mask(i) & fresh_query_mask_) == fresh_query_mask_) return false;
    // All of the shared prefix must be known to hold none.
    const std::size_t shared = index_.shared_prefix(i);
    const std::size_t free_starts = shared >= j ? shared - j + 1 : 0;
    if ((found_ != kNotFound ? found_ : clean_) < free_starts) return false;
    shared_.visit(i);
    found_ = kNotFound;
    clean_ = kEverywhere;
    return true;
  }

  // Leftmost start of the query at or before max_start in entry i's path, or kNotFound.
  std::size_t find(std::size_t i, std::string_view path, std::size_t max_start) {
    const std::size_t j = query_.size();
    const std::size_t shared = shared_.visit(i);
    if (found_ != kNotFound && found_ + j <= shared)
      return found_ <= max_start ? found_ : kNotFound;
    // Starts below `clean` hold no occurrence in this path.
    const std::size_t clean =
        std::min(found_ != kNotFound ? found_ : clean_, shared >= j ? shared - j + 1 : 0);
    found_ = kNotFound;
    clean_ = clean;
    // When all of the shared prefix is known to hold none and it is all this path shares with
    // its neighbour, an occurrence would lie within the fresh part of the path.
    if (shared == index_.shared_prefix(i) && clean == (shared >= j ? shared - j + 1 : 0) &&
        (index_.fresh_mask(i) & fresh_query_mask_) != fresh_query_mask_) {
      clean_ = kEverywhere;
      return kNotFound;
    }
    if (path.size() < j || clean > max_start) return kNotFound;
    const std::size_t last = std::min(path.size() - j, max_start);
    const std::size_t at = matcher_.find(path.data(), clean, last);
    if (at != kNotFound) {
      found_ = clean_ = at;
    } else {
      clean_ = last == path.size() - j ? kEverywhere : last + 1;
    }
    return at;
  }

  // A clean_ that covers every start of any path.
  static constexpr std::size_t kEverywhere = std::numeric_limits<std::size_t>::max() / 2;

 private:
  const Index& index_;
  SharedPrefixTracker shared_;
  const AsciiMatcher& matcher_;
  std::string_view query_;
  std::uint64_t fresh_query_mask_;
  std::size_t found_ = kNotFound;  // the leftmost occurrence in the last path, if known
  std::size_t clean_ = 0;          // otherwise: starts below this hold none there
};

// The greedy subsequence match of the query on the ASCII paths of entries visited in ascending
// order. Matched characters inside the prefix shared with the previous path keep their places
// and scores, and the search for the next one starts where the paths differ.
class PathSubsequences {
 public:
  PathSubsequences(const Index& index, std::string_view query) : shared_(index), query_(query) {
    sums_.push_back(0);
  }

  std::optional<std::int32_t> score(std::size_t i, std::string_view path) {
    const std::size_t shared = shared_.visit(i);
    // A character matched inside the shared part matched at the same place here: its score
    // depends on its place, the one before it and the previous match only. The next query
    // character did not occur between that match and the end of the shared part, or it would
    // have matched there.
    std::size_t m = 0;
    while (m < positions_.size() && positions_[m] < shared) ++m;
    positions_.resize(m);
    sums_.resize(m + 1);
    const std::size_t from = std::max<std::size_t>(m == 0 ? 0 : positions_[m - 1] + 1, shared);
    return ascii_subsequence_resume_padded(path, query_, from, positions_, sums_);
  }

 private:
  SharedPrefixTracker shared_;
  std::string_view query_;
  std::vector<std::uint32_t> positions_;
  std::vector<std::int64_t> sums_;
};

}  // namespace

std::vector<SearchHit> collect_hits(const Index& index, std::string_view query) {
  std::vector<SearchHit> hits;
  for (std::size_t i = 0; i < index.size(); ++i) {
    const IndexEntryView e = index[i];
    std::optional<FuzzyMatch> on_name = fuzzy_score(e.name, query);
    const std::optional<FuzzyMatch> on_path = fuzzy_score(e.path, query);
    const std::int32_t o = on_name ? on_name->score : 0;
    const std::int32_t t = on_path ? on_path->score : 0;
    if (o == 0 && t == 0) continue;
    SearchHit hit;
    hit.path = e.path;
    hit.name = e.name;
    if (on_name) hit.positions = std::move(on_name->positions);
    hit.score = combine(o, t);
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::vector<SearchHit> rank_hits(std::vector<SearchHit> hits, std::size_t limit) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(hits.size());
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
  for (std::size_t i = 0; i < keys.size() && ranked.size() < limit; ++i)
    ranked.push_back(std::move(hits[keys[i].second]));
  return ranked;
}

std::vector<SearchHit> search(const Index& index, std::string_view query, std::size_t limit) {
  const std::vector<char32_t> q = prepare_query(query);
  const std::size_t n = index.size();
  std::vector<SearchHit> out;
  if (limit == 0 || n == 0) return out;

  if (q.empty()) {
    // Every entry matches with 1 on name and path, so the ranking is the index order.
    for (std::size_t i = 0; i < n && i < limit; ++i) {
      const IndexEntryView e = index[i];
      out.push_back(SearchHit{std::string(e.path), std::string(e.name), {}, 2});
    }
    return out;
  }

  const bool query_ascii = std::all_of(q.begin(), q.end(), [](char32_t c) { return c < 0x80; });
  std::string q_bytes;
  if (query_ascii)
    for (char32_t c : q) q_bytes.push_back(static_cast<char>(c));
  const std::size_t j = q.size();
  std::uint64_t query_mask = 0;
  for (char c : q_bytes) query_mask |= ascii_char_bit(c);

  // Upper bounds used to skip work for entries that cannot enter a full selection. A
  // subsequence match earns at most 55 + 30 on its first character and 45 + 30 + 35 on each
  // further one; a substring match at most 3000 + 55 + j.
  const auto jj = static_cast<std::int64_t>(static_cast<std::int32_t>(j));
  const std::int64_t subsequence_cap = 85 + 110 * (jj - 1);
  const std::int64_t text_cap = std::max<std::int64_t>(3055 + jj, subsequence_cap);

  // Hits with the same score keep index order; the index is sorted by the very key that breaks
  // score ties, and stably, so "earlier in the index" is the tie-break of rank_hits.
  const bool keep_all = limit >= n;
  std::vector<Ranked> kept;
  kept.reserve(keep_all ? 1024 : limit);
  bool full = false;
  std::int64_t threshold = 0;  // when full: a new hit must score above this
  // Entries that cannot score above `cut` cannot be part of the result: `cut` is the threshold
  // once the selection is full, and before that the floor found by the first pass below.
  std::int64_t floor = std::numeric_limits<std::int64_t>::min();
  std::int64_t cut = floor;
  Scratch scratch;
  // One bit per entry whose path has no substring and whose path score alone could still
  // enter the selection when it was reached; allocated at the first such entry.
  std::vector<std::uint64_t> deferred;
  // One bit per entry the main pass looked at; those it skipped without one either cannot
  // match or match on the path alone, scattered, and are scored after the pass if needed.
  std::vector<std::uint64_t> looked_at((n + 63) / 64, 0);
  // Searches for the query in ASCII texts; used only when the query is ASCII itself.
  const AsciiMatcher matcher(query_ascii ? std::string_view(q_bytes) : std::string_view("?"));
  // Leftmost occurrence of the query lying wholly within text (a view into the index).
  auto find_within = [&](std::string_view text) {
    return text.size() < j ? kNotFound : matcher.find(text.data(), 0, text.size() - j);
  };
  const std::uint64_t fresh_query_mask =
      query_ascii ? ascii_char_mask(std::string_view(q_bytes).substr(
                        j > Index::kFreshReach + 1 ? j - Index::kFreshReach - 1 : 0))
                  : 0;
  PathSubstrings path_substrings(index, matcher, q_bytes, fresh_query_mask);
  PathSubsequences path_subsequences(index, q_bytes);
  // Name heads stand in for the first bytes of ASCII names, unless the query holds a zero byte,
  // which the padding of a short name's head would match. Offsets in a head are offsets in the
  // name, and scores of matches inside it are the name's.
  const bool use_heads = query_ascii && q_bytes.find('\0') == std::string::npos;
  // Only a substring of the name that starts early enough can score above the cut once the
  // cut is high: the window its occurrence must lie within (0 when none can).
  auto name_window = [&](std::int64_t c) -> std::size_t {
    const std::int64_t room = 6110 + 2 * jj - c;  // > 8 * start for a winning start
    return room <= 0 ? 0 : static_cast<std::size_t>((room - 1) / 8) + j;
  };

  auto offer = [&](std::int32_t score, std::size_t i) {
    const Ranked r{score, static_cast<std::uint32_t>(i)};
    if (!full) {
      kept.push_back(r);
      if (!keep_all && kept.size() == limit) {
        std::make_heap(kept.begin(), kept.end(), better);
        full = true;
        threshold = kept.front().score;
        cut = std::max(threshold, floor);
      }
    } else if (better(r, kept.front())) {
      // The heap's front is the worst kept hit.
      std::pop_heap(kept.begin(), kept.end(), better);
      kept.back() = r;
      std::push_heap(kept.begin(), kept.end(), better);
      threshold = kept.front().score;
      cut = std::max(threshold, floor);
    }
  };

  // First pass, over the names of a sample of the entries: a matching name gives a hit of at
  // least twice the name's score, so the limit-th best of those is a floor for the
  // limit-th best hit. Knowing it from the start lets the main pass skip most entries early.
  // Not worth it for one character, where the main pass fills the selection with top scores
  // at once.
  if (query_ascii && !keep_all && j >= 2) {
    constexpr std::size_t kSampleStride = 8;
    std::vector<std::int32_t> best;  // min-heap of the largest doubled name scores
    best.reserve(limit);
    // A coarse sample first, enough when many names match; otherwise the rest of a finer one
    // (each entry is taken at most once, as the floor counts distinct entries).
    constexpr std::size_t kCoarseStride = 64;
    for (int round = 0; round < 2 && best.size() < limit; ++round) {
      const std::size_t stride = round == 0 ? kCoarseStride : kSampleStride;
      for (std::size_t i = 0; i < n; i += stride) {
        if (round == 1 && i % kCoarseStride == 0) continue;
        if ((index.name_mask(i) & query_mask) != query_mask) continue;
        const IndexEntryView e = index[i];
        if (!e.ascii) continue;
        const std::size_t at = find_within(e.name);
        std::int32_t v;
        if (at != kNotFound) {
          v = combine(ascii_substring_score(e.name, at, j), 0);
        } else if (best.size() < limit || 2 * subsequence_cap > best.front()) {
          // A name that matches only as a subsequence bounds its hit from below all the same;
          // worth scoring while such a bound can still raise the floor.
          const std::optional<std::int32_t> on_name =
              ascii_subsequence_score_padded(e.name, q_bytes);
          if (!on_name) continue;
          v = combine(*on_name, 0);
        } else {
          continue;
        }
        if (best.size() < limit) {
          best.push_back(v);
          std::push_heap(best.begin(), best.end(), std::greater<>());
        } else if (v > best.front()) {
          std::pop_heap(best.begin(), best.end(), std::greater<>());
          best.back() = v;
          std::push_heap(best.begin(), best.end(), std::greater<>());
        }
      }
    }
    if (best.size() == limit) floor = cut = std::int64_t{best.front()} - 1;
  }

  // Bits of the blocks ahead (see below), worked out when their path ends were fetched.
  constexpr std::size_t kBlocksAhead = 2;
  std::size_t ahead_from[kBlocksAhead];
  std::uint64_t ahead_names[kBlocksAhead] = {};
  std::uint64_t ahead_paths[kBlocksAhead] = {};
  for (std::size_t& f : ahead_from) f = n;
  bool fetched = false;
  // The entries of a block of up to 64 that need a look under the current cut, as bits: a
  // superset of those the loop below would not skip at once. Worked out from the side arrays
  // alone and without branching per entry, since whether an entry is skipped is as good as
  // random. The cut only grows, so bits found under an earlier cut stay a superset.
  auto candidates = [&](std::size_t from, std::size_t to) -> std::uint64_t {
    const std::uint64_t all = ~std::uint64_t{0} >> (64 - (to - from));
    if (!query_ascii) return all;
    std::uint64_t bits = 0;
    if (cut >= text_cap) {
      // Names alone decide; with heads, only names with the query's first characters early.
      const std::size_t window = name_window(cut);
      if (use_heads && 2 * subsequence_cap <= cut && window <= Index::kHeadSize) {
        const unsigned early = window < j ? 0u : (2u << (window - j)) - 1;
        for (std::size_t k = from; k < to; ++k) {
          const std::string_view head = index.name_head(k);
          const bool name_ok = (index.name_mask(k) & query_mask) == query_mask;
          const bool starts_early = (matcher.pair_starts(head.data()) & early) != 0;
          const bool not_ascii = head[0] == '\xFF';
          const bool look = name_ok & (starts_early | not_ascii);
          bits |= std::uint64_t{look} << (k - from);
        }
      } else {
        for (std::size_t k = from; k < to; ++k)
          bits |= std::uint64_t{(index.name_mask(k) & query_mask) == query_mask} << (k - from);
      }
      return bits;
    }
    // Paths count, but those whose name cannot match only here when they hold a substring
    // (a scattered match is scored after the pass), and a path with a new occurrence has the
    // query's last characters in its fresh part. So: names that may match, and paths that may
    // hold a new occurrence.
    auto mask_bits = [&](std::size_t a, std::size_t b, std::uint64_t& names, std::uint64_t& paths) {
      names = paths = 0;
      for (std::size_t k = a; k < b; ++k) {
        const bool name_ok = (index.name_mask(k) & query_mask) == query_mask;
        const bool path_ok = (index.path_mask(k) & query_mask) == query_mask;
        const bool fresh_ok = (index.fresh_mask(k) & fresh_query_mask) == fresh_query_mask;
        names |= std::uint64_t{name_ok} << (k - a);
        const bool path_wanted = path_ok & fresh_ok;
        paths |= std::uint64_t{path_wanted} << (k - a);
      }
    };
    std::uint64_t paths = 0;
    const std::size_t slot = (from / 64) % kBlocksAhead;
    if (ahead_from[slot] == from) {
      bits = ahead_names[slot];
      paths = ahead_paths[slot];
    } else {
      mask_bits(from, to, bits, paths);
    }
    // The blocks ahead whose path ends will probably be read are fetched while this one is
    // worked on, and their bits kept for when they come.
    auto fetch = [&](std::size_t a) {
      if (a >= n) return;
      const std::size_t s = (a / 64) % kBlocksAhead;
      ahead_from[s] = a;
      mask_bits(a, std::min(n, a + 64), ahead_names[s], ahead_paths[s]);
      for (std::uint64_t b = ahead_names[s] | ahead_paths[s]; b != 0; b &= b - 1)
        index.prefetch_path_end(a + static_cast<std::size_t>(__builtin_ctzll(b)));
    };
    if (!fetched) {
      for (std::size_t d = 1; d < kBlocksAhead; ++d) fetch(from + 64 * d);
      fetched = true;
    }
    fetch(from + 64 * kBlocksAhead);
    // And when its previous neighbour holds none, a new one starts in the last bytes, past the
    // prefix they share, with the query's first two characters.
    for (std::uint64_t rest = paths & ~bits; rest != 0; rest &= rest - 1) {
      const auto b = static_cast<std::size_t>(__builtin_ctzll(rest));
      const std::size_t k = from + b;
      const std::string_view path = index.path(k);
      const std::size_t shared = index.shared_prefix(k);
      const std::size_t first = shared >= j ? shared - j + 1 : 0;  // first new start
      bool wanted = !index.plain(k);
      if (path.size() >= j && path.size() - j >= first) {
        const std::size_t last = path.size() - j;
        if (last - first >= 32) {
          wanted = true;
        } else {
          const std::size_t base = last >= 31 ? last - 31 : 0;
          const std::uint64_t starts =
              matcher.pair_starts(path.data() + base) |
              (std::uint64_t{matcher.pair_starts(path.data() + base + 16)} << 16);
          const std::uint64_t in_range = ((std::uint64_t{2} << (last - base)) - 1) &
                                         ~((std::uint64_t{1} << (first - base)) - 1);
          wanted |= (starts & in_range) != 0;
        }
      }
      bits |= std::uint64_t{wanted} << b;
    }
    return bits;
  };
  // The starts below which path searches still look for an occurrence: once subsequence
  // matches cannot reach the cut, only early ones (see the windows below), and fewer as the
  // cut grows.
  auto path_reach = [&]() -> std::size_t {
    if (2 * subsequence_cap > cut) return PathSubstrings::kEverywhere;
    const std::int64_t path_room = 3055 + jj - cut;
    return path_room <= 0 ? 0 : static_cast<std::size_t>((path_room - 1) / 4) + 1;
  };
  std::size_t block_from = 0;
  std::size_t block_to = 0;
  std::uint64_t look = 0;

  for (std::size_t i = 0; i < n; ++i) {
    // Once the threshold reaches the best score any entry could get, later entries (which
    // would lose ties anyway) cannot enter.
    if (full && threshold >= 2 * text_cap) break;
    if (i >= block_to) {
      block_from = i;
      block_to = std::min(n, i + 64);
      look = candidates(block_from, block_to);
    }
    // Skip to the next entry that needs a look. While paths count, an entry whose path search
    // left something to carry over (an occurrence in the part its neighbour shares, say) is
    // looked at after it all the same: the path state of skipped entries must follow from
    // their masks alone.
    const std::uint64_t rest = look >> (i - block_from);
    if (cut >= text_cap || i == 0 || path_substrings.settled_at(i - 1, path_reach())) {
      const std::size_t skip =
          rest == 0 ? block_to - i : static_cast<std::size_t>(__builtin_ctzll(rest));
      if (skip > 0) {
        i += skip;
        if (cut < text_cap) path_substrings.absent_through(i - 1);
        if (rest == 0) {
          --i;  // the loop's increment moves on to the next block
          continue;
        }
      }
    }
    looked_at[i / 64] |= std::uint64_t{1} << (i % 64);
    if (query_ascii && (index.name_mask(i) & query_mask) != query_mask) {
      // The name cannot match (the masks are all ones for texts that are not ASCII). Then the
      // path decides alone, which it cannot once the cut reaches what a path can score, nor
      // when it lacks a query character itself.
      if (cut >= text_cap) continue;
      if ((index.path_mask(i) & query_mask) != query_mask) {
        path_substrings.absent(i);
        continue;
      }
      // Without a substring, the path scores at most subsequence_cap.
      if (subsequence_cap <= cut && path_substrings.absent_by_masks(i)) continue;
    } else if (use_heads && 2 * subsequence_cap <= cut && cut >= text_cap) {
      // Only the name can still win, and only with a substring near its start: when that
      // window lies within the head, the head decides without reading the entry.
      const std::string_view head = index.name_head(i);
      const std::size_t window = name_window(cut);
      if (head[0] != '\xFF' && window <= Index::kHeadSize) {
        const std::size_t at = find_within(head.substr(0, window));
        if (at != kNotFound) {
          const std::int32_t on_name = ascii_substring_score(head, at, j);
          if (2 * std::int64_t{on_name} > cut) offer(combine(on_name, 0), i);
        }
        continue;
      }
    }
    const IndexEntryView e = index[i];
    const bool name_in_path = e.name.data() + e.name.size() == e.path.data() + e.path.size();
    std::optional<std::int32_t> on_path;
    std::optional<std::int32_t> on_name;
    if (e.ascii && name_in_path) {
      // A prepared query with a character beyond ASCII never occurs in an ASCII text, and a
      // text lacking one of the query's characters cannot match it.
      if (!query_ascii || (index.path_mask(i) & query_mask) != query_mask) continue;
      const bool name_may_match = (index.name_mask(i) & query_mask) == query_mask;
      if (cut >= text_cap) {
        // The path alone can no longer win, so only a name scoring above half the threshold
        // can; the hit's score is then twice the name's. A substring must start early in the
        // name for that (each character of distance costs 4), so look for one there only;
        // failing that, only a subsequence match could still do it.
        if (!name_may_match) continue;
        const std::size_t window = name_window(cut);
        const std::size_t at = find_within(e.name.substr(0, std::min(window, e.name.size())));
        if (at != kNotFound) {
          on_name = ascii_substring_score(e.name, at, j);
        } else if (2 * subsequence_cap > cut) {
          on_name = ascii_score_padded(e.name, q_bytes);
        } else {
          continue;
        }
        if (on_name && 2 * std::int64_t{*on_name} > cut) offer(combine(*on_name, 0), i);
        continue;
      }
      if (2 * subsequence_cap <= cut) {
        // Subsequence matches can no longer reach the cut, on the name (doubled) or on the
        // path, so only a substring can; and only one that starts early enough: each
        // character of distance costs 4 on the path and 8 on the doubled name. The leftmost
        // occurrence inside such a window is the leftmost one of the whole text, so its score
        // is exact; a text without one there scores at most the cut.
        std::optional<std::int32_t> on_path_early;
        std::optional<std::int32_t> on_name_early;
        const std::int64_t path_room = 3055 + jj - cut;  // > 4 * start for a winning start
        if (path_room > 0) {
          const std::size_t last_start = static_cast<std::size_t>((path_room - 1) / 4);
          const std::size_t at = path_substrings.find(i, e.path, last_start);
          if (at != kNotFound) on_path_early = ascii_substring_score(e.path, at, j);
        }
        const std::size_t window = name_window(cut);
        if (name_may_match && window > 0) {
          std::size_t at;
          if (use_heads && window <= Index::kHeadSize) {
            const std::string_view head = index.name_head(i);
            at = find_within(head.substr(0, window));
            if (at != kNotFound) on_name_early = ascii_substring_score(head, at, j);
          } else {
            at = find_within(e.name.substr(0, std::min(window, e.name.size())));
            if (at != kNotFound) on_name_early = ascii_substring_score(e.name, at, j);
          }
        }
        // Where one side was not found its true score is at most the cut, so when the other
        // side is above the cut the hit's score is that side's alone.
        std::int32_t score;
        if (on_path_early && on_name_early) {
          score = combine(*on_name_early, *on_path_early);
        } else if (on_name_early) {
          score = combine(*on_name_early, 0);
        } else if (on_path_early) {
          score = *on_path_early;
        } else {
          continue;
        }
        if (score > cut) offer(score, i);
        continue;
      }
      const std::size_t name_start = e.path.size() - e.name.size();
      const std::size_t at = path_substrings.find(i, e.path, kNotFound);
      if (at == kNotFound) {
        // No substring in the path, hence none in the name that ends it: both can only match
        // as subsequences, the path for at most subsequence_cap.
        if (2 * subsequence_cap <= cut) continue;
        if (name_may_match) on_name = ascii_subsequence_score_padded(e.name, q_bytes);
        if (on_name) {
          // The path matches too (the name ends it), but only its score can change the result.
          const std::int64_t doubled = 2 * std::int64_t{*on_name};
          if (std::max(doubled, subsequence_cap) <= cut) continue;
          if (doubled >= subsequence_cap) {
            offer(combine(*on_name, 0), i);
            continue;
          }
        } else if (subsequence_cap <= cut) {
          continue;
        }
        // Both scores stay below subsequence_cap, which later entries usually push the cut
        // past: the path's scattered match is scored after the pass, if still needed.
        if (deferred.empty()) deferred.assign((n + 63) / 64, 0);
        deferred[i / 64] |= std::uint64_t{1} << (i % 64);
        continue;
      } else {
        on_path = ascii_substring_score(e.path, at, j);
        const std::size_t in_name =
            at >= name_start
                ? at
                : (name_may_match ? ascii_find_padded(e.path, name_start, q_bytes) : kNotFound);
        if (in_name != kNotFound) {
          on_name = ascii_substring_score(e.name, in_name - name_start, j);
        } else if (name_may_match) {
          on_name = ascii_subsequence_score_padded(e.name, q_bytes);
        }
      }
    } else if (e.ascii) {
      if (!query_ascii) continue;
      on_path = ascii_score(e.path, q_bytes, nullptr);
      on_name = ascii_score(e.name, q_bytes, nullptr);
    } else {
      on_path = general_score(e.path, q, scratch, nullptr);
      // The name ends the path, so it cannot match where the path does not.
      if (!on_path && name_in_path) continue;
      on_name = general_score(e.name, q, scratch, nullptr);
    }
    const std::int32_t o = on_name.value_or(0);
    const std::int32_t t = on_path.value_or(0);
    if (o == 0 && t == 0) continue;
    offer(combine(o, t), i);
  }
  // The deferred entries can score at most subsequence_cap. The selection orders by score and
  // then index position, whatever order the entries are offered in, so offering them last
  // changes nothing; skipping them is sound once they cannot beat the cut.
  // With them go the entries the main pass skipped whose path can match (it then holds no
  // substring, and the name cannot match).
  if (!deferred.empty() || query_ascii) deferred.resize((n + 63) / 64, 0);
  auto scattered = [&](std::size_t w) {
    std::uint64_t skipped_paths = 0;
    if (query_ascii) {
      const std::size_t from = w * 64;
      for (std::size_t k = from; k < from + 64 && k < n; ++k) {
        const bool path_ok = (index.path_mask(k) & query_mask) == query_mask;
        const bool name_ok = (index.name_mask(k) & query_mask) == query_mask;
        const bool path_only = path_ok & !name_ok;
        skipped_paths |= std::uint64_t{path_only} << (k - from);
      }
      skipped_paths &= ~looked_at[w];
    }
    return deferred[w] | skipped_paths;
  };
  // The entries of the next 64 are fetched while these are scored: where their paths differ
  // from their neighbours is where the match is resumed.
  std::uint64_t coming = deferred.empty() ? 0 : scattered(0);
  for (std::size_t w = 0; w < deferred.size(); ++w) {
    if ((full && subsequence_cap < threshold) || subsequence_cap <= floor) break;
    const std::uint64_t now = coming;
    coming = w + 1 < deferred.size() ? scattered(w + 1) : 0;
    for (std::uint64_t b = coming; b != 0; b &= b - 1) {
      const std::size_t k = (w + 1) * 64 + static_cast<std::size_t>(__builtin_ctzll(b));
      __builtin_prefetch(index.path(k).data() + index.shared_prefix(k));
      index.prefetch_path_end(k);
    }
    for (std::uint64_t bits = now; bits != 0; bits &= bits - 1) {
      if ((full && subsequence_cap < threshold) || subsequence_cap <= floor) break;
      const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      const IndexEntryView e = index[i];
      const std::optional<std::int32_t> t = path_subsequences.score(i, e.path);
      if (!t) continue;  // then the name did not match either
      const std::int32_t o = (index.name_mask(i) & query_mask) == query_mask
                                 ? ascii_subsequence_score_padded(e.name, q_bytes).value_or(0)
                                 : 0;
      if (o == 0 && *t == 0) continue;
      offer(combine(o, *t), i);
    }
  }
  std::sort(kept.begin(), kept.end(), better);

  out.reserve(kept.size());
  for (const Ranked& r : kept) {
    const IndexEntryView e = index[r.ordinal];
    SearchHit hit{std::string(e.path), std::string(e.name), {}, r.score};
    const bool matched = e.ascii ? ascii_score(e.name, q_bytes, &hit.positions).has_value()
                                 : general_score(e.name, q, scratch, &hit.positions).has_value();
    if (!matched) hit.positions.clear();
    out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace ff
