// The request loop's search, in four stages over the index and the side data kept beside it:
//   1. the sampled floor: the names of a sample of the entries give a lower bound for the
//      limit-th best hit before the pass starts;
//   2. the block pre-filter: for 64 entries at a time, from the side data and the folders'
//      paths, the ones that need a look under the current cut;
//   3. the main pass: those entries in index order, each scored only as far as it can still
//      matter;
//   4. the deferred pass: paths that can only match scattered, scored last if they still can
//      enter the selection.
// Every shortcut rests on one rule: an entry whose best possible score is at most the cut
// cannot be part of the result (see Selection); the bounds come from score_model.hpp.
//
// A path is its folder's path followed by the file's tail. How the query meets a folder's path
// (an occurrence, the query's start at its end, the greedy subsequence through it) is worked
// out once per folder, so a file's path is decided from its folder and its tail alone.
//
// The vector routines have plain twins, and search_plain runs the same stages with those.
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
    // An occurrence can start in a folder's path and end in a tail only where the folder's
    // path ends, at a '/', and the tail holds the rest: after k characters of the query that
    // end in '/', k < length. The longest such start lies leftmost.
    for (std::size_t k = bytes.empty() ? 0 : bytes.size() - 1; k > 0; --k)
      if (bytes[k - 1] == '/') span_lengths.push_back(k);
    // Folders are summarised per query only when their span starts fit one bit each.
    by_folder = ascii && span_lengths.size() <= 64;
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
  std::uint64_t mask = 0;                 // the characters of bytes
  std::vector<std::size_t> span_lengths;  // longest first
  // Paths are decided per folder and tail; otherwise every path is scored whole.
  bool by_folder;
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
      if ((side.name_mask(i) & q.mask) != q.mask || !index.ascii(i)) continue;
      const std::string_view name = index.name(i);
      const std::size_t at =
          name.size() < j ? kNotFound : matcher.find(name.data(), 0, name.size() - j);
      std::int32_t v;
      if (at != kNotFound) {
        v = hit_score(ascii_substring_score(name, at, j), 0);
      } else if (best.size() < limit || q.bounds.weighted_subsequence() > best.front()) {
        // A name that matches only as a subsequence bounds its hit from below all the same;
        // worth scoring while such a bound can still raise the floor.
        const std::optional<std::int32_t> on_name = ascii_subsequence_score_padded(name, q.bytes);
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

// How the query meets the path of one folder, worked out from its parent's, whose path starts
// the folder's. Kept in the search's scratch space from one query to the next; the fields
// belong to the query whose epoch they carry.
struct FolderState {
  std::uint32_t epoch = 0;           // of the fields up to `spans`
  std::uint32_t sequence_epoch = 0;  // of `sequence`
  // The path is not ASCII: its files are scored whole.
  bool general = false;
  std::size_t occurrence = kNotFound;  // leftmost start of the query in the path
  std::int32_t occurrence_score = 0;   // the substring score of a path matching there
  // Where the query holds none: bit b set when the path ends with the query's first
  // span_lengths[b] characters, so that a tail holding the rest completes an occurrence.
  std::uint64_t spans = 0;
  SubsequenceState sequence;  // the greedy subsequence match through the path
};

}  // namespace

struct SearchIndex::Scratch {
  std::vector<FolderState> folders;  // by folder id
  std::uint32_t epoch = 0;           // of the last query
};

namespace {

// The states of the folders a query needs, each worked out once, parents first; the
// subsequence part only for folders whose files' paths are scored scattered.
template <class Matcher>
class FolderStates {
 public:
  FolderStates(const Index& index, const SearchIndex& side, const Query& q, const Matcher& matcher)
      : index_(index), side_(side), q_(q), matcher_(matcher), states_(side.scratch().folders) {
    if (states_.size() < index.folder_count()) states_.resize(index.folder_count());
    std::uint32_t& epoch = side.scratch().epoch;
    if (++epoch == 0) {
      for (FolderState& s : states_) s.epoch = s.sequence_epoch = 0;
      epoch = 1;
    }
    epoch_ = epoch;
  }

  const FolderState& get(Index::Folder f) {
    if (states_[f].epoch != epoch_) compute(f);
    return states_[f];
  }

  // The greedy subsequence match through folder f's path.
  const SubsequenceState& sequence(Index::Folder f) {
    if (states_[f].sequence_epoch != epoch_) compute_sequence(f);
    return states_[f].sequence;
  }

 private:
  // Folder f and those above it not yet known, from the top down.
  template <class Known>
  void chain_to(Index::Folder f, Known known) {
    chain_.clear();
    for (Index::Folder a = f; !known(a); a = index_.parent(a)) {
      chain_.push_back(a);
      if (a == Index::kRoot) break;
    }
    std::reverse(chain_.begin(), chain_.end());
  }

  void compute(Index::Folder f) {
    chain_to(f, [this](Index::Folder a) { return states_[a].epoch == epoch_; });
    for (const Index::Folder a : chain_) {
      FolderState& s = states_[a];
      s.epoch = epoch_;
      if (a == Index::kRoot) {
        s.general = false;
        s.occurrence = kNotFound;
        s.spans = 0;
        continue;
      }
      const FolderState& parent = states_[index_.parent(a)];
      s.general = parent.general || !index_.folder_ascii(a);
      s.occurrence = parent.occurrence;
      s.occurrence_score = parent.occurrence_score;
      s.spans = 0;
      if (!s.general) extend(a, s);
    }
  }

  // Carries the parent's occurrence over the part of folder a's path past the parent's, and
  // finds where the query's start ends the path.
  void extend(Index::Folder a, FolderState& s) const {
    const std::string_view path = index_.folder_path(a);
    const std::size_t j = q_.length;
    const std::size_t from = index_.folder_path(index_.parent(a)).size();
    // Starts that lie wholly within the parent's path hold no occurrence.
    if (s.occurrence == kNotFound && path.size() >= j &&
        (side_.folder_mask(a) & q_.mask) == q_.mask) {
      const std::size_t at =
          matcher_.find(path.data(), from >= j ? from - j + 1 : 0, path.size() - j);
      if (at != kNotFound) {
        s.occurrence = at;
        s.occurrence_score = ascii_substring_score(path, at, j);
      }
    }
    if (s.occurrence != kNotFound) return;
    for (std::size_t b = 0; b < q_.span_lengths.size(); ++b) {
      const std::size_t k = q_.span_lengths[b];
      if (k <= path.size() && same_folded(path.data() + path.size() - k, q_.bytes.substr(0, k)))
        s.spans |= std::uint64_t{1} << b;
    }
  }

  void compute_sequence(Index::Folder f) {
    chain_to(f, [this](Index::Folder a) { return states_[a].sequence_epoch == epoch_; });
    for (const Index::Folder a : chain_) {
      FolderState& s = states_[a];
      s.sequence_epoch = epoch_;
      if (a == Index::kRoot) {
        s.sequence = {};
        continue;
      }
      s.sequence = states_[index_.parent(a)].sequence;
      // The parent's match stopped for want of its next character before the end of the
      // parent's path.
      if (s.sequence.matched < q_.length) {
        const std::size_t from = index_.folder_path(index_.parent(a)).size();
        const std::size_t resume = s.sequence.matched == 0 ? 0 : s.sequence.last + 1;
        ascii_subsequence_continue(index_.folder_path(a), std::max(resume, from), 0, '\0', q_.bytes,
                                   s.sequence);
      }
    }
  }

  const Index& index_;
  const SearchIndex& side_;
  const Query& q_;
  const Matcher& matcher_;
  std::vector<FolderState>& states_;
  std::uint32_t epoch_;
  std::vector<Index::Folder> chain_;
};

// The leftmost occurrence of the query in a file's path.
struct PathOccurrence {
  std::size_t start = kNotFound;  // in the path
  std::int32_t score = 0;
  std::size_t in_tail = kNotFound;  // its start in the tail, when it lies there
};

// The leftmost occurrence of the query at or before max_start in the path of plain file i,
// whose folder has state s. An occurrence wholly within the tail is looked for only when
// `tail_may_hold` one.
template <class Matcher>
PathOccurrence find_in_path(const Index& index, const Query& q, const Matcher& matcher,
                            std::size_t i, const FolderState& s, std::size_t max_start,
                            bool tail_may_hold) {
  PathOccurrence o;
  if (s.occurrence != kNotFound) {
    if (s.occurrence <= max_start) {
      o.start = s.occurrence;
      o.score = s.occurrence_score;
    }
    return o;
  }
  const std::size_t j = q.length;
  const std::string_view folder = index.folder_path(index.folder(i));
  const std::string_view tail = index.tail(i);
  for (std::uint64_t spans = s.spans; spans != 0; spans &= spans - 1) {
    const std::size_t k = q.span_lengths[static_cast<std::size_t>(__builtin_ctzll(spans))];
    const std::size_t start = folder.size() - k;
    if (start > max_start) break;  // later spans start further right
    if (tail.size() >= j - k && same_folded(tail.data(), std::string_view(q.bytes).substr(k))) {
      o.start = start;
      o.score = ascii_substring_score(folder, start, j);
      return o;
    }
  }
  if (!tail_may_hold || folder.size() > max_start || tail.size() < j) return o;
  const std::size_t last = std::min(tail.size() - j, max_start - folder.size());
  const std::size_t at = matcher.find(tail.data(), 0, last);
  if (at == kNotFound) return o;
  // The folder's path ends in '/', a separator.
  const std::int32_t bonus = at > 0           ? ascii_bonus_after(tail[at - 1], tail[at])
                             : folder.empty() ? kTextStartBonus
                                              : kAfterSeparatorBonus;
  o.start = folder.size() + at;
  o.score = substring_score(bonus, j, o.start);
  o.in_tail = at;
  return o;
}

// The greedy subsequence score of plain file i's path, whose folder's match is `through`.
std::optional<std::int32_t> path_subsequence(const Index& index, const Query& q, std::size_t i,
                                             const SubsequenceState& through) {
  SubsequenceState sequence = through;
  if (sequence.matched == q.length) return static_cast<std::int32_t>(sequence.sum);
  const std::size_t offset = index.folder_path(index.folder(i)).size();
  return ascii_subsequence_continue(index.tail(i), 0, offset, '/', q.bytes, sequence);
}

// Stage 2, the block pre-filter: the entries of a block of up to 64 that need a look under
// the current cut, as bits, a superset of those the main pass would not skip at once. Masks
// decide most entries without branching per entry, since whether an entry is skipped is as
// good as random. The cut only grows, so bits found under an earlier cut stay a superset.
template <class Matcher>
class BlockFilter {
 public:
  BlockFilter(const Index& index, const SearchIndex& side, const Query& q, const Matcher& matcher,
              FolderStates<Matcher>& folders)
      : index_(index), side_(side), q_(q), matcher_(matcher), folders_(folders) {}

  std::uint64_t candidates(std::size_t from, std::size_t to, std::int64_t cut) {
    const std::uint64_t all = ~std::uint64_t{0} >> (64 - (to - from));
    if (!q_.by_folder) return all;
    if (cut >= q_.bounds.text()) return name_candidates(from, to, cut);
    // Paths count, but those whose name cannot match only here when they hold a substring:
    // a scattered match is scored after the pass. A path holds one only when its folder's
    // path does, or ends with the query's start (or the name, which holds it itself).
    std::uint64_t names = 0;
    std::uint64_t paths = 0;
    for (std::size_t k = from; k < to; ++k) {
      const bool name_ok = (side_.name_mask(k) & q_.mask) == q_.mask;
      const bool path_ok = (side_.path_mask(k) & q_.mask) == q_.mask;
      const bool path_only = path_ok & !name_ok;
      names |= std::uint64_t{name_ok} << (k - from);
      paths |= std::uint64_t{path_only} << (k - from);
    }
    for (std::uint64_t rest = paths; rest != 0; rest &= rest - 1) {
      const auto b = static_cast<std::size_t>(__builtin_ctzll(rest));
      const FolderState& s = folders_.get(index_.folder(from + b));
      if (s.occurrence == kNotFound && s.spans == 0 && !s.general)
        paths &= ~(std::uint64_t{1} << b);
    }
    return names | paths;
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

  const Index& index_;
  const SearchIndex& side_;
  const Query& q_;
  const Matcher& matcher_;
  FolderStates<Matcher>& folders_;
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
           FolderStates<Matcher>& folders, Selection& selection)
      : side_(side),
        index_(index),
        q_(q),
        matcher_(matcher),
        folders_(folders),
        selection_(selection),
        filter_(index, side, q, matcher, folders),
        looked_at_((index.size() + 63) / 64, 0) {}

  void run() {
    const std::size_t n = index_.size();
    for (std::size_t from = 0; from < n; from += 64) {
      // Once the threshold reaches the best score any entry could get, later entries (which
      // would lose ties anyway) cannot enter.
      if (selection_.full() && selection_.threshold() >= q_.bounds.hit()) break;
      const std::size_t to = std::min(n, from + 64);
      const std::uint64_t look = filter_.candidates(from, to, selection_.cut());
      looked_at_[from / 64] = look;
      for (std::uint64_t rest = look; rest != 0; rest &= rest - 1) {
        if (selection_.full() && selection_.threshold() >= q_.bounds.hit()) break;
        look_at(from + static_cast<std::size_t>(__builtin_ctzll(rest)));
      }
    }
  }

  EntryBits& deferred() { return deferred_; }
  const EntryBits& looked_at() const { return looked_at_; }

 private:
  // Leftmost occurrence of the query lying wholly within text (a view into the index).
  std::size_t find_within(std::string_view text) const {
    const std::size_t j = q_.length;
    return text.size() < j ? kNotFound : matcher_.find(text.data(), 0, text.size() - j);
  }

  void look_at(std::size_t i) {
    const std::int64_t cut = selection_.cut();
    const ScoreBounds& bounds = q_.bounds;
    if (q_.use_heads && bounds.weighted_subsequence() <= cut && cut >= bounds.text()) {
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
    if (q_.by_folder && index_.plain(i)) {
      const bool name_may_match = (side_.name_mask(i) & q_.mask) == q_.mask;
      if (cut >= bounds.text()) {
        if (name_may_match) score_name_alone(i, cut);
        return;
      }
      const FolderState& s = folders_.get(index_.folder(i));
      if (bounds.weighted_subsequence() <= cut) {
        score_early_substrings(i, s, name_may_match, cut);
      } else {
        score_plain(i, s, name_may_match, cut);
      }
      return;
    }
    score_whole(i);
  }

  // The path alone can no longer win, so only a name scoring above the cut once weighted can;
  // the hit's score is then the weighted name's. A substring must start early in the name for
  // that (each character of distance costs kNameWeight × kStartPenalty), so look for one there
  // only; failing that, only a subsequence match could still do it.
  void score_name_alone(std::size_t i, std::int64_t cut) {
    const std::string_view name = index_.name(i);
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
  void score_early_substrings(std::size_t i, const FolderState& s, bool name_may_match,
                              std::int64_t cut) {
    const std::size_t j = q_.length;
    std::optional<std::int32_t> on_path_early;
    std::optional<std::int32_t> on_name_early;
    const std::size_t reach = q_.bounds.path_reach(cut);
    if (reach > 0) {
      const PathOccurrence o = find_in_path(index_, q_, matcher_, i, s, reach - 1, name_may_match);
      if (o.start != kNotFound) on_path_early = o.score;
    }
    const std::size_t window = q_.bounds.name_window(cut);
    if (name_may_match && window > 0) {
      if (q_.use_heads && window <= SearchIndex::kHeadSize) {
        const std::string_view head = side_.name_head(i);
        const std::size_t at = find_within(head.substr(0, window));
        if (at != kNotFound) on_name_early = ascii_substring_score(head, at, j);
      } else {
        const std::string_view name = index_.name(i);
        const std::size_t at = find_within(name.substr(0, std::min(window, name.size())));
        if (at != kNotFound) on_name_early = ascii_substring_score(name, at, j);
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

  // Any match may still count.
  void score_plain(std::size_t i, const FolderState& s, bool name_may_match, std::int64_t cut) {
    const std::size_t j = q_.length;
    const std::int64_t subsequence_cap = q_.bounds.subsequence();
    const std::string_view name = index_.name(i);
    const PathOccurrence o = find_in_path(index_, q_, matcher_, i, s, kNotFound, name_may_match);
    std::optional<std::int32_t> on_name;
    if (o.start == kNotFound) {
      // No substring in the path, hence none in the name that ends it: both can only match
      // as subsequences, the path for at most the subsequence bound.
      if (q_.bounds.weighted_subsequence() <= cut) return;
      if (name_may_match) on_name = ascii_subsequence_score_padded(name, q_.bytes);
      if (on_name) {
        // The path matches too (the name ends it), but only its score can change the result.
        const std::int64_t weighted = kNameWeight * std::int64_t{*on_name};
        if (std::max(weighted, subsequence_cap) <= cut) return;
        if (weighted >= subsequence_cap) {
          selection_.offer(hit_score(*on_name, 0), i);
          return;
        }
      } else if (subsequence_cap <= cut) {
        return;
      }
      // Both scores stay below the subsequence bound, which later entries usually push the
      // cut past: the path's scattered match is scored after the pass, if still needed.
      if (deferred_.empty()) deferred_.assign((index_.size() + 63) / 64, 0);
      set_bit(deferred_, i);
      return;
    }
    std::size_t in_name = o.in_tail;
    if (in_name == kNotFound && name_may_match) in_name = find_within(name);
    if (in_name != kNotFound) {
      on_name = ascii_substring_score(name, in_name, j);
    } else if (name_may_match) {
      on_name = ascii_subsequence_score_padded(name, q_.bytes);
    }
    const std::int32_t score = hit_score(on_name.value_or(0), o.score);
    if (on_name.value_or(0) == 0 && o.score == 0) return;
    selection_.offer(score, i);
  }

  // Entries the folder summaries do not cover (paths or names that are not ASCII, names apart
  // from their tails, unusual queries): path and name scored whole.
  void score_whole(std::size_t i) {
    const std::string_view name = index_.name(i);
    path_.assign(index_.folder_path(index_.folder(i)));
    path_.append(index_.tail(i));
    std::optional<std::int32_t> on_path;
    std::optional<std::int32_t> on_name;
    if (index_.ascii(i)) {
      // A prepared query with a character beyond ASCII never occurs in an ASCII text.
      if (!q_.ascii) return;
      on_path = ascii_score(path_, q_.bytes, nullptr);
      on_name = ascii_score(name, q_.bytes, nullptr);
    } else {
      on_path = general_score(path_, q_.code_points, scratch_, nullptr);
      // A name that ends the path cannot match where the path does not.
      if (!on_path && name.data() == index_.tail(i).data()) return;
      on_name = general_score(name, q_.code_points, scratch_, nullptr);
    }
    const std::int32_t o = on_name.value_or(0);
    const std::int32_t t = on_path.value_or(0);
    if (o == 0 && t == 0) return;
    selection_.offer(hit_score(o, t), i);
  }

  const SearchIndex& side_;
  const Index& index_;
  const Query& q_;
  const Matcher& matcher_;
  FolderStates<Matcher>& folders_;
  Selection& selection_;
  BlockFilter<Matcher> filter_;
  Scratch scratch_;
  std::string path_;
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
template <class Matcher>
void score_scattered_paths(const Index& index, const SearchIndex& side, const Query& q,
                           FolderStates<Matcher>& folders, Selection& selection,
                           EntryBits& deferred, const EntryBits& looked_at) {
  if (!q.by_folder) return;  // every entry was scored whole
  const std::size_t n = index.size();
  const std::int64_t cap = q.bounds.subsequence();
  deferred.resize((n + 63) / 64, 0);
  auto cannot_enter = [&] {
    return (selection.full() && cap < selection.threshold()) || cap <= selection.floor();
  };
  for (std::size_t w = 0; w < deferred.size(); ++w) {
    if (cannot_enter()) break;
    std::uint64_t skipped_paths = 0;
    const std::size_t from = w * 64;
    for (std::size_t k = from; k < from + 64 && k < n; ++k) {
      const bool path_ok = (side.path_mask(k) & q.mask) == q.mask;
      const bool name_ok = (side.name_mask(k) & q.mask) == q.mask;
      const bool path_only = path_ok & !name_ok;
      skipped_paths |= std::uint64_t{path_only} << (k - from);
    }
    for (std::uint64_t bits = deferred[w] | (skipped_paths & ~looked_at[w]); bits != 0;
         bits &= bits - 1) {
      if (cannot_enter()) break;
      const std::size_t i = from + static_cast<std::size_t>(__builtin_ctzll(bits));
      const std::optional<std::int32_t> t =
          path_subsequence(index, q, i, folders.sequence(index.folder(i)));
      if (!t) continue;  // then the name did not match either
      const std::int32_t o =
          (side.name_mask(i) & q.mask) == q.mask
              ? ascii_subsequence_score_padded(index.name(i), q.bytes).value_or(0)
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
    const std::string_view name = index.name(r.ordinal);
    SearchHit hit{index.path(r.ordinal), std::string(name), {}, r.score};
    const bool matched =
        index.ascii(r.ordinal)
            ? ascii_score(name, q.bytes, &hit.positions).has_value()
            : general_score(name, q.code_points, scratch, &hit.positions).has_value();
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
      out.push_back(SearchHit{index.path(i), std::string(index.name(i)), {}, score});
    }
    return out;
  }
  // Searches for the query in ASCII texts; used only when the query is ASCII itself.
  const Matcher matcher(q.ascii ? std::string_view(q.bytes) : std::string_view("?"));
  Selection selection(limit, n);
  if (q.ascii && !selection.keeps_all() && q.length >= 2)
    if (const auto floor = sampled_floor(index, side, q, matcher, limit))
      selection.set_floor(*floor);
  FolderStates<Matcher> folders(index, side, q, matcher);
  MainPass<Matcher> pass(index, side, q, matcher, folders, selection);
  pass.run();
  score_scattered_paths(index, side, q, folders, selection, pass.deferred(), pass.looked_at());
  return make_hits(index, q, selection.take_ranked());
}

}  // namespace

SearchIndex::SearchIndex() : scratch_(std::make_unique<Scratch>()) {}
SearchIndex::SearchIndex(const Index& index) : SearchIndex() { update(index, 0); }
SearchIndex::~SearchIndex() = default;
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;

void SearchIndex::summarise_folder(const Index& index, Index::Folder f) {
  if (folder_masks_.size() <= f) folder_masks_.resize(f + 1);
  folder_masks_[f] =
      index.folder_ascii(f) ? ascii_char_mask(index.folder_path(f)) : ~std::uint64_t{0};
}

void SearchIndex::summarise(const Index& index, std::size_t i, std::uint64_t& path_mask,
                            std::uint64_t& name_mask, NameHead& head) const {
  if (!index.ascii(i)) {
    path_mask = name_mask = ~std::uint64_t{0};
    std::memset(head.bytes, 0xFF, kHeadSize);
    return;
  }
  const std::string_view name = index.name(i);
  const std::uint64_t tail_mask = ascii_char_mask(index.tail(i));
  path_mask = folder_masks_[index.folder(i)] | tail_mask;
  // A name apart from its tail is scored whole: its mask lets it through every test.
  name_mask = index.plain(i) ? tail_mask : ~std::uint64_t{0};
  std::memset(head.bytes, 0, kHeadSize);
  std::memcpy(head.bytes, name.data(), std::min(name.size(), kHeadSize));
}

void SearchIndex::update(const Index& index, std::size_t changed_from) {
  for (std::size_t f = folder_masks_.size(); f < index.folder_count(); ++f)
    summarise_folder(index, static_cast<Index::Folder>(f));
  const std::size_t n = index.size();
  path_masks_.resize(n);
  name_masks_.resize(n);
  name_heads_.resize(n);
  for (std::size_t i = changed_from; i < n; ++i)
    summarise(index, i, path_masks_[i], name_masks_[i], name_heads_[i]);
}

void SearchIndex::apply(const Index& index, const Index::Edit& edit) {
  for (const Index::Folder f : edit.reused_folders) summarise_folder(index, f);
  for (std::size_t f = folder_masks_.size(); f < index.folder_count(); ++f)
    summarise_folder(index, static_cast<Index::Folder>(f));
  // The three arrays take the same edit; the new entries are summarised once, into all three.
  std::vector<std::uint64_t> path_masks(edit.inserted.size());
  std::vector<std::uint64_t> name_masks(edit.inserted.size());
  std::vector<NameHead> heads(edit.inserted.size());
  for (std::size_t k = 0; k < edit.inserted.size(); ++k)
    summarise(index, edit.inserted[k], path_masks[k], name_masks[k], heads[k]);
  edit_array(path_masks_, edit.removed, edit.inserted,
             [&](std::size_t, std::size_t k) { return path_masks[k]; });
  edit_array(name_masks_, edit.removed, edit.inserted,
             [&](std::size_t, std::size_t k) { return name_masks[k]; });
  edit_array(name_heads_, edit.removed, edit.inserted,
             [&](std::size_t, std::size_t k) { return heads[k]; });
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
