// Watch mode: inotify events gathered into batches; each batch lists again the directories
// the events name and compares the listings with the index, walking again the subtrees that
// appeared or changed, and applies everything in one edit of the index.
#include "main/watch.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "main/walk.hpp"
#include "text/unicode.hpp"

namespace ff {
namespace {

// Lets a set of keys be asked with a view, without building a string for each question.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// What a watched directory reports: entries created, deleted and moved in or out, changed
// attributes (a permission that makes a subdirectory unreadable), and the directory itself
// deleted or moved (which matters for the root only).
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace

// One batch: folders listed again and compared with the index. What changed is gathered as
// positions to remove and files to add, all against the index as it was when the batch began,
// and applied at the end in one edit. Also the sink of the walks it makes.
class Reconcile {
 public:
  explicit Reconcile(Watcher& watcher) : w_(watcher), index_(watcher.index_) {}

  // Lists folder f again (its directory open on fd, taken over). Subfolders named in `touched`
  // are walked again whole, as is everything below f when `whole`.
  void run(Index::Folder f, int fd, const std::unordered_set<std::string>* touched, bool whole) {
    touched_folder_ = f;
    touched_ = touched;
    if (whole) whole_.insert(f);
    walk::Walker<Reconcile> walker(w_.excluded_, *this);
    walker.run(fd, f, index_.folder_ascii(f));
  }

  // Whether this batch already walked f whole, or f is gone.
  bool covered(Index::Folder f) const {
    if (!index_.folder_live(f)) return true;
    for (;; f = index_.parent(f)) {
      if (whole_.contains(f)) return true;
      if (f == Index::kRoot) return false;
    }
  }

  // Everything below folder f leaves the index, and f too unless `keep`.
  void remove_below(Index::Folder f, bool keep) {
    if (!index_.folder_live(f)) return;
    std::vector<Index::Folder> folders = {f};
    for (std::size_t k = 0; k < folders.size(); ++k)
      for (Index::Folder c = index_.first_child(folders[k]); c != Index::kNoFolder;
           c = index_.next_sibling(c))
        folders.push_back(c);
    const std::unordered_set<Index::Folder> gone(folders.begin(), folders.end());
    const auto [first, last] = index_.folder_range(f);
    for (std::size_t i = first; i < last; ++i)
      if (gone.contains(index_.folder(i))) removed_.push_back(i);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      if (keep && *it == f) continue;
      w_.unwatch(*it);
      index_.retire_folder(*it);
    }
  }

  Index::Edit finish() {
    std::sort(removed_.begin(), removed_.end());
    removed_.erase(std::unique(removed_.begin(), removed_.end()), removed_.end());
    std::erase_if(added_,
                  [this](const Index::Addition& a) { return !index_.folder_live(a.folder); });
    Index::Edit edit = index_.apply(std::move(removed_), std::move(added_));
    w_.side_.apply(index_, edit);
    return edit;
  }

  // The walk's sink.
  Index::Folder enter(Index::Folder parent, std::string_view raw, std::string_view component,
                      bool ascii, std::uint32_t rank, int fd) {
    Index::Folder f = Index::kNoFolder;
    const std::string raw_name(raw);
    auto& known = open_[parent];
    if (const auto it = known.find(raw_name); it != known.end()) {
      it->second.entered = true;
      f = it->second.folder;
    }
    if (f != Index::kNoFolder) {
      const bool touched =
          parent == touched_folder_ && touched_ != nullptr && touched_->contains(raw_name);
      if (!whole_.contains(parent) && !touched) return walk::kSkip;
    } else {
      f = index_.add_folder(parent, raw, component, ascii, rank);
      created_.insert(f);
    }
    whole_.insert(f);
    w_.watch(f, fd);
    return f;
  }

  void listed(Index::Folder f, const walk::Listing& listing) {
    compare_files(f, listing);
    // Subfolders the listing no longer names as directories are gone; the others keep their
    // folders, whose places in the listing may have moved.
    std::unordered_map<std::string, std::uint32_t> dirs;
    const std::span<const walk::Child> children = listing.children();
    for (std::size_t k = 0; k < children.size(); ++k)
      if (children[k].is_dir) dirs.emplace(listing.raw(children[k]), static_cast<std::uint32_t>(k));
    std::vector<Index::Folder> known;
    for (Index::Folder c = index_.first_child(f); c != Index::kNoFolder; c = index_.next_sibling(c))
      known.push_back(c);
    auto& open = open_[f];
    for (const Index::Folder c : known) {
      std::string raw(index_.raw_name(c));
      const auto it = dirs.find(raw);
      if (it == dirs.end()) {
        remove_below(c, false);
      } else {
        index_.set_rank(c, it->second);
        open.emplace(std::move(raw), Subfolder{c, false});
      }
    }
  }

  void file(Index::Folder, std::string_view, std::string_view, bool) {}
  void flush() {}

  // A subfolder the listing named but the walk could not enter (it cannot be read) has
  // nothing in the index.
  void left(Index::Folder f) {
    const auto it = open_.find(f);
    if (it == open_.end()) return;
    for (const auto& [raw, s] : it->second)
      if (!s.entered) remove_below(s.folder, false);
    open_.erase(it);
  }

 private:
  struct Subfolder {
    Index::Folder folder;
    bool entered;
  };

  // The files of folder f against those its listing names, compared by name (two raw names
  // can convert to one). Names whose keys changed are taken out and put back whole, so that
  // names which lower-case alike come back in the order of the listing.
  void compare_files(Index::Folder f, const walk::Listing& listing) {
    struct Named {
      std::string_view name;
      std::size_t at;  // position in the index, or in the listing
    };
    std::vector<Named> old_files;
    if (!created_.contains(f)) {
      const auto [first, last] = index_.folder_range(f);
      for (std::size_t i = first; i < last; ++i)
        if (index_.folder(i) == f) old_files.push_back({index_.name(i), i});
    }
    std::vector<Named> new_files;
    const std::span<const walk::Child> children = listing.children();
    for (std::size_t k = 0; k < children.size(); ++k)
      if (!children[k].is_dir) new_files.push_back({listing.name(children[k]), k});
    auto by_name = [](const Named& a, const Named& b) { return a.name < b.name; };
    std::stable_sort(old_files.begin(), old_files.end(), by_name);
    std::stable_sort(new_files.begin(), new_files.end(), by_name);
    // Keys of the names that differ: lower-cased names, which the listing holds for its own. Each
    // old file's key is kept as the merge meets it (a same name has the listing's key), so no
    // name is lower-cased twice; the views point into the set's nodes, which never move, or into
    // the listing.
    std::unordered_set<std::string, KeyHash, std::equal_to<>> changed;
    std::vector<std::string_view> old_keys(old_files.size());
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < old_files.size() || b < new_files.size()) {
      if (b == new_files.size() ||
          (a < old_files.size() && old_files[a].name < new_files[b].name)) {
        old_keys[a] = *changed.insert(text::lower_string(old_files[a].name)).first;
        ++a;
      } else if (a == old_files.size() || new_files[b].name < old_files[a].name) {
        changed.emplace(listing.key(children[new_files[b++].at]));
      } else {
        old_keys[a++] = listing.key(children[new_files[b++].at]);
      }
    }
    if (changed.empty()) return;
    for (std::size_t k = 0; k < old_files.size(); ++k)
      if (changed.contains(old_keys[k])) removed_.push_back(old_files[k].at);
    const bool folder_ascii = index_.folder_ascii(f);
    for (const Named& n : new_files) {
      const walk::Child& c = children[n.at];
      if (!changed.contains(listing.key(c))) continue;
      Index::Addition add;
      add.folder = f;
      add.name = std::string(n.name);
      add.tail = c.backslash ? walk::tail_of(n.name) : add.name;
      add.ascii = folder_ascii && c.ascii;
      add.rank = static_cast<std::uint32_t>(n.at);
      added_.push_back(std::move(add));
    }
  }

  Watcher& w_;
  Index& index_;
  std::vector<std::size_t> removed_;
  std::vector<Index::Addition> added_;
  std::unordered_set<Index::Folder> whole_;    // walked whole in this batch
  std::unordered_set<Index::Folder> created_;  // new in this batch
  Index::Folder touched_folder_ = Index::kNoFolder;
  const std::unordered_set<std::string>* touched_ = nullptr;
  // Per folder being walked: the known subfolders its listing names, by raw name.
  std::unordered_map<Index::Folder, std::unordered_map<std::string, Subfolder>> open_;
};

Watcher::Watcher(std::string root, std::vector<std::string> excluded, Index& index,
                 SearchIndex& side, WatchLimits limits)
    : root_(std::move(root)),
      excluded_(std::move(excluded)),
      index_(index),
      side_(side),
      limits_(limits),
      buffer_(64 * 1024) {}

Watcher::~Watcher() {
  if (inotify_ >= 0) ::close(inotify_);
  if (root_fd_ >= 0) ::close(root_fd_);
}

Watcher::Outcome Watcher::start() {
  stop_reason_.reset();
  if (inotify_ < 0) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) stop_reason_ = "cannot start watching: " + os_error(errno);
  }
  dirty_.clear();
  return finish(reconcile(true));
}

void Watcher::stop_watching(std::string reason) {
  if (inotify_ >= 0) ::close(inotify_);  // releases every watch
  inotify_ = -1;
  std::fill(wd_of_folder_.begin(), wd_of_folder_.end(), -1);
  folder_of_wd_.clear();
  watches_ = 0;
  if (!stop_reason_) stop_reason_ = std::move(reason);
}

void Watcher::watch(Index::Folder f, int fd) {
  if (inotify_ < 0) return;
  if (wd_of_folder_.size() <= f) wd_of_folder_.resize(index_.folder_count(), -1);
  int wd;
  if (watches_ >= limits_.max_watches) {
    wd = -1;
    errno = ENOSPC;
  } else {
    // Through the descriptor, so the watch is on the very directory the walk lists.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    wd = ::inotify_add_watch(inotify_, path.c_str(), kEvents);
  }
  if (wd < 0) {
    if (errno == ENOSPC || errno == ENOMEM)
      stop_watching("cannot watch more directories: " + os_error(errno));
    return;  // a directory that cannot be read cannot be watched either, nor indexed
  }
  const int old = wd_of_folder_[f];
  if (old == wd) return;
  if (old >= 0) unwatch(f);  // the folder's directory was replaced
  const auto [it, added] = folder_of_wd_.emplace(wd, f);
  if (!added) {
    // The directory is watched for another folder, which it was before a move.
    wd_of_folder_[it->second] = -1;
    it->second = f;
  } else {
    ++watches_;
  }
  wd_of_folder_[f] = wd;
}

void Watcher::unwatch(Index::Folder f) {
  if (f >= wd_of_folder_.size() || wd_of_folder_[f] < 0) return;
  const int wd = wd_of_folder_[f];
  wd_of_folder_[f] = -1;
  if (folder_of_wd_.erase(wd) > 0) --watches_;
  if (inotify_ >= 0) ::inotify_rm_watch(inotify_, wd);
}

bool Watcher::note(Index::Folder f, std::string_view name, bool is_dir) {
  if (name.empty() || name[0] == '.') return false;  // hidden
  if (!excluded_.empty()) {
    const std::string converted = text::lossy_utf8(name);
    if (std::find(excluded_.begin(), excluded_.end(), converted) != excluded_.end()) return false;
  }
  // A listing tells about files; a directory named by an event is walked again whole.
  std::unordered_set<std::string>& names = dirty_[f];
  if (is_dir) names.emplace(name);
  return true;
}

void Watcher::read_events(Clock::time_point now) {
  if (inotify_ < 0) return;
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t pos = 0; pos < n;) {
      inotify_event e;
      std::memcpy(&e, buffer_.data() + pos, sizeof e);
      const char* name = buffer_.data() + pos + sizeof e;
      pos += static_cast<ssize_t>(sizeof e + e.len);
      // A queue that a test build sets smaller than the system's loses the events past its
      // end, as the kernel's does when it overflows; the batch then walks the whole tree.
      if (++events_ > limits_.max_queued_events || (e.mask & IN_Q_OVERFLOW)) {
        whole_tree_ = true;
        pending(now);
        continue;
      }
      const auto it = folder_of_wd_.find(e.wd);
      if (it == folder_of_wd_.end()) continue;  // a watch given up already
      const Index::Folder f = it->second;
      if (e.mask & IN_IGNORED) {
        folder_of_wd_.erase(it);
        --watches_;
        if (f < wd_of_folder_.size() && wd_of_folder_[f] == e.wd) wd_of_folder_[f] = -1;
        continue;
      }
      if (e.len == 0) {
        // The directory itself: its parent's events tell about it, but the root has none.
        if (f == Index::kRoot) {
          whole_tree_ = true;
          pending(now);
        }
        continue;
      }
      if (note(f, std::string_view(name, ::strnlen(name, e.len)), (e.mask & IN_ISDIR) != 0))
        pending(now);
    }
  }
}

void Watcher::pending(Clock::time_point now) {
  if (!first_event_) first_event_ = now;
  last_event_ = now;
}

std::optional<Watcher::Clock::time_point> Watcher::due() const {
  if (!first_event_) return std::nullopt;
  return std::min(last_event_ + kQuiet, *first_event_ + kMaxDelay);
}

Watcher::Outcome Watcher::apply() { return finish(reconcile(whole_tree_)); }

Watcher::Outcome Watcher::finish(Outcome outcome) {
  if (!stop_reason_) return outcome;
  // Events may have been lost while watching stopped: the whole tree is walked again.
  if (!outcome.rescanned) {
    outcome.changed |= reconcile(true).changed;
    outcome.rescanned = true;
  }
  outcome.stopped = std::move(stop_reason_);
  stop_reason_.reset();
  return outcome;
}

int Watcher::open_folder(Index::Folder f) const {
  std::vector<Index::Folder> chain;
  for (; f != Index::kRoot; f = index_.parent(f)) chain.push_back(f);
  // Opened anew rather than duplicated: a duplicate would share the listing's offset.
  int fd = ::openat(root_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto it = chain.rbegin(); fd >= 0 && it != chain.rend(); ++it) {
    const std::string raw(index_.raw_name(*it));
    const int next = ::openat(fd, raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

Watcher::Outcome Watcher::reconcile(bool whole_tree) {
  Outcome outcome;
  outcome.rescanned = whole_tree;
  std::unordered_map<Index::Folder, std::unordered_set<std::string>> dirty = std::move(dirty_);
  dirty_.clear();
  whole_tree_ = false;
  events_ = 0;
  first_event_.reset();
  Reconcile batch(*this);
  if (whole_tree) {
    // The root is opened by its name again: it may have been deleted, moved or replaced.
    if (root_fd_ >= 0) ::close(root_fd_);
    root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = root_fd_ < 0 ? -1 : open_folder(Index::kRoot);
    if (fd < 0) {
      // A root that cannot be read keeps its watch, which tells when it can be read again;
      // one that is gone has lost its watch.
      if (errno != EACCES) unwatch(Index::kRoot);
      batch.remove_below(Index::kRoot, true);
    } else {
      watch(Index::kRoot, root_fd_);
      batch.run(Index::kRoot, fd, nullptr, true);
    }
  } else {
    // Folders nearer the root first: walking one again may cover those below it.
    std::vector<std::pair<std::size_t, Index::Folder>> order;
    for (const auto& [f, names] : dirty) {
      if (index_.folder_live(f)) order.emplace_back(index_.depth(f), f);
    }
    std::sort(order.begin(), order.end());
    for (const auto& [depth, f] : order) {
      if (batch.covered(f)) continue;
      const int fd = open_folder(f);
      if (fd < 0) {
        batch.remove_below(f, true);  // it cannot be reached: nothing below it is indexed
      } else {
        batch.run(f, fd, &dirty.at(f), false);
      }
    }
  }
  outcome.changed = !batch.finish().empty();
  return outcome;
}

}  // namespace ff
