// Watch mode: the index kept current from the file system's change notifications (inotify).
// Every indexed directory is watched; the events of a burst are gathered and applied in one
// batch between requests, by listing again the directories they name and walking again the
// subtrees that appeared or changed, with the same rules as the first walk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "main/scan.hpp"
#include "main/search.hpp"

namespace ff {

// Limits below the system's, which a test build sets to drive the paths for a full event queue
// and for running out of watches.
struct WatchLimits {
  std::size_t max_watches = std::numeric_limits<std::size_t>::max();
  std::size_t max_queued_events = std::numeric_limits<std::size_t>::max();
};

class Watcher {
 public:
  using Clock = std::chrono::steady_clock;

  // Events of a burst are applied once none has come for kQuiet, and at the latest kMaxDelay
  // after the first.
  static constexpr Clock::duration kQuiet = std::chrono::milliseconds(20);
  static constexpr Clock::duration kMaxDelay = std::chrono::milliseconds(100);

  // What a step did: whether the index changed, whether it had to walk the whole tree again,
  // and why watching stopped, when it had to.
  struct Outcome {
    bool changed = false;
    bool rescanned = false;
    std::optional<std::string> stopped;
  };

  Watcher(std::string root, std::vector<std::string> excluded, Index& index, SearchIndex& side,
          WatchLimits limits = {});
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching every indexed directory, and brings the index up to date with the tree.
  Outcome start();

  // The descriptor that becomes readable when events come; -1 when not watching.
  int fd() const { return inotify_; }

  // Reads the events that are there.
  void read_events(Clock::time_point now);

  // When the pending changes are due; absent when none are pending.
  std::optional<Clock::time_point> due() const;

  // Applies the pending changes.
  Outcome apply();

 private:
  friend class Reconcile;

  void stop_watching(std::string reason);
  void watch(Index::Folder f, int fd);
  void unwatch(Index::Folder f);
  // Notes an event about entry `name` of folder f; false when it cannot matter.
  bool note(Index::Folder f, std::string_view name, bool is_dir);
  // Notes that a change is pending, seen at `now`.
  void pending(Clock::time_point now);
  Outcome reconcile(bool whole_tree);
  Outcome finish(Outcome outcome);
  int open_folder(Index::Folder f) const;

  std::string root_;
  std::vector<std::string> excluded_;
  Index& index_;
  SearchIndex& side_;
  WatchLimits limits_;
  int inotify_ = -1;
  int root_fd_ = -1;
  std::vector<int> wd_of_folder_;  // by folder id, -1 when not watched
  std::unordered_map<int, Index::Folder> folder_of_wd_;
  std::size_t watches_ = 0;
  std::optional<std::string> stop_reason_;  // set when watching has to stop

  // Pending changes: folders to list again, with the names of their subdirectories that
  // changed.
  std::unordered_map<Index::Folder, std::unordered_set<std::string>> dirty_;
  bool whole_tree_ = false;  // events were lost, or the root itself changed
  std::size_t events_ = 0;   // read since the last apply
  std::optional<Clock::time_point> first_event_;
  Clock::time_point last_event_;
  std::vector<char> buffer_;
};

}  // namespace ff
