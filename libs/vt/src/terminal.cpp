// The public Terminal and Processor: thin wrappers over the state, plus the synchronized-update
// buffering of the processor.
#include "vt/terminal.hpp"

#include <algorithm>
#include <cstring>

#include "parser.hpp"
#include "state.hpp"

namespace vt {

// ---------------------------------------------------------------------------------------------
// Terminal

Terminal::Terminal(std::size_t columns, std::size_t lines, Listener* listener)
    : state_(std::make_unique<TerminalState>(columns, lines, listener)) {}
Terminal::~Terminal() = default;
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;

void Terminal::resize(std::size_t columns, std::size_t lines) { state_->resize(columns, lines); }

void Terminal::scroll_to_bottom() { state_->grid().scroll_display_to_bottom(); }

void Terminal::scroll_lines(std::int64_t delta) {
  if (state_->has_cells()) state_->grid().scroll_display(delta);
}

std::size_t Terminal::columns() const { return state_->columns(); }
std::size_t Terminal::screen_lines() const { return state_->screen_lines(); }

std::size_t Terminal::display_offset() const {
  return state_->has_cells() ? state_->grid().display_offset() : 0;
}

std::size_t Terminal::history_size() const {
  return state_->has_cells() ? state_->grid().history() : 0;
}

std::size_t Terminal::total_lines() const { return screen_lines() + history_size(); }

bool Terminal::alt_screen() const { return state_->alt_screen(); }

CursorPosition Terminal::cursor() const {
  return CursorPosition{static_cast<std::int64_t>(state_->cursor_y()), state_->cursor_x()};
}

std::span<const Cell> Terminal::line(std::int64_t line) const {
  return {state_->grid().row(line), state_->grid().columns()};
}

std::u32string_view Terminal::zero_width(std::int64_t line, std::size_t column) const {
  const detail::Grid& g = state_->grid();
  return g.zero_width(g.row(line)[column]);
}

Link Terminal::link(LinkId id) const { return state_->link(id); }
CursorStyle Terminal::cursor_style() const { return state_->cursor_style(); }
InputModes Terminal::input_modes() const { return state_->input_modes(); }

// ---------------------------------------------------------------------------------------------
// Processor

namespace {
// The end of a synchronized update, as programs send it.
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
}  // namespace

class ProcessorState {
 public:
  // Not zeroed: pages are touched only when an update really holds bytes.
  ProcessorState() : buffer(std::make_unique_for_overwrite<char[]>(kSyncBufferSize)) {}

  detail::Parser<TerminalState> parser;
  std::unique_ptr<char[]> buffer;
  std::size_t held = 0;
  std::size_t matched = 0;  // bytes of kSyncEnd matched at the end of the buffer
  bool syncing = false;

  void run(TerminalState& t, const char* p, std::size_t n) {
    while (n > 0) {
      std::size_t used;
      if (syncing) {
        used = hold(t, p, n);
      } else {
        used = advance_parser(parser, t, reinterpret_cast<const unsigned char*>(p), n);
        if (t.take_sync_start()) {
          syncing = true;
          held = 0;
          matched = 0;
        }
      }
      p += used;
      n -= used;
    }
  }

  // Applies the held bytes at once; starts of updates inside them are not honoured again.
  void flush(TerminalState& t) {
    syncing = false;
    t.set_replaying(true);
    std::size_t pos = 0;
    while (pos < held) {
      pos += advance_parser(parser, t, reinterpret_cast<const unsigned char*>(buffer.get() + pos),
                            held - pos);
      t.take_sync_start();
    }
    t.set_replaying(false);
    held = 0;
    matched = 0;
  }

  // Holds bytes back until the update ends; returns how many bytes it took.
  std::size_t hold(TerminalState& t, const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (held == kSyncBufferSize) {
        // The buffer is full: the update ends here, and what follows is applied as it comes.
        flush(t);
        t.end_sync();
        return i;
      }
      const char b = p[i++];
      buffer[held++] = b;
      if (b == kSyncEnd[matched]) {
        if (++matched == kSyncEnd.size()) {
          flush(t);  // the held bytes end with the DECRST that closes the update
          return i;
        }
      } else {
        matched = b == kSyncEnd[0] ? 1 : 0;
      }
    }
    return i;
  }
};

Processor::Processor() : state_(std::make_unique<ProcessorState>()) {}
Processor::~Processor() = default;
Processor::Processor(Processor&&) noexcept = default;
Processor& Processor::operator=(Processor&&) noexcept = default;

void Processor::advance(Terminal& terminal, std::string_view bytes) {
  state_->run(terminal.state(), bytes.data(), bytes.size());
}

}  // namespace vt
