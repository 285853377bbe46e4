// The emulator and its reply collector.
#include "emulator.hpp"

namespace host {

void PendingReplies::push(std::string_view reply) {
  std::lock_guard lock(mutex_);
  replies_.emplace_back(reply);
}

std::vector<std::string> PendingReplies::take() {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  out.swap(replies_);
  return out;
}

void ReplyCollector::on_event(const vt::Event& event) {
  if (event.kind == vt::EventKind::PtyWrite) replies_->push(event.text);
}

Emulator::Emulator(std::size_t columns, std::size_t lines)
    : replies_(std::make_shared<PendingReplies>()),
      collector_(std::make_unique<ReplyCollector>(replies_)),
      terminal_(columns, lines, collector_.get()) {}

}  // namespace host
