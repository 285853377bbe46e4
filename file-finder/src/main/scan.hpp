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
#include <utility>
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
  // How many folders lie between f and the root, f included (0 for the root).
  std::size_t depth(Folder f) const {
    std::size_t d = 0;
    for (; f != kRoot; f = parent(f)) ++d;
    return d;
  }
  bool folder_ascii(Folder f) const { return (folders_[f].flags & kFolderAscii) != 0; }
  bool folder_live(Folder f) const { return (folders_[f].flags & kFolderLive) != 0; }
  // How its parent's listing names the folder.
  std::string_view raw_name(Folder f) const {
    const FolderRecord& r = folders_[f];
    return {folder_text_.data() + r.raw_offset, r.raw_length};
  }
  // Its place in its parent's listing, which orders folders whose names lower-case alike.
  std::uint32_t rank(Folder f) const { return folders_[f].rank; }
  // The folders right below f, by links: the first, and each one's next (kNoFolder ends).
  static constexpr Folder kNoFolder = static_cast<Folder>(-1);
  Folder first_child(Folder f) const { return folders_[f].first_child; }
  Folder next_sibling(Folder f) const { return folders_[f].next_sibling; }

  // A new folder below parent, listed there as raw_name, whose path component is `component`
  // (its converted name with '\' turned into '/'); `ascii` when the new folder's whole path
  // is. Takes the id of a folder retired before the last apply when there is one.
  Folder add_folder(Folder parent, std::string_view raw_name, std::string_view component,
                    bool ascii, std::uint32_t rank);
  void set_rank(Folder f, std::uint32_t rank) { folders_[f].rank = rank; }
  // Unlinks a folder that is gone; its files must be removed in the same apply.
  void retire_folder(Folder f);

  // Appends a file in folder f; name is stored only where it differs from tail.
  void append(Folder f, std::string_view tail, std::string_view name, bool ascii);

  // Stable sort by the whole-string lower-cased path, compared as UTF-8 bytes.
  void sort_by_lower_path();

  // The files whose lower-cased path starts with folder f's: those of f and of the folders
  // below it, among others (folders whose names lower-case alike share the range).
  std::pair<std::size_t, std::size_t> folder_range(Folder f) const;

  // A file to add, and its place in its folder's listing (which orders files whose names
  // lower-case alike).
  struct Addition {
    Folder folder;
    std::string tail;
    std::string name;
    bool ascii;
    std::uint32_t rank;
  };
  // What an apply did, for data kept per entry beside the index: the positions removed
  // (ascending, before) and then inserted (ascending, after), and the folder ids that were
  // given out again.
  struct Edit {
    std::vector<std::size_t> removed;
    std::vector<std::size_t> inserted;
    std::vector<Folder> reused_folders;
    bool empty() const { return removed.empty() && inserted.empty(); }
  };
  // Removes the files at `removed` (positions, any order, no repeats) and adds `added`, each
  // where the walk and the sort would put it.
  Edit apply(std::vector<std::size_t> removed, std::vector<Addition> added);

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
    Folder first_child;
    Folder next_sibling;
    std::uint32_t path_offset;  // into folder_text_
    std::uint32_t path_length;
    std::uint32_t raw_offset;
    std::uint32_t raw_length;
    std::uint32_t rank;
    std::uint8_t flags;
  };

  std::size_t text_bytes(std::size_t i) const;
  bool walk_before(Folder a, std::string_view a_name, std::uint32_t a_rank, Folder b,
                   std::string_view b_name, std::uint32_t b_rank) const;
  void compact_text();
  void compact_folder_text();

  MappedArray<char> text_;  // tails and separate names
  MappedArray<File> files_;
  MappedArray<char> folder_text_;  // folder paths and raw names
  MappedArray<FolderRecord> folders_;
  std::size_t text_garbage_ = 0;  // bytes of text_ no file uses
  std::size_t folder_text_garbage_ = 0;
  std::vector<Folder> retired_;  // since the last apply
  std::vector<Folder> free_folders_;
  std::vector<Folder> reused_;  // ids given out again since the last apply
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
