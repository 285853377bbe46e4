// The workspace walk and the packed index it fills.
//
// The walk uses an explicit stack (no recursion, so any depth is safe) and opens every
// directory relative to its parent's descriptor, so paths of any length work and symbolic
// links are never followed, not even when one is swapped in during the walk.
//
// Order: a directory's listing is sorted by lower-cased name with '/' appended to directory
// names. Because every path is the '/'-joined chain of its components and lower-casing never
// reaches across '/', walking in that order appends the entries already in lower-cased path
// order, with entries of equal keys in the order a walk sorted by plain lower-cased names
// would give them. Two things break the first property: a name holding a backslash (it
// becomes '/' in the path) and two directories whose names lower-case alike ('Src' and 'src',
// whose subtrees interleave). The walk notices both and then sorts the finished index, which
// gives the same result as sorting any walk order.
#define _GNU_SOURCE 1
#include "main/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "text/unicode.hpp"

namespace ff {
namespace {

// Directories at these depths keep their descriptor until they are done, so that a deeper
// directory whose descriptor was closed can be reopened from the nearest of them; the others
// close theirs early. That bounds the open descriptors to about 64 plus depth / 64.
constexpr std::size_t kCheckpointEvery = 64;

struct Child {
  std::uint32_t raw_offset;  // in Frame::text
  std::uint32_t raw_length;
  std::uint32_t name_offset;  // the name after lossy conversion
  std::uint32_t name_length;
  std::uint32_t key_offset;  // lower-cased name, plus '/' for a directory
  std::uint32_t key_length;
  bool is_dir;
  bool ascii;
};

struct Frame {
  int fd = -1;
  std::string raw_name;           // how the parent names this directory
  std::size_t prefix_length = 0;  // length of the relative path prefix of its entries
  bool prefix_ascii = true;
  std::string text;  // raw names, converted names and sort keys of the children
  std::vector<Child> children;
  std::size_t next = 0;
  std::size_t dirs_left = 0;  // directory children not entered yet
};

bool is_checkpoint(std::size_t depth) { return depth % kCheckpointEvery == 0; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class Walker {
 public:
  Walker(std::span<const std::string> excluded, Index& index, const IndexObserver& observer)
      : excluded_(excluded), index_(index), observer_(observer), buffer_(new char[kBufferSize]) {}

  void run(std::string_view root) {
    const std::string root_z(root);
    const int fd = ::open(root_z.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Frame& f = push(0);
    f.fd = fd;
    f.prefix_length = 0;
    f.prefix_ascii = true;
    read_listing(f);
    while (depth_ > 0) step();
  }

  bool needs_sort() const { return needs_sort_; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  Frame& push(std::size_t) {
    if (depth_ == stack_.size()) stack_.emplace_back();
    Frame& f = stack_[depth_++];
    f.fd = -1;
    f.raw_name.clear();
    f.text.clear();
    f.children.clear();
    f.next = 0;
    f.dirs_left = 0;
    return f;
  }

  void pop() {
    notify();
    Frame& f = stack_[depth_ - 1];
    close_fd(f.fd);
    --depth_;
  }

  // Tells the observer about the entries appended since it was last told: the files of one
  // listing, while they are still in the cache.
  void notify() {
    if (observer_ && index_.size() > notified_) observer_(index_, notified_);
    notified_ = index_.size();
  }

  bool is_excluded(std::string_view name) const {
    for (const std::string& e : excluded_)
      if (e == name) return true;
    return false;
  }

  // Reads the whole listing of the directory open on f.fd, keeps the directories and regular
  // files that are neither hidden nor excluded, and sorts them.
  void read_listing(Frame& f) {
    for (;;) {
      const ssize_t n = ::getdents64(f.fd, buffer_.get(), kBufferSize);
      if (n <= 0) break;  // end of the listing, or a failure: keep what was read
      for (ssize_t pos = 0; pos < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + pos);
        pos += d->d_reclen;
        add_child(f, d->d_name, d->d_type);
      }
    }
    std::string_view text = f.text;
    std::stable_sort(f.children.begin(), f.children.end(), [text](const Child& a, const Child& b) {
      return text.substr(a.key_offset, a.key_length) < text.substr(b.key_offset, b.key_length);
    });
    for (std::size_t i = 1; i < f.children.size(); ++i) {
      const Child& a = f.children[i - 1];
      const Child& b = f.children[i];
      if (a.is_dir && b.is_dir && a.key_length == b.key_length &&
          text.compare(a.key_offset, a.key_length, text, b.key_offset, b.key_length) == 0)
        needs_sort_ = true;
    }
    for (const Child& c : f.children) f.dirs_left += c.is_dir ? 1 : 0;
  }

  void add_child(Frame& f, const char* raw_z, unsigned char type) {
    const std::string_view raw(raw_z);
    if (raw.empty() || raw[0] == '.') return;  // hidden, and also "." and ".."
    const bool ascii = text::is_ascii(raw);
    std::string_view name = raw;
    if (!ascii && !text::is_valid_utf8(raw)) {
      scratch_.clear();
      text::append_lossy_utf8(scratch_, raw);
      name = scratch_;
    }
    if (!excluded_.empty() && is_excluded(name)) return;

    bool is_dir;
    if (type == DT_DIR) {
      is_dir = true;
    } else if (type == DT_REG) {
      is_dir = false;
    } else if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(f.fd, raw_z, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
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

    Child c{};
    c.is_dir = is_dir;
    c.ascii = ascii;
    c.raw_offset = static_cast<std::uint32_t>(f.text.size());
    c.raw_length = static_cast<std::uint32_t>(raw.size());
    f.text.append(raw);
    if (name.data() == raw.data()) {
      c.name_offset = c.raw_offset;
      c.name_length = c.raw_length;
    } else {
      c.name_offset = static_cast<std::uint32_t>(f.text.size());
      c.name_length = static_cast<std::uint32_t>(name.size());
      f.text.append(name);
    }
    c.key_offset = static_cast<std::uint32_t>(f.text.size());
    if (ascii) {
      for (char ch : raw) f.text.push_back(text::ascii_lower(ch));
    } else {
      f.text.append(text::lower_string(name));
    }
    if (is_dir) f.text.push_back('/');
    c.key_length = static_cast<std::uint32_t>(f.text.size() - c.key_offset);
    if (name.find('\\') != std::string_view::npos) needs_sort_ = true;
    f.children.push_back(c);
  }

  // The descriptor of the directory at stack position d, reopened from the nearest checkpoint
  // above it when it was closed early. -1 when that fails.
  int frame_fd(std::size_t d) {
    if (stack_[d].fd >= 0) return stack_[d].fd;
    std::size_t a = d;
    while (a > 0 && stack_[a].fd < 0) --a;
    if (stack_[a].fd < 0) return -1;
    int fd = stack_[a].fd;
    for (std::size_t i = a + 1; i <= d; ++i) {
      const int next =
          ::openat(fd, stack_[i].raw_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd != stack_[a].fd) ::close(fd);
      if (next < 0) return -1;
      fd = next;
    }
    stack_[d].fd = fd;
    return fd;
  }

  void step() {
    const std::size_t d = depth_ - 1;
    if (stack_[d].next == stack_[d].children.size()) {
      pop();
      return;
    }
    const Child c = stack_[d].children[stack_[d].next++];
    prefix_.resize(stack_[d].prefix_length);
    const std::string_view text = stack_[d].text;
    const std::string_view name = text.substr(c.name_offset, c.name_length);
    const bool ascii = stack_[d].prefix_ascii && c.ascii;

    if (!c.is_dir) {
      if (name.find('\\') == std::string_view::npos) {
        index_.append(prefix_, name, name, ascii);
      } else {
        std::string tail(name);
        std::replace(tail.begin(), tail.end(), '\\', '/');
        index_.append(prefix_, tail, name, ascii);
      }
      return;
    }

    --stack_[d].dirs_left;
    notify();
    const int parent = frame_fd(d);
    int fd = -1;
    if (parent >= 0) {
      const std::string raw(text.substr(c.raw_offset, c.raw_length));
      fd = ::openat(parent, raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A directory with no more subdirectories to enter needs its descriptor no more; deep
      // directories between checkpoints give theirs up while their children are walked.
      if (!is_checkpoint(d) && (stack_[d].dirs_left == 0 || d >= kCheckpointEvery))
        close_fd(stack_[d].fd);
      if (fd >= 0) {
        prefix_.append(name);
        if (c.name_length != 0 && name.find('\\') != std::string_view::npos)
          std::replace(prefix_.begin() + static_cast<std::ptrdiff_t>(stack_[d].prefix_length),
                       prefix_.end(), '\\', '/');
        prefix_.push_back('/');
        Frame& f = push(d + 1);  // may move the stack: no references into it are held here
        f.fd = fd;
        f.raw_name = raw;
        f.prefix_length = prefix_.size();
        f.prefix_ascii = ascii;
        read_listing(f);
      }
    }
  }

  std::span<const std::string> excluded_;
  Index& index_;
  const IndexObserver& observer_;
  std::unique_ptr<char[]> buffer_;
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;
  std::string prefix_;
  std::string scratch_;
  bool needs_sort_ = false;
  std::size_t notified_ = 0;  // entries the observer knows about
};

// Compares two sort keys as bytes; a key marked `fold` is an ASCII path lower-cased on the fly.
int compare_keys(std::string_view a, bool fold_a, std::string_view b, bool fold_b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(fold_a ? text::ascii_lower(a[i]) : a[i]);
    const auto y = static_cast<unsigned char>(fold_b ? text::ascii_lower(b[i]) : b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

Index Index::from_entries(std::span<const IndexEntry> entries) {
  Index index;
  for (const IndexEntry& e : entries)
    index.append({}, e.path, e.name, text::is_ascii(e.path) && text::is_ascii(e.name));
  return index;
}

void Index::append(std::string_view prefix, std::string_view path_tail, std::string_view name,
                   bool ascii) {
  const std::uint64_t offset = bytes_.size();
  bytes_.append(prefix.data(), prefix.size());
  bytes_.append(path_tail.data(), path_tail.size());
  const bool suffix = name.size() <= path_tail.size() && path_tail.ends_with(name);
  if (!suffix) bytes_.append(name.data(), name.size());
  Record r;
  r.offset_and_flags = offset | (ascii ? kAscii : 0) | (suffix ? 0 : kSeparateName);
  r.path_length = static_cast<std::uint32_t>(prefix.size() + path_tail.size());
  r.name_length = static_cast<std::uint32_t>(name.size());
  records_.push_back(r);
}

void Index::sort_by_lower_path() {
  const std::size_t n = size();
  if (n < 2) return;
  // Keys of non-ASCII paths are computed once; ASCII paths are folded while comparing.
  std::vector<std::uint32_t> key_slot(n, UINT32_MAX);
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) {
    const IndexEntryView v = (*this)[i];
    if (!v.ascii) {
      key_slot[i] = static_cast<std::uint32_t>(keys.size());
      keys.push_back(text::lower_string(v.path));
    }
  }
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto key = [&](std::uint32_t i) -> std::pair<std::string_view, bool> {
    if (key_slot[i] != UINT32_MAX) return {keys[key_slot[i]], false};
    return {(*this)[i].path, true};
  };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto [ka, fa] = key(a);
    const auto [kb, fb] = key(b);
    return compare_keys(ka, fa, kb, fb) < 0;
  });
  MappedArray<Record> sorted;
  sorted.grow_by(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = records_[order[i]];
  records_ = std::move(sorted);
}

Index build_index(std::string_view root, std::span<const std::string> excluded,
                  const IndexObserver& observer) {
  Index index;
  Walker walker(excluded, index, observer);
  walker.run(root);
  if (walker.needs_sort()) {
    index.sort_by_lower_path();
    if (observer) observer(index, 0);
  }
  return index;
}

}  // namespace ff
