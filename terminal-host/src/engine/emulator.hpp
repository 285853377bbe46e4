// The screen state of the session: terminal core, escape-sequence processor and the list of
// replies the terminal owes the child, filled by the ReplyCollector while output is applied.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// Listens to the terminal core and keeps only its requests to write to the pseudo-terminal;
// everything that would need a front end (titles, clipboard, colours, pixel sizes) is dropped.
class ReplyCollector final : public vt::Listener {
 public:
  explicit ReplyCollector(std::shared_ptr<PendingReplies> replies) : replies_(std::move(replies)) {}
  void on_event(const vt::Event& event) override;

 private:
  std::shared_ptr<PendingReplies> replies_;
};

class Emulator {
 public:
  // The terminal takes the size as given; it clamps sizes it cannot hold and reports what it used.
  Emulator(std::size_t columns, std::size_t lines);

  // Applies one chunk of child output; replies it raises land in the pending list.
  void advance(std::string_view bytes) { processor_.advance(terminal_, bytes); }
  std::vector<std::string> take_replies() { return replies_->take(); }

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
