// The screen state of the session: terminal core, escape-sequence processor and the list of
// replies the terminal owes the child, filled by the ReplyCollector while output is applied.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "event.hpp"
#include "vt/terminal.hpp"

namespace host {

// Replies waiting to be written into the pseudo-terminal, in the order the terminal raised them.
class PendingReplies {
 public:
  void push(std::string_view reply);
  // Takes every pending reply out, leaving the list empty.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> replies_;
};

// Listens to the terminal core: keeps its requests to write to the pseudo-terminal, and the
// events the host switched on (title, bell, working directory, clipboard writes) in the order
// they were raised. Everything else is dropped, and so is every request that would need an
// answer from a front end (clipboard reads, colours, pixel sizes): a program never gets to read
// the host's clipboard.
class ReplyCollector final : public vt::Listener {
 public:
  ReplyCollector(std::shared_ptr<PendingReplies> replies, Features features)
      : replies_(std::move(replies)), features_(features) {}
  void on_event(const vt::Event& event) override;

  std::vector<Event>& notices() { return notices_; }

 private:
  std::shared_ptr<PendingReplies> replies_;
  Features features_;
  std::vector<Event> notices_;
};

class Emulator {
 public:
  // The terminal takes the size as given; it clamps sizes it cannot hold and reports what it used.
  // `features` chooses which of the terminal's events become notices for the host.
  Emulator(std::size_t columns, std::size_t lines, Features features = {});

  // Applies one chunk of child output; replies it raises land in the pending list.
  void advance(std::string_view bytes) { processor_.advance(terminal_, bytes); }
  std::vector<std::string> take_replies() { return replies_->take(); }
  // The events for the host raised since they were last cleared, in order.
  std::vector<Event>& notices() { return collector_->notices(); }

  vt::Terminal& terminal() { return terminal_; }
  const vt::Terminal& terminal() const { return terminal_; }

 private:
  // Declared before the terminal, which keeps a pointer to the collector: destroyed after it.
  std::shared_ptr<PendingReplies> replies_;
  std::unique_ptr<ReplyCollector> collector_;
  vt::Terminal terminal_;
  vt::Processor processor_;
};

}  // namespace host
