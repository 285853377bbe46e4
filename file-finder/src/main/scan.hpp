// The workspace index: one entry per regular file under the root, sorted by lower-cased path,
// and the directory walk that builds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The entries, in index order, stored by folder: each folder's path once, and per file the
// part of its path after its folder (the tail: the name with '\' turned into '/') and, only
// where it differs from the tail, its name. A path is its folder's path followed by its tail.
// At least kReadablePastText bytes past the end of every folder path, tail and name can be
// read.
class Index {
 public:
  using Folder = std::uint32_t;
  static constexpr Folder kRoot = 0;
  static constexpr std::size_t kReadablePastText = MappedArray<char>::kReadablePastEnd;

  Index();
  Index(Index&&) noexcept = default;
  Index& operator=(Index&&) noexcept = default;

  // An index holding the given entries in the given order, each in the folder its path names.
  static Index from_entries(std::span<const IndexEntry> entries);

  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }

  Folder folder(std::size_t i) const { return files_[i].folder; }
  std::string_view tail(std::size_t i) const {
    const File& f = files_[i];
    return {text_.data() + (f.offset_and_flags & kOffsetMask), f.tail_length};
  }
  std::string_view name(std::size_t i) const {
    const File& f = files_[i];
    if ((f.offset_and_flags & kSeparateName) == 0) return tail(i);
    const char* at = text_.data() + (f.offset_and_flags & kOffsetMask) + f.tail_length;
    std::uint32_t length;
    std::memcpy(&length, at, sizeof length);
    return {at + sizeof length, length};
  }
  // Path and name are both ASCII.
  bool ascii(std::size_t i) const { return (files_[i].offset_and_flags & kAscii) != 0; }
  // ASCII, and the name is the tail: the usual case, which the fast search paths handle.
  bool plain(std::size_t i) const {
    return (files_[i].offset_and_flags & (kAscii | kSeparateName)) == kAscii;
  }
  std::string path(std::size_t i) const {
    std::string out(folder_path(folder(i)));
    out.append(tail(i));
    return out;
  }
  IndexEntry entry(std::size_t i) const { return {path(i), std::string(name(i))}; }

  // Folders, by id; ids stay the same while the folder lives. The root's path is empty, every
  // other folder's path ends in '/'.
  std::size_t folder_count() const { return folders_.size(); }
  std::string_view folder_path(Folder f) const {
    const FolderRecord& r = folders_[f];
    return {folder_text_.data() + r.path_offset, r.path_length};
  }
  Folder parent(Folder f) const { return folders_[f].parent; }
  bool folder_ascii(Folder f) const { return (folders_[f].flags & kFolderAscii) != 0; }
  bool folder_live(Folder f) const { return (folders_[f].flags & kFolderLive) != 0; }
  // How its parent's listing names the folder.
  std::string_view raw_name(Folder f) const {
    const FolderRecord& r = folders_[f];
    return {folder_text_.data() + r.raw_offset, r.raw_length};
  }
  // Among folders of one parent whose names lower-case alike, the order of their listing.
  std::uint32_t rank(Folder f) const { return folders_[f].rank; }

  // A new folder below parent, listed there as raw_name, whose name is `name` once converted;
  // `ascii` when the new folder's whole path is.
  Folder add_folder(Folder parent, std::string_view raw_name, std::string_view name, bool ascii,
                    std::uint32_t rank);
  void set_rank(Folder f, std::uint32_t rank) { folders_[f].rank = rank; }
  // Marks a folder as gone; its id is not given out again.
  void retire_folder(Folder f) { folders_[f].flags &= static_cast<std::uint8_t>(~kFolderLive); }

  // Appends a file in folder f; name is stored only where it differs from tail.
  void append(Folder f, std::string_view tail, std::string_view name, bool ascii);

  // Stable sort by the whole-string lower-cased path, compared as UTF-8 bytes.
  void sort_by_lower_path();

 private:
  static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << 48) - 1;
  static constexpr std::uint64_t kAscii = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kSeparateName = std::uint64_t{1} << 63;
  static constexpr std::uint8_t kFolderAscii = 1;
  static constexpr std::uint8_t kFolderLive = 2;

  struct File {
    std::uint64_t offset_and_flags;  // into text_
    Folder folder;
    std::uint32_t tail_length;
  };
  struct FolderRecord {
    Folder parent;
    std::uint32_t path_offset;  // into folder_text_
    std::uint32_t path_length;
    std::uint32_t raw_offset;
    std::uint32_t raw_length;
    std::uint32_t rank;
    std::uint8_t flags;
  };

  MappedArray<char> text_;  // tails and separate names
  MappedArray<File> files_;
  MappedArray<char> folder_text_;  // folder paths and raw names
  MappedArray<FolderRecord> folders_;
};

// Told while an index is built: entries from `changed_from` on are new or have moved since the
// last call, and folders may have been added. The walk calls it after appending the files of a
// listing, so that data derived from the entries can be built while they are still in the
// cache, and with 0 after a final sort.
using IndexObserver = std::function<void(const Index& index, std::size_t changed_from)>;

// Walks the tree under root once (symbolic links never followed, names beginning with '.' and
// excluded names skipped) and returns the sorted index of its regular files. Never fails: what
// cannot be read is left out.
Index build_index(std::string_view root, std::span<const std::string> excluded,
                  const IndexObserver& observer = {});

}  // namespace ff
