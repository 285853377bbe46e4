// The directory walk: listings read and ordered as the index needs them, and a walker over a
// tree that tells a sink about every folder it enters and every file it finds. The first scan
// and the rescans of watched trees share it, so both apply the same rules.
//
// The walk uses an explicit stack (no recursion, so any depth is safe) and opens every
// directory relative to its parent's descriptor, so paths of any length work and symbolic
// links are never followed, not even when one is swapped in during the walk.
//
// Order: a directory's listing is sorted by lower-cased name with '/' appended to directory
// names. Because every path is the '/'-joined chain of its components and lower-casing never
// reaches across '/', walking in that order meets the files in lower-cased path order, with
// files of equal keys in the order a walk sorted by plain lower-cased names would give them.
// Two things break the first property: a name holding a backslash (it becomes '/' in the
// path) and two directories whose names lower-case alike ('Src' and 'src', whose subtrees
// interleave). The listing notices both, and the index is then sorted afterwards.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/scan.hpp"
#include "text/unicode.hpp"

namespace ff::walk {

// One entry of a listing that the index cares about: a directory or a regular file that is
// neither hidden nor excluded.
struct Child {
  std::uint64_t key_prefix;  // the key's first 8 bytes, big-endian, zero bytes past its end
  std::uint32_t raw_offset;  // in Listing::text
  std::uint32_t raw_length;
  std::uint32_t name_offset;  // the name after lossy conversion
  std::uint32_t name_length;
  std::uint32_t key_offset;  // lower-cased name, plus '/' for a directory
  std::uint32_t key_length;
  bool is_dir;
  bool ascii;
  bool backslash;  // the name holds one
};

// The whole listing of one directory, sorted by key (names with equal keys in the order the
// system listed them).
class Listing {
 public:
  // Reads the directory open on fd through buffer; what cannot be read is left out.
  void read(int fd, std::span<const std::string> excluded, std::span<char> buffer);

  std::span<const Child> children() const { return children_; }
  std::string_view raw(const Child& c) const { return text(c.raw_offset, c.raw_length); }
  std::string_view name(const Child& c) const { return text(c.name_offset, c.name_length); }
  std::string_view key(const Child& c) const { return text(c.key_offset, c.key_length); }
  // Whether walking this listing in order may leave the index out of order (see above).
  bool breaks_order() const { return breaks_order_; }
  std::size_t directories() const { return directories_; }

 private:
  std::string_view text(std::uint32_t offset, std::uint32_t length) const {
    return std::string_view(text_).substr(offset, length);
  }
  void add(int fd, const char* raw_z, unsigned char type, std::span<const std::string> excluded);
  void add_converted(std::string_view raw, Child& c);

  std::string text_;  // raw names, converted names and keys of the children
  std::vector<Child> children_;
  std::string scratch_;
  bool breaks_order_ = false;
  std::size_t directories_ = 0;
};

// The path tail of a child: its converted name with '\' turned into '/'.
inline std::string tail_of(std::string_view name) {
  std::string tail(name);
  std::replace(tail.begin(), tail.end(), '\\', '/');
  return tail;
}

// Directories at these depths keep their descriptor until they are done, so that a deeper
// directory whose descriptor was closed can be reopened from the nearest of them; the others
// close theirs early. That bounds the open descriptors to about 64 plus depth / 64.
inline constexpr std::size_t kCheckpointEvery = 64;

// What Sink::enter returns for a directory the walk is not to go into.
inline constexpr Index::Folder kSkip = Index::kNoFolder;

// What a walk reports to. Sink provides:
//   Index::Folder enter(Index::Folder parent, std::string_view raw, std::string_view component,
//                       bool ascii, std::uint32_t rank, int fd)
//     a directory child opened on fd (the sink may watch it through fd), with its path
//     component (see tail_of); returns its folder, or kSkip;
//   void listed(Index::Folder folder, const Listing& listing)
//     the listing of a folder's directory was read;
//   void file(Index::Folder folder, std::string_view tail, std::string_view name, bool ascii)
//     a regular file, in walk order;
//   void flush()
//     the files reported since the last flush were all of one listing;
//   void left(Index::Folder folder)
//     the walk is done with a folder and everything below it.
template <class Sink>
class Walker {
 public:
  Walker(std::span<const std::string> excluded, Sink& sink)
      : excluded_(excluded), sink_(sink), buffer_(new char[kBufferSize]) {}

  // Walks the directory open on fd (taken over), which is `folder`, whose path is ASCII or not.
  void run(int fd, Index::Folder folder, bool ascii) {
    Frame& f = push();
    f.fd = fd;
    f.folder = folder;
    f.ascii = ascii;
    list(f);
    while (depth_ > 0) step();
  }

 private:
  struct Frame {
    int fd = -1;
    std::string raw_name;  // how the parent names this directory
    Index::Folder folder = Index::kRoot;
    bool ascii = true;  // the folder's path is
    Listing listing;
    std::size_t next = 0;
    std::size_t dirs_left = 0;  // directory children not entered yet
  };

  static bool is_checkpoint(std::size_t depth) { return depth % kCheckpointEvery == 0; }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  Frame& push() {
    if (depth_ == stack_.size()) stack_.push_back(std::make_unique<Frame>());
    Frame& f = *stack_[depth_++];
    f.fd = -1;
    f.raw_name.clear();
    f.next = 0;
    f.dirs_left = 0;
    return f;
  }

  void pop() {
    Frame& f = *stack_[depth_ - 1];
    sink_.flush();
    close_fd(f.fd);
    --depth_;
    sink_.left(f.folder);
  }

  void list(Frame& f) {
    f.listing.read(f.fd, excluded_, {buffer_.get(), kBufferSize});
    f.dirs_left = f.listing.directories();
    sink_.listed(f.folder, f.listing);
  }

  // The descriptor of the directory at stack position d, reopened from the nearest checkpoint
  // above it when it was closed early. -1 when that fails.
  int frame_fd(std::size_t d) {
    if (stack_[d]->fd >= 0) return stack_[d]->fd;
    std::size_t a = d;
    while (a > 0 && stack_[a]->fd < 0) --a;
    if (stack_[a]->fd < 0) return -1;
    int fd = stack_[a]->fd;
    for (std::size_t i = a + 1; i <= d; ++i) {
      const int next = ::openat(fd, stack_[i]->raw_name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd != stack_[a]->fd) ::close(fd);
      if (next < 0) return -1;
      fd = next;
    }
    stack_[d]->fd = fd;
    return fd;
  }

  void step() {
    const std::size_t d = depth_ - 1;
    Frame& frame = *stack_[d];
    const std::span<const Child> children = frame.listing.children();
    if (frame.next == children.size()) {
      pop();
      return;
    }
    const std::uint32_t rank = static_cast<std::uint32_t>(frame.next);
    const Child& c = children[frame.next++];
    const std::string_view name = frame.listing.name(c);
    const bool ascii = frame.ascii && c.ascii;
    if (!c.is_dir) {
      if (!c.backslash) {
        sink_.file(frame.folder, name, name, ascii);
      } else {
        sink_.file(frame.folder, tail_of(name), name, ascii);
      }
      return;
    }

    --frame.dirs_left;
    sink_.flush();
    const int parent = frame_fd(d);
    if (parent < 0) return;
    const std::string raw(frame.listing.raw(c));
    const int fd = ::openat(parent, raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A directory with no more subdirectories to enter needs its descriptor no more; deep
    // directories between checkpoints give theirs up while their children are walked.
    if (!is_checkpoint(d) && (frame.dirs_left == 0 || d >= kCheckpointEvery)) close_fd(frame.fd);
    if (fd < 0) return;
    std::string converted;  // for the rare name that holds '\\'
    const std::string_view component =
        c.backslash ? std::string_view(converted = tail_of(name)) : name;
    const Index::Folder folder = sink_.enter(frame.folder, raw, component, ascii, rank, fd);
    if (folder == kSkip) {
      ::close(fd);
      return;
    }
    Frame& f = push();  // frames are held by pointer: `frame` stays valid
    f.fd = fd;
    f.raw_name = raw;
    f.folder = folder;
    f.ascii = ascii;
    list(f);
  }

  static constexpr std::size_t kBufferSize = 64 * 1024;

  std::span<const std::string> excluded_;
  Sink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::vector<std::unique_ptr<Frame>> stack_;
  std::size_t depth_ = 0;
};

}  // namespace ff::walk
