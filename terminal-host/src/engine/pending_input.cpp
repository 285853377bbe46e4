// Pending input: non-blocking writes in the order the bytes were accepted.
#include "pending_input.hpp"

#include "session.hpp"

namespace host {
namespace {

std::string_view prefix_of(PendingInput::Source source) {
  return source == PendingInput::Source::Input ? "terminal input failed: "
                                               : "terminal response failed: ";
}

void report(EventSink& events, PendingInput::Source source, std::string_view text) {
  std::string message(prefix_of(source));
  message += text;
  events.write(Event{Event::Error{std::move(message)}});
}

}  // namespace

std::string input_buffer_full(std::size_t waiting) {
  return "input buffer full (" + std::to_string(waiting) +
         " bytes wait for the program to read them)";
}

bool PendingInput::write_now(Source source, std::string_view& bytes, Session& session,
                             EventSink& events) {
  while (!bytes.empty()) {
    auto n = session.write_some(bytes);
    if (!n) {
      report(events, source, n.error().text());
      return false;
    }
    if (*n == 0) break;
    bytes.remove_prefix(*n);
  }
  return true;
}

void PendingInput::submit(Source source, std::string_view bytes, Session& session,
                          EventSink& events) {
  if (!pieces_.empty()) {
    if (size_ + bytes.size() > kPendingInputBytes) {
      report(events, source, input_buffer_full(size_));
      return;
    }
    // Behind what already waits: the terminal may have room by now.
    flush(session, events);
  }
  if (pieces_.empty() && (!write_now(source, bytes, session, events) || bytes.empty())) return;
  pieces_.push_back(Piece{source, std::string(bytes)});
  size_ += bytes.size();
}

void PendingInput::flush(Session& session, EventSink& events) {
  while (!pieces_.empty()) {
    Piece& piece = pieces_.front();
    std::string_view rest = std::string_view(piece.bytes).substr(piece.written);
    const std::size_t before = rest.size();
    const bool ok = write_now(piece.source, rest, session, events);
    // A failed piece is dropped whole: its bytes will never reach the child in order.
    const std::size_t done = ok ? before - rest.size() : before;
    piece.written += done;
    size_ -= done;
    if (ok && !rest.empty()) return;  // no room for more
    pieces_.pop_front();
  }
}

void PendingInput::clear() {
  pieces_.clear();
  size_ = 0;
}

}  // namespace host
