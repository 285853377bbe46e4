// The workspace index: one entry per regular file under the root, sorted by lower-cased path,
// and the one-time directory walk that builds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
// kReadablePastText bytes past the end of every path and name can be read.
class Index {
 public:
  static constexpr std::size_t kReadablePastText = MappedArray<char>::kReadablePastEnd;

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

  // Appends an entry whose path is prefix + path_tail; name is stored only when path does not
  // end with it.
  void append(std::string_view prefix, std::string_view path_tail, std::string_view name,
              bool ascii);

  // Stable sort by the whole-string lower-cased path, compared as UTF-8 bytes.
  void sort_by_lower_path();

 private:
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
};

// Told while an index is built: entries from `changed_from` on are new or have moved since the
// last call. The walk calls it after appending the files of a listing, so that data derived
// from the entries can be built while they are still in the cache, and with 0 after a final
// sort.
using IndexObserver = std::function<void(const Index& index, std::size_t changed_from)>;

// Walks the tree under root once (symbolic links never followed, names beginning with '.' and
// excluded names skipped) and returns the sorted index of its regular files. Never fails: what
// cannot be read is left out.
Index build_index(std::string_view root, std::span<const std::string> excluded,
                  const IndexObserver& observer = {});

}  // namespace ff
