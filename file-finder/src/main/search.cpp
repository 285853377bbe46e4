// The request loop's search, in four stages over the index and the side data kept beside it:
//   1. the sampled floor: the names of a sample of the entries give a lower bound for the
//      limit-th best hit before the pass starts;
//   2. the block pre-filter: for 64 entries at a time, from the side data alone and without
//      branches, the ones that need a look under the current cut;
//   3. the main pass: those entries in index order, each scored only as far as it can still
//      matter;
//   4. the deferred pass: paths that can only match scattered, scored last if they still can
//      enter the selection.
// Every shortcut rests on one rule: an entry whose best possible score is at most the cut
// cannot be part of the result (see Selection); the bounds come from score_model.hpp. The
// vector routines have plain twins, and search_plain runs the same stages with those.
#include "main/search.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "main/fast_match.hpp"
#include "main/fuzzy.hpp"
#include "main/score_model.hpp"
#include "text/unicode.hpp"

namespace ff {
namespace {

// How far past the end of an index text, or of a name head, the routines here read.
constexpr std::size_t kReadSlack = 32;
static_assert(Index::kReadablePastText >= kReadSlack);
static_assert(MappedArray<SearchIndex::NameHead>::kReadablePastEnd >= kReadSlack);

bool same_folded(const char* text, std::string_view query) {
  for (std::size_t k = 0; k < query.size(); ++k)
    if (text::ascii_lower(text[k]) != query[k]) return false;
  return true;
}

// Case-insensitive search for one prepared ASCII query in texts that may be read kReadSlack
// bytes past their end, 16 starts at a time, with everything that depends on the query alone
// worked out once: the loops that run per entry stay short.
class VectorMatcher {
 public:
  explicit VectorMatcher(std::string_view query) : query_(query), length_(query.size()) {
    // For letters, OR 0x20 maps exactly the upper-case form onto the lower-case one.
    auto fold = [](char c) { return _mm_set1_epi8((c >= 'a' && c <= 'z') ? 0x20 : 0); };
    first_ = _mm_set1_epi8(query[0]);
    fold0_ = fold(query[0]);
    if (length_ >= 2) {
      second_ = _mm_set1_epi8(query[1]);
      fold1_ = fold(query[1]);
    } else {
      // Every byte ORed with 0xFF equals 0xFF: no condition on the second character.
      second_ = _mm_set1_epi8(static_cast<char>(0xFF));
      fold1_ = second_;
    }
    alignas(16) char head[16] = {};
    alignas(16) char folds[16] = {};
    const std::size_t used = std::min<std::size_t>(length_, 16);
    for (std::size_t k = 0; k < used; ++k) {
      head[k] = query[k];
      folds[k] = (query[k] >= 'a' && query[k] <= 'z') ? 0x20 : 0;
    }
    query_head_ = _mm_load_si128(reinterpret_cast<const __m128i*>(head));
    fold_all_ = _mm_load_si128(reinterpret_cast<const __m128i*>(folds));
    head_bits_ = used == 16 ? 0xFFFFu : (1u << used) - 1;
  }

  // Leftmost start s in [from, last] where the query occurs in text, or kNotFound. The caller
  // guarantees last + query.size() <= the text's length.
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
    return length_ <= 16 || same_folded(at + 16, query_.substr(16));
  }

  std::string_view query_;
  std::size_t length_;
  __m128i first_, fold0_, second_, fold1_;
  __m128i query_head_, fold_all_;  // the first 16 query bytes and their case folds
  unsigned head_bits_;             // one bit per byte of query_head_ in use
};

// VectorMatcher's plain twin: the same answers, one byte at a time.
class PlainMatcher {
 public:
  explicit PlainMatcher(std::string_view query) : query_(query) {}

  std::size_t find(const char* text, std::size_t from, std::size_t last) const {
    for (std::size_t l = from; l <= last; ++l)
      if (same_folded(text + l, query_)) return l;
    return kNotFound;
  }

  unsigned pair_starts(const char* text) const {
    unsigned starts = 0;
    for (unsigned k = 0; k < 16; ++k) {
      const bool first = text::ascii_lower(text[k]) == query_[0];
      const bool second = query_.size() < 2 || text::ascii_lower(text[k + 1]) == query_[1];
      starts |= unsigned{first && second} << k;
    }
    return starts;
  }

 private:
  std::string_view query_;
};

// The prepared query and everything the stages derive from it alone.
struct Query {
  explicit Query(std::string_view text)
      : code_points(prepare_query(text)),
        ascii(std::all_of(code_points.begin(), code_points.end(),
                          [](char32_t c) { return c < 0x80; })),
        length(code_points.size()),
        bounds{static_cast<std::int64_t>(static_cast<std::int32_t>(length))} {
    if (ascii)
      for (char32_t c : code_points) bytes.push_back(static_cast<char>(c));
    for (char c : bytes) mask |= ascii_char_bit(c);
    constexpr std::size_t kTail = SearchIndex::kFreshReach + 1;
    if (ascii)
      fresh_mask =
          ascii_char_mask(std::string_view(bytes).substr(length - std::min(length, kTail)));
    // Name heads stand in for the first bytes of ASCII names, unless the query holds a zero
    // byte, which the padding of a short name's head would match. Offsets in a head are
    // offsets in the name, and scores of matches inside it are the name's.
    use_heads = ascii && bytes.find('\0') == std::string::npos;
  }

  std::vector<char32_t> code_points;
  bool ascii;
  std::string bytes;  // the code points as bytes, when all are ASCII
  std::size_t length;
  ScoreBounds bounds;
  std::uint64_t mask = 0;  // the characters of bytes
  // The characters of the query's end that a new occurrence puts in the fresh part of a path
  // (see SearchIndex::fresh_mask).
  std::uint64_t fresh_mask = 0;
  bool use_heads;
};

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

// The best `limit` entries offered so far. Hits with the same score keep index order: the
// index is sorted by the very key that breaks score ties, and stably, so "earlier in the index"
// is the tie-break of rank_hits, and the order in which entries are offered does not matter.
class Selection {
 public:
  Selection(std::size_t limit, std::size_t entries) : limit_(limit), keep_all_(limit >= entries) {
    kept_.reserve(keep_all_ ? 1024 : limit);
  }

  // Entries that cannot score above the cut cannot be part of the result: it is the threshold
  // once the selection is full, and before that the floor.
  std::int64_t cut() const { return cut_; }
  // A hit scoring at most the floor has `limit` better ones elsewhere.
  std::int64_t floor() const { return floor_; }
  void set_floor(std::int64_t floor) { floor_ = cut_ = floor; }
  bool full() const { return full_; }
  // When full: the worst kept score; a later entry must score above it to enter.
  std::int64_t threshold() const { return threshold_; }
  // Every hit is kept: nothing is ever cut.
  bool keeps_all() const { return keep_all_; }

  void offer(std::int32_t score, std::size_t i) {
    const Ranked r{score, static_cast<std::uint32_t>(i)};
    if (!full_) {
      kept_.push_back(r);
      if (!keep_all_ && kept_.size() == limit_) {
        std::make_heap(kept_.begin(), kept_.end(), better);
        full_ = true;
        threshold_ = kept_.front().score;
        cut_ = std::max(threshold_, floor_);
      }
    } else if (better(r, kept_.front())) {
      // The heap's front is the worst kept hit.
      std::pop_heap(kept_.begin(), kept_.end(), better);
      kept_.back() = r;
      std::push_heap(kept_.begin(), kept_.end(), better);
      threshold_ = kept_.front().score;
      cut_ = std::max(threshold_, floor_);
    }
  }

  std::vector<Ranked> take_ranked() {
    std::sort(kept_.begin(), kept_.end(), better);
    return std::move(kept_);
  }

 private:
  std::size_t limit_;
  bool keep_all_;
  std::vector<Ranked> kept_;
  bool full_ = false;
  std::int64_t threshold_ = 0;
  std::int64_t floor_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t cut_ = std::numeric_limits<std::int64_t>::min();
};

// Stage 1, the sampled floor. A matching name gives a hit of at least kNameWeight times the
// name's score, so the limit-th best of those found in any set of entries is a floor for the
// limit-th best hit. A coarse sample first, enough when many names match; otherwise the rest
// of a finer one (each entry is taken at most once, as the floor counts distinct entries).
// Absent when the samples hold fewer than `limit` matching names.
template <class Matcher>
std::optional<std::int64_t> sampled_floor(const Index& index, const SearchIndex& side,
                                          const Query& q, const Matcher& matcher,
                                          std::size_t limit) {
  constexpr std::size_t kCoarseStride = 64;
  constexpr std::size_t kSampleStride = 8;
  const std::size_t n = index.size();
  const std::size_t j = q.length;
  std::vector<std::int32_t> best;  // min-heap of the largest weighted name scores
  best.reserve(limit);
  for (int round = 0; round < 2 && best.size() < limit; ++round) {
    const std::size_t stride = round == 0 ? kCoarseStride : kSampleStride;
    for (std::size_t i = 0; i < n; i += stride) {
      if (round == 1 && i % kCoarseStride == 0) continue;
      if ((side.name_mask(i) & q.mask) != q.mask) continue;
      const IndexEntryView e = index[i];
      if (!e.ascii) continue;
      const std::size_t at =
          e.name.size() < j ? kNotFound : matcher.find(e.name.data(), 0, e.name.size() - j);
      std::int32_t v;
      if (at != kNotFound) {
        v = hit_score(ascii_substring_score(e.name, at, j), 0);
      } else if (best.size() < limit || q.bounds.weighted_subsequence() > best.front()) {
        // A name that matches only as a subsequence bounds its hit from below all the same;
        // worth scoring while such a bound can still raise the floor.
        const std::optional<std::int32_t> on_name = ascii_subsequence_score_padded(e.name, q.bytes);
        if (!on_name) continue;
        v = hit_score(*on_name, 0);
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
  if (best.size() < limit) return std::nullopt;
  return std::int64_t{best.front()} - 1;
}

// Tracks how much of a path the entries visited in ascending order share with the last one
// visited: at least the smallest shared prefix between neighbours in between.
class SharedPrefixTracker {
 public:
  explicit SharedPrefixTracker(const SearchIndex& side) : side_(side) {}
  std::size_t visit(std::size_t i) {
    std::size_t shared = 0;
    if (visited_ && i > last_) {
      shared = SearchIndex::kMaxSharedPrefix;
      for (std::size_t k = last_ + 1; k <= i && shared > 0; ++k)
        shared = std::min(shared, side_.shared_prefix(k));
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
  const SearchIndex& side_;
  bool visited_ = false;
  std::size_t last_ = 0;
};

// Leftmost occurrences of the query in the ASCII paths of entries visited in ascending order.
// What the search in the previous path found out about the part it shares with this one still
// holds: an occurrence inside that part is still the leftmost, and starts found free of one
// stay free. So a search mostly reads where the paths differ, usually just the file name.
template <class Matcher>
class PathSubstrings {
 public:
  PathSubstrings(const SearchIndex& side, const Matcher& matcher, const Query& q)
      : side_(side), shared_(side), matcher_(matcher), q_(q) {}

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

  // When the side data alone shows that entry i's path holds no occurrence, notes that and
  // returns true; otherwise returns false and changes nothing.
  bool absent_by_masks(std::size_t i) {
    const std::size_t j = q_.length;
    if (!shared_.follows(i)) return false;
    if ((side_.fresh_mask(i) & q_.fresh_mask) == q_.fresh_mask) return false;
    // All of the shared prefix must be known to hold none.
    const std::size_t shared = side_.shared_prefix(i);
    const std::size_t free_starts = shared >= j ? shared - j + 1 : 0;
    if ((found_ != kNotFound ? found_ : clean_) < free_starts) return false;
    shared_.visit(i);
    found_ = kNotFound;
    clean_ = kEverywhere;
    return true;
  }

  // Leftmost start of the query at or before max_start in entry i's path, or kNotFound.
  std::size_t find(std::size_t i, std::string_view path, std::size_t max_start) {
    const std::size_t j = q_.length;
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
    if (shared == side_.shared_prefix(i) && clean == (shared >= j ? shared - j + 1 : 0) &&
        (side_.fresh_mask(i) & q_.fresh_mask) != q_.fresh_mask) {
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
  const SearchIndex& side_;
  SharedPrefixTracker shared_;
  const Matcher& matcher_;
  const Query& q_;
  std::size_t found_ = kNotFound;  // the leftmost occurrence in the last path, if known
  std::size_t clean_ = 0;          // otherwise: starts below this hold none there
};

// The greedy subsequence match of the query on the ASCII paths of entries visited in ascending
// order. Matched characters inside the prefix shared with the previous path keep their places
// and scores, and the search for the next one starts where the paths differ.
class PathSubsequences {
 public:
  PathSubsequences(const SearchIndex& side, std::string_view query) : shared_(side), query_(query) {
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

// Lets a coming read of the end of entry i's path be served from the cache.
void prefetch_path_end(const Index& index, std::size_t i) {
  const std::string_view path = index.path(i);
  __builtin_prefetch(path.data() + path.size() - 1);
}

// Stage 2, the block pre-filter: the entries of a block of up to 64 that need a look under
// the current cut, as bits, a superset of those the main pass would not skip at once. Worked
// out from the side data alone and without branching per entry, since whether an entry is
// skipped is as good as random. The cut only grows, so bits found under an earlier cut stay a
// superset. While a block is worked on, the path ends of the next ones are fetched.
template <class Matcher>
class BlockFilter {
 public:
  BlockFilter(const Index& index, const SearchIndex& side, const Query& q, const Matcher& matcher)
      : index_(index), side_(side), q_(q), matcher_(matcher) {
    for (std::size_t& f : ahead_from_) f = side.size();
  }

  std::uint64_t candidates(std::size_t from, std::size_t to, std::int64_t cut) {
    const std::uint64_t all = ~std::uint64_t{0} >> (64 - (to - from));
    if (!q_.ascii) return all;
    if (cut >= q_.bounds.text()) return name_candidates(from, to, cut);
    // Paths count, but those whose name cannot match only here when they hold a substring
    // (a scattered match is scored after the pass), and a path with a new occurrence has the
    // query's last characters in its fresh part. So: names that may match, and paths that may
    // hold a new occurrence.
    std::uint64_t bits = 0;
    std::uint64_t paths = 0;
    const std::size_t slot = (from / 64) % kBlocksAhead;
    if (ahead_from_[slot] == from) {
      bits = ahead_names_[slot];
      paths = ahead_paths_[slot];
    } else {
      mask_bits(from, to, bits, paths);
    }
    if (!fetched_) {
      for (std::size_t d = 1; d < kBlocksAhead; ++d) fetch(from + 64 * d);
      fetched_ = true;
    }
    fetch(from + 64 * kBlocksAhead);
    // And when its previous neighbour holds none, a new one starts in the last bytes, past the
    // prefix they share, with the query's first two characters.
    const std::size_t j = q_.length;
    for (std::uint64_t rest = paths & ~bits; rest != 0; rest &= rest - 1) {
      const auto b = static_cast<std::size_t>(__builtin_ctzll(rest));
      const std::size_t k = from + b;
      const std::string_view path = index_.path(k);
      const std::size_t shared = side_.shared_prefix(k);
      const std::size_t first = shared >= j ? shared - j + 1 : 0;  // first new start
      bool wanted = !index_.plain(k);
      if (path.size() >= j && path.size() - j >= first) {
        const std::size_t last = path.size() - j;
        if (last - first >= 32) {
          wanted = true;
        } else {
          const std::size_t base = last >= 31 ? last - 31 : 0;
          const std::uint64_t starts =
              matcher_.pair_starts(path.data() + base) |
              (std::uint64_t{matcher_.pair_starts(path.data() + base + 16)} << 16);
          const std::uint64_t in_range = ((std::uint64_t{2} << (last - base)) - 1) &
                                         ~((std::uint64_t{1} << (first - base)) - 1);
          wanted |= (starts & in_range) != 0;
        }
      }
      bits |= std::uint64_t{wanted} << b;
    }
    return bits;
  }

 private:
  // Once paths cannot win, names alone decide; with heads, only names with the query's first
  // characters early enough.
  std::uint64_t name_candidates(std::size_t from, std::size_t to, std::int64_t cut) const {
    std::uint64_t bits = 0;
    const std::size_t window = q_.bounds.name_window(cut);
    const std::size_t j = q_.length;
    if (q_.use_heads && q_.bounds.weighted_subsequence() <= cut &&
        window <= SearchIndex::kHeadSize) {
      const unsigned early = window < j ? 0u : (2u << (window - j)) - 1;
      for (std::size_t k = from; k < to; ++k) {
        const std::string_view head = side_.name_head(k);
        const bool name_ok = (side_.name_mask(k) & q_.mask) == q_.mask;
        const bool starts_early = (matcher_.pair_starts(head.data()) & early) != 0;
        const bool not_ascii = head[0] == '\xFF';
        const bool look = name_ok & (starts_early | not_ascii);
        bits |= std::uint64_t{look} << (k - from);
      }
    } else {
      for (std::size_t k = from; k < to; ++k)
        bits |= std::uint64_t{(side_.name_mask(k) & q_.mask) == q_.mask} << (k - from);
    }
    return bits;
  }

  void mask_bits(std::size_t a, std::size_t b, std::uint64_t& names, std::uint64_t& paths) const {
    names = paths = 0;
    for (std::size_t k = a; k < b; ++k) {
      const bool name_ok = (side_.name_mask(k) & q_.mask) == q_.mask;
      const bool path_ok = (side_.path_mask(k) & q_.mask) == q_.mask;
      const bool fresh_ok = (side_.fresh_mask(k) & q_.fresh_mask) == q_.fresh_mask;
      names |= std::uint64_t{name_ok} << (k - a);
      const bool path_wanted = path_ok & fresh_ok;
      paths |= std::uint64_t{path_wanted} << (k - a);
    }
  }

  // Works out the bits of the block at a ahead of time and fetches the path ends they will
  // probably read.
  void fetch(std::size_t a) {
    const std::size_t n = side_.size();
    if (a >= n) return;
    const std::size_t s = (a / 64) % kBlocksAhead;
    ahead_from_[s] = a;
    mask_bits(a, std::min(n, a + 64), ahead_names_[s], ahead_paths_[s]);
    for (std::uint64_t b = ahead_names_[s] | ahead_paths_[s]; b != 0; b &= b - 1)
      prefetch_path_end(index_, a + static_cast<std::size_t>(__builtin_ctzll(b)));
  }

  static constexpr std::size_t kBlocksAhead = 2;

  const Index& index_;
  const SearchIndex& side_;
  const Query& q_;
  const Matcher& matcher_;
  std::size_t ahead_from_[kBlocksAhead];
  std::uint64_t ahead_names_[kBlocksAhead] = {};
  std::uint64_t ahead_paths_[kBlocksAhead] = {};
  bool fetched_ = false;
};

// One bit per entry of the index.
using EntryBits = std::vector<std::uint64_t>;

void set_bit(EntryBits& bits, std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }

// Stage 3, the main pass: the entries the pre-filter lets through, in index order, each scored
// only as far as it can still beat the cut. Paths whose name cannot match and that can only
// match scattered are left to stage 4: they are the ones neither `looked_at` nor scored here,
// and those in `deferred`.
template <class Matcher>
class MainPass {
 public:
  MainPass(const Index& index, const SearchIndex& side, const Query& q, const Matcher& matcher,
           Selection& selection)
      : side_(side),
        index_(index),
        q_(q),
        matcher_(matcher),
        selection_(selection),
        filter_(index, side, q, matcher),
        path_substrings_(side, matcher, q),
        looked_at_((side.size() + 63) / 64, 0) {}

  void run() {
    const std::size_t n = index_.size();
    const std::int64_t text_cap = q_.bounds.text();
    std::size_t block_from = 0;
    std::size_t block_to = 0;
    std::uint64_t look = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Once the threshold reaches the best score any entry could get, later entries (which
      // would lose ties anyway) cannot enter.
      if (selection_.full() && selection_.threshold() >= q_.bounds.hit()) break;
      if (i >= block_to) {
        block_from = i;
        block_to = std::min(n, i + 64);
        look = filter_.candidates(block_from, block_to, selection_.cut());
      }
      // Skip to the next entry that needs a look. While paths count, an entry whose path
      // search left something to carry over (an occurrence in the part its neighbour shares,
      // say) is looked at after it all the same: the path state of skipped entries must
      // follow from their masks alone.
      const std::uint64_t rest = look >> (i - block_from);
      const std::int64_t cut = selection_.cut();
      if (cut >= text_cap || i == 0 || path_substrings_.settled_at(i - 1, path_reach(cut))) {
        const std::size_t skip =
            rest == 0 ? block_to - i : static_cast<std::size_t>(__builtin_ctzll(rest));
        if (skip > 0) {
          i += skip;
          if (cut < text_cap) path_substrings_.absent_through(i - 1);
          if (rest == 0) {
            --i;  // the loop's increment moves on to the next block
            continue;
          }
        }
      }
      set_bit(looked_at_, i);
      look_at(i);
    }
  }

  EntryBits& deferred() { return deferred_; }
  const EntryBits& looked_at() const { return looked_at_; }

 private:
  // The starts below which path searches still look for an occurrence: once subsequence
  // matches cannot reach the cut, only early ones, and fewer as the cut grows.
  std::size_t path_reach(std::int64_t cut) const {
    if (q_.bounds.weighted_subsequence() > cut) return PathSubstrings<Matcher>::kEverywhere;
    return q_.bounds.path_reach(cut);
  }

  // Leftmost occurrence of the query lying wholly within text (a view into the index).
  std::size_t find_within(std::string_view text) const {
    const std::size_t j = q_.length;
    return text.size() < j ? kNotFound : matcher_.find(text.data(), 0, text.size() - j);
  }

  void look_at(std::size_t i) {
    const std::int64_t cut = selection_.cut();
    const ScoreBounds& bounds = q_.bounds;
    if (q_.ascii && (side_.name_mask(i) & q_.mask) != q_.mask) {
      // The name cannot match (the masks are all ones for texts that are not ASCII). Then the
      // path decides alone, which it cannot once the cut reaches what a path can score, nor
      // when it lacks a query character itself.
      if (cut >= bounds.text()) return;
      if ((side_.path_mask(i) & q_.mask) != q_.mask) {
        path_substrings_.absent(i);
        return;
      }
      // Without a substring, the path scores at most the subsequence bound.
      if (bounds.subsequence() <= cut && path_substrings_.absent_by_masks(i)) return;
    } else if (q_.use_heads && bounds.weighted_subsequence() <= cut && cut >= bounds.text()) {
      // Only the name can still win, and only with a substring near its start: when that
      // window lies within the head, the head decides without reading the entry.
      const std::string_view head = side_.name_head(i);
      const std::size_t window = bounds.name_window(cut);
      if (head[0] != '\xFF' && window <= SearchIndex::kHeadSize) {
        const std::size_t at = find_within(head.substr(0, window));
        if (at != kNotFound) {
          const std::int32_t on_name = ascii_substring_score(head, at, q_.length);
          if (kNameWeight * std::int64_t{on_name} > cut) selection_.offer(hit_score(on_name, 0), i);
        }
        return;
      }
    }
    const IndexEntryView e = index_[i];
    const bool name_in_path = e.name.data() + e.name.size() == e.path.data() + e.path.size();
    std::optional<std::int32_t> on_path;
    std::optional<std::int32_t> on_name;
    if (e.ascii && name_in_path) {
      // A prepared query with a character beyond ASCII never occurs in an ASCII text, and a
      // text lacking one of the query's characters cannot match it.
      if (!q_.ascii || (side_.path_mask(i) & q_.mask) != q_.mask) return;
      const bool name_may_match = (side_.name_mask(i) & q_.mask) == q_.mask;
      if (cut >= bounds.text()) {
        if (name_may_match) score_name_alone(i, e.name, cut);
        return;
      }
      if (bounds.weighted_subsequence() <= cut) {
        score_early_substrings(i, e, name_may_match, cut);
        return;
      }
      if (!score_plain(i, e, name_may_match, cut, on_name, on_path)) return;
    } else if (e.ascii) {
      if (!q_.ascii) return;
      on_path = ascii_score(e.path, q_.bytes, nullptr);
      on_name = ascii_score(e.name, q_.bytes, nullptr);
    } else {
      on_path = general_score(e.path, q_.code_points, scratch_, nullptr);
      // The name ends the path, so it cannot match where the path does not.
      if (!on_path && name_in_path) return;
      on_name = general_score(e.name, q_.code_points, scratch_, nullptr);
    }
    const std::int32_t o = on_name.value_or(0);
    const std::int32_t t = on_path.value_or(0);
    if (o == 0 && t == 0) return;
    selection_.offer(hit_score(o, t), i);
  }

  // The path alone can no longer win, so only a name scoring above the cut once weighted can;
  // the hit's score is then the weighted name's. A substring must start early in the name for
  // that (each character of distance costs kNameWeight × kStartPenalty), so look for one there
  // only; failing that, only a subsequence match could still do it.
  void score_name_alone(std::size_t i, std::string_view name, std::int64_t cut) {
    const std::size_t window = q_.bounds.name_window(cut);
    const std::size_t at = find_within(name.substr(0, std::min(window, name.size())));
    std::optional<std::int32_t> on_name;
    if (at != kNotFound) {
      on_name = ascii_substring_score(name, at, q_.length);
    } else if (q_.bounds.weighted_subsequence() > cut) {
      on_name = ascii_score_padded(name, q_.bytes);
    } else {
      return;
    }
    if (on_name && kNameWeight * std::int64_t{*on_name} > cut)
      selection_.offer(hit_score(*on_name, 0), i);
  }

  // Subsequence matches can no longer reach the cut, on the name (weighted) or on the path, so
  // only a substring can; and only one that starts early enough: each character of distance
  // costs kStartPenalty on the path and kNameWeight times that on the name. The leftmost
  // occurrence inside such a window is the leftmost one of the whole text, so its score is
  // exact; a text without one there scores at most the cut.
  void score_early_substrings(std::size_t i, const IndexEntryView& e, bool name_may_match,
                              std::int64_t cut) {
    const std::size_t j = q_.length;
    std::optional<std::int32_t> on_path_early;
    std::optional<std::int32_t> on_name_early;
    const std::size_t reach = q_.bounds.path_reach(cut);
    if (reach > 0) {
      const std::size_t at = path_substrings_.find(i, e.path, reach - 1);
      if (at != kNotFound) on_path_early = ascii_substring_score(e.path, at, j);
    }
    const std::size_t window = q_.bounds.name_window(cut);
    if (name_may_match && window > 0) {
      if (q_.use_heads && window <= SearchIndex::kHeadSize) {
        const std::string_view head = side_.name_head(i);
        const std::size_t at = find_within(head.substr(0, window));
        if (at != kNotFound) on_name_early = ascii_substring_score(head, at, j);
      } else {
        const std::size_t at = find_within(e.name.substr(0, std::min(window, e.name.size())));
        if (at != kNotFound) on_name_early = ascii_substring_score(e.name, at, j);
      }
    }
    // Where one side was not found its true score is at most the cut, so when the other side
    // is above the cut the hit's score is that side's alone.
    std::int32_t score;
    if (on_path_early && on_name_early) {
      score = hit_score(*on_name_early, *on_path_early);
    } else if (on_name_early) {
      score = hit_score(*on_name_early, 0);
    } else if (on_path_early) {
      score = *on_path_early;
    } else {
      return;
    }
    if (score > cut) selection_.offer(score, i);
  }

  // Any match may still count. Returns false when the entry is decided here (dropped, offered
  // or deferred), otherwise sets the scores the caller combines.
  bool score_plain(std::size_t i, const IndexEntryView& e, bool name_may_match, std::int64_t cut,
                   std::optional<std::int32_t>& on_name, std::optional<std::int32_t>& on_path) {
    const std::size_t j = q_.length;
    const std::int64_t subsequence_cap = q_.bounds.subsequence();
    const std::size_t name_start = e.path.size() - e.name.size();
    const std::size_t at = path_substrings_.find(i, e.path, kNotFound);
    if (at == kNotFound) {
      // No substring in the path, hence none in the name that ends it: both can only match
      // as subsequences, the path for at most the subsequence bound.
      if (q_.bounds.weighted_subsequence() <= cut) return false;
      if (name_may_match) on_name = ascii_subsequence_score_padded(e.name, q_.bytes);
      if (on_name) {
        // The path matches too (the name ends it), but only its score can change the result.
        const std::int64_t weighted = kNameWeight * std::int64_t{*on_name};
        if (std::max(weighted, subsequence_cap) <= cut) return false;
        if (weighted >= subsequence_cap) {
          selection_.offer(hit_score(*on_name, 0), i);
          return false;
        }
      } else if (subsequence_cap <= cut) {
        return false;
      }
      // Both scores stay below the subsequence bound, which later entries usually push the
      // cut past: the path's scattered match is scored after the pass, if still needed.
      if (deferred_.empty()) deferred_.assign((index_.size() + 63) / 64, 0);
      set_bit(deferred_, i);
      return false;
    }
    on_path = ascii_substring_score(e.path, at, j);
    const std::size_t in_name =
        at >= name_start
            ? at
            : (name_may_match ? ascii_find_padded(e.path, name_start, q_.bytes) : kNotFound);
    if (in_name != kNotFound) {
      on_name = ascii_substring_score(e.name, in_name - name_start, j);
    } else if (name_may_match) {
      on_name = ascii_subsequence_score_padded(e.name, q_.bytes);
    }
    return true;
  }

  const SearchIndex& side_;
  const Index& index_;
  const Query& q_;
  const Matcher& matcher_;
  Selection& selection_;
  BlockFilter<Matcher> filter_;
  PathSubstrings<Matcher> path_substrings_;
  Scratch scratch_;
  // One bit per entry whose path has no substring and whose path score alone could still
  // enter the selection when it was reached; allocated at the first such entry.
  EntryBits deferred_;
  // One bit per entry looked at; those skipped without one either cannot match or match on
  // the path alone, scattered.
  EntryBits looked_at_;
};

// Stage 4, the deferred pass. The deferred entries can score at most the subsequence bound,
// and so can the entries the main pass skipped whose path can match (it then holds no
// substring, and the name cannot match). The selection orders by score and then index
// position, whatever order the entries are offered in, so offering them last changes nothing;
// the pass stops once they cannot beat the cut. An entry offered now may come before the worst
// kept one in the index, so it enters on an equal score too: hence `<` against the threshold.
void score_scattered_paths(const Index& index, const SearchIndex& side, const Query& q,
                           Selection& selection, EntryBits& deferred, const EntryBits& looked_at) {
  const std::size_t n = index.size();
  const std::int64_t cap = q.bounds.subsequence();
  if (!deferred.empty() || q.ascii) deferred.resize((n + 63) / 64, 0);
  auto scattered = [&](std::size_t w) {
    std::uint64_t skipped_paths = 0;
    if (q.ascii) {
      const std::size_t from = w * 64;
      for (std::size_t k = from; k < from + 64 && k < n; ++k) {
        const bool path_ok = (side.path_mask(k) & q.mask) == q.mask;
        const bool name_ok = (side.name_mask(k) & q.mask) == q.mask;
        const bool path_only = path_ok & !name_ok;
        skipped_paths |= std::uint64_t{path_only} << (k - from);
      }
      skipped_paths &= ~looked_at[w];
    }
    return deferred[w] | skipped_paths;
  };
  auto cannot_enter = [&] {
    return (selection.full() && cap < selection.threshold()) || cap <= selection.floor();
  };
  PathSubsequences path_subsequences(side, q.bytes);
  // The entries of the next 64 are fetched while these are scored: where their paths differ
  // from their neighbours is where the match is resumed.
  std::uint64_t coming = deferred.empty() ? 0 : scattered(0);
  for (std::size_t w = 0; w < deferred.size(); ++w) {
    if (cannot_enter()) break;
    const std::uint64_t now = coming;
    coming = w + 1 < deferred.size() ? scattered(w + 1) : 0;
    for (std::uint64_t b = coming; b != 0; b &= b - 1) {
      const std::size_t k = (w + 1) * 64 + static_cast<std::size_t>(__builtin_ctzll(b));
      __builtin_prefetch(index.path(k).data() + side.shared_prefix(k));
      prefetch_path_end(index, k);
    }
    for (std::uint64_t bits = now; bits != 0; bits &= bits - 1) {
      if (cannot_enter()) break;
      const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      const IndexEntryView e = index[i];
      const std::optional<std::int32_t> t = path_subsequences.score(i, e.path);
      if (!t) continue;  // then the name did not match either
      const std::int32_t o = (side.name_mask(i) & q.mask) == q.mask
                                 ? ascii_subsequence_score_padded(e.name, q.bytes).value_or(0)
                                 : 0;
      if (o == 0 && *t == 0) continue;
      selection.offer(hit_score(o, *t), i);
    }
  }
}

// The hits of the ranked entries, with the positions of the name matches.
std::vector<SearchHit> make_hits(const Index& index, const Query& q,
                                 const std::vector<Ranked>& ranked) {
  std::vector<SearchHit> out;
  out.reserve(ranked.size());
  Scratch scratch;
  for (const Ranked& r : ranked) {
    const IndexEntryView e = index[r.ordinal];
    SearchHit hit{std::string(e.path), std::string(e.name), {}, r.score};
    const bool matched =
        e.ascii ? ascii_score(e.name, q.bytes, &hit.positions).has_value()
                : general_score(e.name, q.code_points, scratch, &hit.positions).has_value();
    if (!matched) hit.positions.clear();
    out.push_back(std::move(hit));
  }
  return out;
}

template <class Matcher>
std::vector<SearchHit> run_search(const Index& index, const SearchIndex& side,
                                  std::string_view text, std::size_t limit) {
  const std::size_t n = index.size();
  const Query q(text);
  std::vector<SearchHit> out;
  if (limit == 0 || n == 0) return out;
  if (q.length == 0) {
    // Every entry matches with the same score on name and path, so the ranking is the index
    // order.
    const std::int32_t score = hit_score(kEmptyQueryScore, kEmptyQueryScore);
    for (std::size_t i = 0; i < n && i < limit; ++i) {
      const IndexEntryView e = index[i];
      out.push_back(SearchHit{std::string(e.path), std::string(e.name), {}, score});
    }
    return out;
  }
  // Searches for the query in ASCII texts; used only when the query is ASCII itself.
  const Matcher matcher(q.ascii ? std::string_view(q.bytes) : std::string_view("?"));
  Selection selection(limit, n);
  if (q.ascii && !selection.keeps_all() && q.length >= 2)
    if (const auto floor = sampled_floor(index, side, q, matcher, limit))
      selection.set_floor(*floor);
  MainPass<Matcher> pass(index, side, q, matcher, selection);
  pass.run();
  score_scattered_paths(index, side, q, selection, pass.deferred(), pass.looked_at());
  return make_hits(index, q, selection.take_ranked());
}

// The shared prefix of two texts, 16 bytes at a time; 16 bytes past the end of each are read.
std::size_t vector_shared_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min({a.size(), b.size(), SearchIndex::kMaxSharedPrefix});
  for (std::size_t i = 0; i < n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (same != 0xFFFF) return std::min(n, i + static_cast<std::size_t>(__builtin_ctz(~same)));
  }
  return n;
}

}  // namespace

std::size_t shared_prefix_length(std::string_view a, std::string_view b) {
  return vector_shared_prefix(a, b);
}

std::size_t shared_prefix_length_plain(std::string_view a, std::string_view b) {
  const std::size_t n = std::min({a.size(), b.size(), SearchIndex::kMaxSharedPrefix});
  std::size_t k = 0;
  while (k < n && a[k] == b[k]) ++k;
  return k;
}

void SearchIndex::update(const Index& index, std::size_t changed_from) {
  const std::size_t n = index.size();
  path_masks_.resize(n);
  name_masks_.resize(n);
  name_heads_.resize(n);
  shared_prefixes_.resize(n);
  fresh_masks_.resize(n);
  // Files of one folder follow each other, so the mask of the folder part is reused while it
  // stays the same, also from one call to the next while entries are appended.
  bool folder_known = folder_.entry + 1 == changed_from && changed_from > 0;
  for (std::size_t i = changed_from; i < n; ++i) {
    const IndexEntryView e = index[i];
    const std::size_t shared = i == 0 ? 0 : vector_shared_prefix(e.path, index.path(i - 1));
    shared_prefixes_[i] = static_cast<std::uint16_t>(shared);
    NameHead& head = name_heads_[i];
    if (!e.ascii) {
      path_masks_[i] = name_masks_[i] = fresh_masks_[i] = ~std::uint64_t{0};
      std::memset(head.bytes, 0xFF, kHeadSize);
      folder_known = false;
      continue;
    }
    // The folder part ends where a name that ends its path starts; other paths are summarised
    // whole.
    const bool plain = index.plain(i);
    const std::size_t tail_start = plain ? e.path.size() - e.name.size() : 0;
    if (!folder_known || tail_start != folder_.length || shared < folder_.length) {
      folder_.length = tail_start;
      folder_.mask = ascii_char_mask(e.path.substr(0, tail_start));
      folder_known = true;
    }
    folder_.entry = i;
    const std::uint64_t tail_mask = ascii_char_mask(e.path.substr(tail_start));
    path_masks_[i] = folder_.mask | tail_mask;
    name_masks_[i] = plain ? tail_mask : ascii_char_mask(e.name);
    const std::size_t fresh = shared > kFreshReach ? shared - kFreshReach : 0;
    fresh_masks_[i] = fresh >= tail_start
                          ? ascii_char_mask(e.path.substr(fresh))
                          : ascii_char_mask(e.path.substr(fresh, tail_start - fresh)) | tail_mask;
    std::memset(head.bytes, 0, kHeadSize);
    std::memcpy(head.bytes, e.name.data(), std::min(e.name.size(), kHeadSize));
  }
}

std::vector<SearchHit> search(const Index& index, const SearchIndex& side, std::string_view query,
                              std::size_t limit) {
  return run_search<VectorMatcher>(index, side, query, limit);
}

std::vector<SearchHit> search_plain(const Index& index, const SearchIndex& side,
                                    std::string_view query, std::size_t limit) {
  return run_search<PlainMatcher>(index, side, query, limit);
}

}  // namespace ff
