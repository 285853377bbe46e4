// The emulator and its reply collector.
#include "emulator.hpp"

#include "utf8.hpp"

namespace host {

// Sorts the terminal core's events: its writes to the pseudo-terminal go into a mutex-guarded list
// that take() empties, while titles, bells, working directories and clipboard stores become host
// notices only when their feature is switched on. The Emulator builds the shared list first, then
// the collector holding it, then the terminal that points at the collector.
void PendingReplies::push(std::string_view reply) {
  std::lock_guard lock(mutex_);
  replies_.emplace_back(reply);
}

std::vector<std::string> PendingReplies::take() {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  // Swapping under the lock hands over the whole list at once; replies pushed afterwards land in
  // the emptied one.
  out.swap(replies_);
  return out;
}

void ReplyCollector::on_event(const vt::Event& event) {
  switch (event.kind) {
    case vt::EventKind::PtyWrite:
      replies_->push(event.text);
      break;
    case vt::EventKind::Title:
    case vt::EventKind::ResetTitle:
      if (features_.has(Feature::Title)) {
        // ResetTitle becomes a Title notice with an empty title.
        const std::string_view title =
            event.kind == vt::EventKind::Title ? event.text : std::string_view();
        notices_.push_back(Event{Event::Title{lossy_utf8(title)}});
      }
      break;
    case vt::EventKind::Bell:
      if (features_.has(Feature::Bell)) notices_.push_back(Event{Event::Bell{}});
      break;
    case vt::EventKind::WorkingDirectory:
      // A directory that is not UTF-8 cannot be named faithfully in JSON: none is better
      // than a wrong one.
      if (features_.has(Feature::Cwd) && is_valid_utf8(event.text)) {
        notices_.push_back(Event{Event::Cwd{std::string(event.text)}});
      }
      break;
    case vt::EventKind::ClipboardStore:
      if (features_.has(Feature::Clipboard)) {
        notices_.push_back(Event{Event::Clipboard{std::string(event.text)}});
      }
      break;
    default:
      break;
  }
}

Emulator::Emulator(std::size_t columns, std::size_t lines, Features features)
    : replies_(std::make_shared<PendingReplies>()),
      collector_(std::make_unique<ReplyCollector>(replies_, features)),
      terminal_(columns, lines, collector_.get()) {}

}  // namespace host
