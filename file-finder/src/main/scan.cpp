// The packed index, the listing of one directory, and the first walk that fills the index.
#define _GNU_SOURCE 1
#include "main/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ranges>
#include <unordered_map>

#include "main/walk.hpp"
#include "text/unicode.hpp"

namespace ff {
namespace walk {

void Listing::read(int fd, std::span<const std::string> excluded, std::span<char> buffer) {
  text_.clear();
  children_.clear();
  breaks_order_ = false;
  directories_ = 0;
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
    if (n <= 0) break;  // end of the listing, or a failure: keep what was read
    for (ssize_t pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer.data() + pos);
      pos += d->d_reclen;
      add(fd, d->d_name, d->d_type, excluded);
    }
  }
  const std::string_view text = text_;
  // Keys hold no zero byte, so zero padding sorts a key before its longer extensions, and
  // prefixes that differ decide alone.
  std::stable_sort(children_.begin(), children_.end(), [text](const Child& a, const Child& b) {
    if (a.key_prefix != b.key_prefix) return a.key_prefix < b.key_prefix;
    return text.substr(a.key_offset, a.key_length) < text.substr(b.key_offset, b.key_length);
  });
  for (std::size_t i = 1; i < children_.size(); ++i) {
    const Child& a = children_[i - 1];
    const Child& b = children_[i];
    if (a.is_dir && b.is_dir && key(a) == key(b)) breaks_order_ = true;
  }
}

void Listing::add(int fd, const char* raw_z, unsigned char type,
                  std::span<const std::string> excluded) {
  const std::size_t length = std::strlen(raw_z);
  if (length == 0 || raw_z[0] == '.') return;  // hidden, and also "." and ".."
  if (!excluded.empty()) {
    const std::string_view raw(raw_z, length);
    std::string_view name = raw;
    if (!text::is_ascii(raw) && !text::is_valid_utf8(raw)) {
      scratch_ = text::lossy_utf8(raw);
      name = scratch_;
    }
    if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) return;
  }

  bool is_dir;
  if (type == DT_DIR) {
    is_dir = true;
  } else if (type == DT_REG) {
    is_dir = false;
  } else if (type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(fd, raw_z, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      is_dir = true;
    } else if (S_ISREG(st.st_mode)) {
      is_dir = false;
    } else {
      return;
    }
  } else {
    return;  // symbolic links, pipes, sockets, devices
  }

  // The raw name and, taking it for ASCII, its key, in one pass over the bytes.
  Child c{};
  c.is_dir = is_dir;
  c.raw_offset = static_cast<std::uint32_t>(text_.size());
  c.raw_length = static_cast<std::uint32_t>(length);
  c.name_offset = c.raw_offset;
  c.name_length = c.raw_length;
  c.key_offset = c.raw_offset + c.raw_length;
  c.key_length = static_cast<std::uint32_t>(length + (is_dir ? 1 : 0));
  unsigned high = 0;
  bool backslash = false;
  // The operation returns the size it wants rather than the one it is given: libstdc++ 12
  // passes the grown capacity there after a reallocation.
  const std::size_t size = text_.size() + length + c.key_length;
  text_.resize_and_overwrite(size, [&](char* p, std::size_t) {
    char* raw = p + c.raw_offset;
    char* key = p + c.key_offset;
    std::memcpy(raw, raw_z, length);
    for (std::size_t k = 0; k < length; ++k) {
      const char ch = raw[k];
      high |= static_cast<unsigned char>(ch);
      backslash |= ch == '\\';
      key[k] = text::ascii_lower(ch);
    }
    if (is_dir) key[length] = '/';
    return size;
  });
  c.ascii = high < 0x80;
  if (!c.ascii) add_converted(std::string_view(raw_z, length), c);
  c.backslash = c.ascii ? backslash : name(c).find('\\') != std::string_view::npos;
  if (c.backslash) breaks_order_ = true;
  const std::string_view k = key(c);
  for (std::size_t b = 0; b < 8; ++b)
    c.key_prefix = (c.key_prefix << 8) | (b < k.size() ? static_cast<unsigned char>(k[b]) : 0u);
  directories_ += is_dir ? 1 : 0;
  children_.push_back(c);
}

// Redoes the name and the key of a child whose raw name is not ASCII: the name after lossy
// conversion, and the key from the whole-string lower-casing.
void Listing::add_converted(std::string_view raw, Child& c) {
  text_.resize(c.raw_offset + c.raw_length);
  if (!text::is_valid_utf8(raw)) {
    c.name_offset = static_cast<std::uint32_t>(text_.size());
    text::append_lossy_utf8(text_, raw);
    c.name_length = static_cast<std::uint32_t>(text_.size() - c.name_offset);
  }
  c.key_offset = static_cast<std::uint32_t>(text_.size());
  text_.append(text::lower_string(name(c)));
  if (c.is_dir) text_.push_back('/');
  c.key_length = static_cast<std::uint32_t>(text_.size() - c.key_offset);
}

}  // namespace walk

namespace {

// A sort key: the concatenation of two texts, folded to ASCII lower case on the fly, or (for
// paths that are not ASCII) a lower-cased copy.
struct Key {
  std::string_view head;
  std::string_view rest;
  bool fold;
  char at(std::size_t i) const {
    const char c = i < head.size() ? head[i] : rest[i - head.size()];
    return fold ? text::ascii_lower(c) : c;
  }
  std::size_t size() const { return head.size() + rest.size(); }
};

// The sort key of entry i; a path that is not ASCII is lower-cased into buffer.
Key key_of(const Index& index, std::size_t i, std::string& buffer) {
  if (index.ascii(i)) return {index.folder_path(index.folder(i)), index.tail(i), true};
  buffer = text::lower_string(index.path(i));
  return {buffer, {}, false};
}

// The first position in [lo, hi) where pred fails, pred holding up to some position and
// failing from there on.
template <class Pred>
std::size_t first_failing(std::size_t lo, std::size_t hi, Pred pred) {
  const auto positions = std::views::iota(lo, hi);
  return lo + static_cast<std::size_t>(std::ranges::partition_point(positions, pred) -
                                       positions.begin());
}

// Compares two keys as bytes: negative, zero or positive.
int key_compare(const Key& a, const Key& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a.at(i));
    const auto y = static_cast<unsigned char>(b.at(i));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The first walk: folders and files go straight into the index, in walk order.
class IndexSink {
 public:
  IndexSink(Index& index, const IndexObserver& observer) : index_(index), observer_(observer) {}

  Index::Folder enter(Index::Folder parent, std::string_view raw, std::string_view component,
                      bool ascii, std::uint32_t rank, int) {
    return index_.add_folder(parent, raw, component, ascii, rank);
  }
  void file(Index::Folder folder, std::string_view tail, std::string_view name, bool ascii) {
    index_.append(folder, tail, name, ascii);
  }
  void listed(Index::Folder, const walk::Listing& listing) {
    needs_sort_ |= listing.breaks_order();
  }
  // Tells the observer about the entries (and folders) added since it was last told.
  void flush() {
    if (observer_ && (index_.size() > notified_ || index_.folder_count() > folders_notified_))
      observer_(index_, notified_);
    notified_ = index_.size();
    folders_notified_ = index_.folder_count();
  }
  void left(Index::Folder) {}
  bool needs_sort() const { return needs_sort_; }

 private:
  Index& index_;
  const IndexObserver& observer_;
  std::size_t notified_ = 0;
  std::size_t folders_notified_ = 1;  // the root
  bool needs_sort_ = false;
};

}  // namespace

Index::Index() {
  FolderRecord root{};
  root.parent = kRoot;
  root.first_child = root.next_sibling = kNoFolder;
  root.flags = kFolderAscii | kFolderLive;
  folders_.push_back(root);
}

Index Index::from_entries(std::span<const IndexEntry> entries) {
  Index index;
  std::unordered_map<std::string, Folder> folders;
  folders.emplace("", kRoot);
  for (const IndexEntry& e : entries) {
    const std::size_t slash = e.path.rfind('/');
    const std::size_t tail_start = slash == std::string::npos ? 0 : slash + 1;
    // The folder, and when it is new every folder above it, each named by its component.
    const auto known = folders.find(e.path.substr(0, tail_start));
    Folder folder = known == folders.end() ? kRoot : known->second;
    for (std::size_t end = e.path.find('/'); known == folders.end() && end < tail_start;
         end = e.path.find('/', end + 1)) {
      const std::string prefix = e.path.substr(0, end + 1);
      const auto [it, added] = folders.emplace(prefix, 0);
      if (added) {
        const std::size_t start = index.folder_path(folder).size();
        const std::string_view component = std::string_view(prefix).substr(start, end - start);
        it->second = index.add_folder(folder, component, component, text::is_ascii(prefix), 0);
      }
      folder = it->second;
    }
    index.append(folder, std::string_view(e.path).substr(tail_start), e.name,
                 text::is_ascii(e.path) && text::is_ascii(e.name));
  }
  return index;
}

Index::Folder Index::add_folder(Folder parent, std::string_view raw_name,
                                std::string_view component, bool ascii, std::uint32_t rank) {
  const FolderRecord& p = folders_[parent];
  const std::uint32_t parent_offset = p.path_offset;
  const std::uint32_t parent_length = p.path_length;
  FolderRecord r{};
  r.parent = parent;
  r.first_child = kNoFolder;
  r.next_sibling = p.first_child;
  r.path_offset = static_cast<std::uint32_t>(folder_text_.size());
  r.path_length = static_cast<std::uint32_t>(parent_length + component.size() + 1);
  r.raw_offset = r.path_offset + r.path_length;
  r.raw_length = static_cast<std::uint32_t>(raw_name.size());
  r.rank = rank;
  r.flags = kFolderLive | (ascii ? kFolderAscii : 0);
  char* out = folder_text_.grow_by(r.path_length + raw_name.size());
  std::memcpy(out, folder_text_.data() + parent_offset, parent_length);
  std::memcpy(out + parent_length, component.data(), component.size());
  out[parent_length + component.size()] = '/';
  std::memcpy(out + r.path_length, raw_name.data(), raw_name.size());
  Folder f;
  if (free_folders_.empty()) {
    f = static_cast<Folder>(folders_.size());
    folders_.push_back(r);
  } else {
    f = free_folders_.back();
    free_folders_.pop_back();
    folders_[f] = r;
    reused_.push_back(f);
  }
  folders_[parent].first_child = f;
  return f;
}

void Index::retire_folder(Folder f) {
  FolderRecord& r = folders_[f];
  Folder* link = &folders_[r.parent].first_child;
  while (*link != f) link = &folders_[*link].next_sibling;
  *link = r.next_sibling;
  r.flags &= static_cast<std::uint8_t>(~kFolderLive);
  folder_text_garbage_ += r.path_length + r.raw_length;
  retired_.push_back(f);
}

void Index::append(Folder f, std::string_view tail, std::string_view name, bool ascii) {
  const std::uint64_t offset = text_.size();
  const bool separate = name != tail;
  text_.append(tail.data(), tail.size());
  if (separate) {
    const auto length = static_cast<std::uint32_t>(name.size());
    text_.append(reinterpret_cast<const char*>(&length), sizeof length);
    text_.append(name.data(), name.size());
  }
  File r;
  r.offset_and_flags = offset | (ascii ? kAscii : 0) | (separate ? kSeparateName : 0);
  r.folder = f;
  r.tail_length = static_cast<std::uint32_t>(tail.size());
  files_.push_back(r);
}

void Index::sort_by_lower_path() {
  const std::size_t n = size();
  if (n < 2) return;
  // Keys of paths that are not ASCII are computed once; ASCII paths are folded while comparing.
  std::vector<std::uint32_t> key_slot(n, UINT32_MAX);
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ascii(i)) {
      key_slot[i] = static_cast<std::uint32_t>(keys.size());
      keys.push_back(text::lower_string(path(i)));
    }
  }
  auto key = [&](std::uint32_t i) -> Key {
    if (key_slot[i] != UINT32_MAX) return {keys[key_slot[i]], {}, false};
    return {folder_path(folder(i)), tail(i), true};
  };
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return key_compare(key(a), key(b)) < 0;
  });
  MappedArray<File> sorted;
  sorted.grow_by(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = files_[order[i]];
  files_ = std::move(sorted);
}

std::size_t Index::text_bytes(std::size_t i) const {
  const File& f = files_[i];
  if ((f.offset_and_flags & kSeparateName) == 0) return f.tail_length;
  return f.tail_length + sizeof(std::uint32_t) + name(i).size();
}

std::pair<std::size_t, std::size_t> Index::folder_range(Folder f) const {
  const std::string prefix = text::lower_string(folder_path(f));
  const Key p{prefix, {}, false};
  std::string buffer;
  // Entries before the range sort below the prefix (a key that starts with it does not).
  auto before = [&](std::size_t i) { return key_compare(key_of(*this, i, buffer), p) < 0; };
  auto starts_with = [&](std::size_t i) {
    const Key k = key_of(*this, i, buffer);
    if (k.size() < p.size()) return false;
    for (std::size_t b = 0; b < p.size(); ++b)
      if (k.at(b) != p.at(b)) return false;
    return true;
  };
  const std::size_t first = first_failing(0, size(), before);
  return {first, first_failing(first, size(), starts_with)};
}

// The key of one name in its folder's listing (see walk::Listing).
std::string listing_key(std::string_view name, bool is_dir) {
  std::string key = text::lower_string(name);
  if (is_dir) key.push_back('/');
  return key;
}

bool Index::walk_before(Folder a, std::string_view a_name, std::uint32_t a_rank, Folder b,
                        std::string_view b_name, std::uint32_t b_rank) const {
  if (a == b) return a_rank < b_rank;
  // Up to the folder both lie below, noting the folder each side walks into from there.
  Folder x = a;
  Folder y = b;
  Folder x_child = kNoFolder;
  Folder y_child = kNoFolder;
  std::size_t dx = depth(a);
  std::size_t dy = depth(b);
  for (; dx > dy; --dx) x = parent(x_child = x);
  for (; dy > dx; --dy) y = parent(y_child = y);
  while (x != y) {
    x = parent(x_child = x);
    y = parent(y_child = y);
  }
  const std::string a_key = x_child == kNoFolder
                                ? listing_key(a_name, false)
                                : listing_key(text::lossy_utf8(raw_name(x_child)), true);
  const std::string b_key = y_child == kNoFolder
                                ? listing_key(b_name, false)
                                : listing_key(text::lossy_utf8(raw_name(y_child)), true);
  if (a_key != b_key) return a_key < b_key;
  // Only folders whose names lower-case alike get here: their listing decides.
  return x_child != kNoFolder && y_child != kNoFolder && rank(x_child) < rank(y_child);
}

Index::Edit Index::apply(std::vector<std::size_t> removed, std::vector<Addition> added) {
  Edit edit;
  std::sort(removed.begin(), removed.end());
  for (const std::size_t i : removed) text_garbage_ += text_bytes(i);
  edit_array(files_, removed, {}, [](std::size_t, std::size_t) { return File{}; });
  edit.removed = std::move(removed);
  // Ids of folders retired until now are free from here on: none of their files is left.
  free_folders_.insert(free_folders_.end(), retired_.begin(), retired_.end());
  retired_.clear();
  edit.reused_folders = std::move(reused_);
  reused_.clear();

  // The additions in index order: by key, then as the walk would meet them.
  std::vector<std::string> keys(added.size());
  for (std::size_t r = 0; r < added.size(); ++r) {
    const Addition& a = added[r];
    std::string path(folder_path(a.folder));
    path.append(a.tail);
    keys[r] = text::lower_string(path);
  }
  std::vector<std::size_t> order(added.size());
  for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
  auto new_before = [&](std::size_t x, std::size_t y) {
    if (keys[x] != keys[y]) return keys[x] < keys[y];
    return walk_before(added[x].folder, added[x].name, added[x].rank, added[y].folder,
                       added[y].name, added[y].rank);
  };
  std::stable_sort(order.begin(), order.end(), new_before);

  // Where each goes among the files kept: after every file with a smaller key, and after files
  // with the same key that the walk meets first.
  std::string buffer;
  std::size_t from = 0;
  edit.inserted.reserve(added.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    const Addition& a = added[order[r]];
    const Key k{keys[order[r]], {}, false};
    std::size_t lo = first_failing(
        from, size(), [&](std::size_t i) { return key_compare(key_of(*this, i, buffer), k) < 0; });
    while (lo < size() && key_compare(key_of(*this, lo, buffer), k) == 0 &&
           !walk_before(a.folder, a.name, a.rank, folder(lo), name(lo), 0))
      ++lo;
    from = lo;
    edit.inserted.push_back(lo + r);
  }
  edit_array(files_, {}, edit.inserted, [&](std::size_t, std::size_t k) {
    const Addition& a = added[order[k]];
    const std::uint64_t offset = text_.size();
    const bool separate = a.name != a.tail;
    text_.append(a.tail.data(), a.tail.size());
    if (separate) {
      const auto length = static_cast<std::uint32_t>(a.name.size());
      text_.append(reinterpret_cast<const char*>(&length), sizeof length);
      text_.append(a.name.data(), a.name.size());
    }
    File f;
    f.offset_and_flags = offset | (a.ascii ? kAscii : 0) | (separate ? kSeparateName : 0);
    f.folder = a.folder;
    f.tail_length = static_cast<std::uint32_t>(a.tail.size());
    return f;
  });
  // Space left by removed texts is taken back once it outweighs the texts in use.
  constexpr std::size_t kMinGarbage = 1 << 20;
  if (text_garbage_ > std::max(kMinGarbage, text_.size() / 2)) compact_text();
  if (folder_text_garbage_ > std::max(kMinGarbage, folder_text_.size() / 2)) compact_folder_text();
  return edit;
}

void Index::compact_text() {
  MappedArray<char> fresh;
  for (std::size_t i = 0; i < size(); ++i) {
    const std::size_t bytes = text_bytes(i);
    const std::uint64_t offset = fresh.size();
    fresh.append(text_.data() + (files_[i].offset_and_flags & kOffsetMask), bytes);
    files_[i].offset_and_flags = (files_[i].offset_and_flags & ~kOffsetMask) | offset;
  }
  text_ = std::move(fresh);
  text_garbage_ = 0;
}

void Index::compact_folder_text() {
  MappedArray<char> fresh;
  for (FolderRecord& r : std::span(folders_.data(), folders_.size())) {
    if ((r.flags & kFolderLive) == 0) {
      r.path_offset = r.raw_offset = 0;
      r.path_length = r.raw_length = 0;
      continue;
    }
    const auto offset = static_cast<std::uint32_t>(fresh.size());
    fresh.append(folder_text_.data() + r.path_offset, r.path_length);
    fresh.append(folder_text_.data() + r.raw_offset, r.raw_length);
    r.path_offset = offset;
    r.raw_offset = offset + r.path_length;
  }
  folder_text_ = std::move(fresh);
  folder_text_garbage_ = 0;
}

Index build_index(std::string_view root, std::span<const std::string> excluded,
                  const IndexObserver& observer) {
  Index index;
  const std::string root_z(root);
  const int fd = ::open(root_z.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return index;
  IndexSink sink(index, observer);
  walk::Walker<IndexSink> walker(excluded, sink);
  walker.run(fd, Index::kRoot, true);
  if (sink.needs_sort()) {
    index.sort_by_lower_path();
    if (observer) observer(index, 0);
  }
  return index;
}

}  // namespace ff
