// The search the request loop runs: the same hits as rank_hits(collect_hits(index, query),
// limit), computed without scoring most entries. It keeps its own data beside the index, built
// from it, that lets it decide most entries without reading them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "main/mapped_array.hpp"
#include "main/ranking.hpp"
#include "main/scan.hpp"

namespace ff {

// Per-entry and per-folder summaries of an index, which the search reads beside it.
class SearchIndex {
 public:
  SearchIndex();
  explicit SearchIndex(const Index& index);
  ~SearchIndex();
  SearchIndex(SearchIndex&&) noexcept;
  SearchIndex& operator=(SearchIndex&&) noexcept;

  // Brings the summaries up to date with index after its entries from `changed_from` on are
  // new or have moved (see IndexObserver), and with any new folders.
  void update(const Index& index, std::size_t changed_from);

  // Brings the summaries up to date with an edit of index (see Index::apply).
  void apply(const Index& index, const Index::Edit& edit);

  std::size_t size() const { return path_masks_.size(); }

  // Character masks (see ascii_char_mask) of an entry's path and name; all bits set for
  // entries that are not ASCII.
  std::uint64_t path_mask(std::size_t i) const { return path_masks_[i]; }
  std::uint64_t name_mask(std::size_t i) const { return name_masks_[i]; }
  // The character mask of a folder's path; all bits set when it is not ASCII.
  std::uint64_t folder_mask(Index::Folder f) const { return folder_masks_[f]; }

  // The first kHeadSize bytes of an ASCII entry's name, zero bytes past its end; for an entry
  // that is not ASCII, 0xFF bytes, which no ASCII name holds. Lets a search look at the start
  // of a name without touching the entry. 32 bytes past every head can be read.
  static constexpr std::size_t kHeadSize = 16;
  struct NameHead {
    char bytes[kHeadSize];
  };
  std::string_view name_head(std::size_t i) const { return {name_heads_[i].bytes, kHeadSize}; }

  // Space one search at a time works in, kept from one query to the next so that it stays in
  // memory (defined by the search).
  struct Scratch;
  Scratch& scratch() const { return *scratch_; }

 private:
  void summarise_folder(const Index& index, Index::Folder f);
  void summarise(const Index& index, std::size_t i, std::uint64_t& path_mask,
                 std::uint64_t& name_mask, NameHead& head) const;

  std::unique_ptr<Scratch> scratch_;
  MappedArray<std::uint64_t> path_masks_;
  MappedArray<std::uint64_t> name_masks_;
  MappedArray<NameHead> name_heads_;
  MappedArray<std::uint64_t> folder_masks_;
};

// The hits of a query, best first, at most limit of them; side holds the summaries of index.
std::vector<SearchHit> search(const Index& index, const SearchIndex& side, std::string_view query,
                              std::size_t limit);

// The same search with the plain forms of its vector routines, for tests that compare them.
std::vector<SearchHit> search_plain(const Index& index, const SearchIndex& side,
                                    std::string_view query, std::size_t limit);

}  // namespace ff
