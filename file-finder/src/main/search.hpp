// The search the request loop runs: the same hits as rank_hits(collect_hits(index, query),
// limit), computed without scoring most entries. It keeps its own data beside the index, built
// from it, that lets it decide most entries without reading them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "main/mapped_array.hpp"
#include "main/ranking.hpp"
#include "main/scan.hpp"

namespace ff {

// Per-entry summaries of an index, in index order, which the search reads beside it.
class SearchIndex {
 public:
  SearchIndex() = default;
  explicit SearchIndex(const Index& index) { update(index, 0); }

  // Brings the summaries up to date with index after its entries from `changed_from` on are
  // new or have moved (see IndexObserver); the ones before stay as they are.
  void update(const Index& index, std::size_t changed_from);

  std::size_t size() const { return path_masks_.size(); }

  // Character masks (see ascii_char_mask) of an entry's path and name; all bits set for
  // entries that are not ASCII.
  std::uint64_t path_mask(std::size_t i) const { return path_masks_[i]; }
  std::uint64_t name_mask(std::size_t i) const { return name_masks_[i]; }

  // The first kHeadSize bytes of an ASCII entry's name, zero bytes past its end; for an entry
  // that is not ASCII, 0xFF bytes, which no ASCII name holds. Lets a search look at the start
  // of a name without touching the entry. 32 bytes past every head can be read.
  static constexpr std::size_t kHeadSize = 16;
  struct NameHead {
    char bytes[kHeadSize];
  };
  std::string_view name_head(std::size_t i) const { return {name_heads_[i].bytes, kHeadSize}; }

  // How many leading bytes entry i's path shares with entry i-1's path (0 for the first
  // entry), at most kMaxSharedPrefix. Files of one folder sit next to each other, so this is
  // usually most of the path.
  static constexpr std::size_t kMaxSharedPrefix = 0xFFFF;
  std::size_t shared_prefix(std::size_t i) const { return shared_prefixes_[i]; }

  // Character mask of the part of an ASCII entry's path that starts kFreshReach bytes before
  // the end of the prefix it shares with the previous entry; all bits set when not ASCII. Of
  // any text that occurs in the path but not inside that shared prefix, the last
  // kFreshReach + 1 bytes (all of a shorter one) lie within this part.
  static constexpr std::size_t kFreshReach = 7;
  std::uint64_t fresh_mask(std::size_t i) const { return fresh_masks_[i]; }

 private:
  // The folder part of the last ASCII entry summarised (up to its last '/'), kept while the
  // summaries are built.
  struct Folder {
    std::size_t entry = static_cast<std::size_t>(-1);
    std::size_t length = 0;
    std::uint64_t mask = 0;
  };
  Folder folder_;
  MappedArray<std::uint64_t> path_masks_;
  MappedArray<std::uint64_t> name_masks_;
  MappedArray<NameHead> name_heads_;
  MappedArray<std::uint16_t> shared_prefixes_;
  MappedArray<std::uint64_t> fresh_masks_;
};

// The hits of a query, best first, at most limit of them; side holds the summaries of index.
std::vector<SearchHit> search(const Index& index, const SearchIndex& side, std::string_view query,
                              std::size_t limit);

// The same search with the plain forms of its vector routines, for tests that compare them.
std::vector<SearchHit> search_plain(const Index& index, const SearchIndex& side,
                                    std::string_view query, std::size_t limit);

// The length of the prefix two texts of an index share, at most kMaxSharedPrefix, by the vector
// routine the side data is built with and by a plain loop.
std::size_t shared_prefix_length(std::string_view a, std::string_view b);
std::size_t shared_prefix_length_plain(std::string_view a, std::string_view b);

}  // namespace ff
