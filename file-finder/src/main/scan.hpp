// The workspace index: one entry per regular file under the root, sorted by lower-cased path,
// and the one-time directory walk that builds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/mapped_array.hpp"

namespace ff {

// One indexed file in owned form: `path` relative to the root with '/' between components,
// `name` the file's own name; both valid UTF-8.
struct IndexEntry {
  std::string path;
  std::string name;
  bool operator==(const IndexEntry&) const = default;
};

// A borrowed look at one entry of an Index.
struct IndexEntryView {
  std::string_view path;
  std::string_view name;
  bool ascii;  // path and name are pure ASCII
};

// The entries in one packed byte area: a name that ends its path is not stored twice. At least
// kReadSlack bytes past the end of every path and name can be read (the scorer's vector loops
// rely on it).
class Index {
 public:
  static constexpr std::size_t kReadSlack = 32;

  Index() = default;
  Index(Index&&) noexcept = default;
  Index& operator=(Index&&) noexcept = default;

  // An index holding the given entries in the given order.
  static Index from_entries(std::span<const IndexEntry> entries);

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  IndexEntryView operator[](std::size_t i) const {
    const Record& r = records_[i];
    const char* base = bytes_.data() + (r.offset_and_flags & kOffsetMask);
    const std::string_view path(base, r.path_length);
    const bool separate = (r.offset_and_flags & kSeparateName) != 0;
    const std::string_view name = separate ? std::string_view(base + r.path_length, r.name_length)
                                           : path.substr(r.path_length - r.name_length);
    return {path, name, (r.offset_and_flags & kAscii) != 0};
  }
  // Entry i's path, and whether the entry is ASCII with its name ending its path (the usual
  // case, which the fast search paths handle).
  std::string_view path(std::size_t i) const {
    const Record& r = records_[i];
    return {bytes_.data() + (r.offset_and_flags & kOffsetMask), r.path_length};
  }
  bool plain(std::size_t i) const {
    return (records_[i].offset_and_flags & (kAscii | kSeparateName)) == kAscii;
  }
  IndexEntry entry(std::size_t i) const {
    const IndexEntryView v = (*this)[i];
    return {std::string(v.path), std::string(v.name)};
  }

  // Character masks (see ascii_char_mask) of an entry's path and name; all bits set for
  // entries that are not ASCII.
  std::uint64_t path_mask(std::size_t i) const { return path_masks_[i]; }
  std::uint64_t name_mask(std::size_t i) const { return name_masks_[i]; }

  // The first kHeadSize bytes of an ASCII entry's name, zero bytes past its end; for an entry
  // that is not ASCII, 0xFF bytes, which no ASCII name holds. Lets a search look at the start
  // of a name without touching the entry. kReadSlack bytes past every head can be read.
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

  // Lets a coming read of the end of entry i's path be served from the cache.
  void prefetch_path_end(std::size_t i) const {
    const Record& r = records_[i];
    __builtin_prefetch(bytes_.data() + (r.offset_and_flags & kOffsetMask) + r.path_length - 1);
  }

  // Appends an entry whose path is prefix + path_tail; name is stored only when path does not
  // end with it. prefix_mask is the character mask of prefix.
  void append(std::string_view prefix, std::string_view path_tail, std::string_view name,
              bool ascii, std::uint64_t prefix_mask);

  // Stable sort by the whole-string lower-cased path, compared as UTF-8 bytes.
  void sort_by_lower_path();

 private:
  // Sets shared_prefix and fresh_mask of entry i > 0 from its path and the previous one.
  void link_to_previous(std::size_t i);

  static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << 56) - 1;
  static constexpr std::uint64_t kAscii = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kSeparateName = std::uint64_t{1} << 63;

  struct Record {
    std::uint64_t offset_and_flags;
    std::uint32_t path_length;
    std::uint32_t name_length;
  };

  MappedArray<char> bytes_;
  MappedArray<Record> records_;
  MappedArray<std::uint64_t> path_masks_;
  MappedArray<std::uint64_t> name_masks_;
  MappedArray<NameHead> name_heads_;
  MappedArray<std::uint16_t> shared_prefixes_;
  MappedArray<std::uint64_t> fresh_masks_;
};

// Walks the tree under root once (symbolic links never followed, names beginning with '.' and
// excluded names skipped) and returns the sorted index of its regular files. Never fails: what
// cannot be read is left out.
Index build_index(std::string_view root, std::span<const std::string> excluded);

}  // namespace ff
