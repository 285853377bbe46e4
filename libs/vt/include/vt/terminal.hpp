// Terminal core: an xterm-class screen model (primary screen with scrollback, alternate screen)
// and the escape-sequence processor that applies a program's output to it. No threads, no I/O:
// replies the terminal owes the program are handed to a Listener.
//
// Sizes. A terminal holds `columns` x `lines` cells per screen. Either dimension may be 0: the
// terminal then has no cells, reports the size it was given, ignores printing and keeps the
// content it had at its last real size, which a later resize to a real size starts from. A size
// whose cell count exceeds kMaxCells is clamped (columns first to kMaxCells, then lines to
// kMaxCells / columns) and columns()/screen_lines() report the size actually used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vt {

// Largest number of cells one screen may hold (8 Mi cells, 128 MiB at 16 bytes a cell).
inline constexpr std::size_t kMaxCells = std::size_t{1} << 23;
// Lines of scrollback kept on the primary screen.
inline constexpr std::size_t kHistoryLimit = 10000;
// Scrollback rows are whole rows of `columns` cells, so very wide screens would make 10000
// lines cost gigabytes (70,000 columns: 11 GB). The scrollback therefore also holds at most
// this many cells: a screen keeps min(kHistoryLimit, kHistoryCellBudget / columns) lines, all
// 10000 up to 838 columns, 119 at 70,000 columns; the oldest lines drop first.
inline constexpr std::size_t kHistoryCellBudget = std::size_t{1} << 23;
// Size of the buffer that holds bytes back during a synchronized update.
inline constexpr std::size_t kSyncBufferSize = 2 * 1024 * 1024;

// Named colour numbers: 0-15 the ANSI and bright colours, and the two defaults.
inline constexpr std::uint16_t kDefaultForeground = 256;
inline constexpr std::uint16_t kDefaultBackground = 257;

// A colour as the program chose it; no palette is applied. Four bytes.
struct Color {
  enum class Kind : std::uint8_t { Named, Indexed, Rgb };
  Kind kind = Kind::Named;
  std::uint8_t a = 0;  // Named: low byte of the number; Indexed: the index; Rgb: red
  std::uint8_t b = 0;  // Named: high byte of the number; Rgb: green
  std::uint8_t c = 0;  // Rgb: blue

  static constexpr Color named(std::uint16_t n) {
    return {Kind::Named, static_cast<std::uint8_t>(n & 0xff), static_cast<std::uint8_t>(n >> 8), 0};
  }
  static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
    return {Kind::Rgb, r, g, bl};
  }
  constexpr std::uint16_t named_value() const { return static_cast<std::uint16_t>(a | (b << 8)); }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Cell attribute bits.
namespace flag {
inline constexpr std::uint16_t kInverse = 1;
inline constexpr std::uint16_t kBold = 2;
inline constexpr std::uint16_t kItalic = 4;
inline constexpr std::uint16_t kUnderline = 8;
inline constexpr std::uint16_t kWrapped = 16;
inline constexpr std::uint16_t kWide = 32;
inline constexpr std::uint16_t kWideSpacer = 64;
inline constexpr std::uint16_t kDim = 128;
inline constexpr std::uint16_t kHidden = 256;
inline constexpr std::uint16_t kStrikeout = 512;
inline constexpr std::uint16_t kLeadingWideSpacer = 1024;
inline constexpr std::uint16_t kDoubleUnderline = 2048;
inline constexpr std::uint16_t kCurlyUnderline = 4096;
inline constexpr std::uint16_t kDottedUnderline = 8192;
inline constexpr std::uint16_t kDashedUnderline = 16384;
inline constexpr std::uint16_t kAllUnderlines =
    kUnderline | kDoubleUnderline | kCurlyUnderline | kDottedUnderline | kDashedUnderline;
}  // namespace flag

// One screen cell, 16 bytes. A blank cell is a space with default colours and no flags.
struct Cell {
  char32_t ch = U' ';
  Color fg = Color::named(kDefaultForeground);
  Color bg = Color::named(kDefaultBackground);
  std::uint16_t flags = 0;
  // Non-zero when zero-width characters are attached; read them with Terminal::zero_width().
  std::uint16_t extra = 0;

  friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 16);

// Everything the terminal raises besides changing its screen.
enum class EventKind : std::uint8_t {
  PtyWrite,              // text: bytes to write back to the program (device reports and the like)
  Title,                 // text: new window title (OSC 0/2)
  ResetTitle,            // title reset to the default
  Bell,                  // BEL
  ClipboardStore,        // text: the decoded selection data of OSC 52
  ClipboardLoad,         // OSC 52 query: needs a front end, never answered by the core
  ColorRequest,          // text: the OSC that asked (4/10/11/12 with '?'): needs a front end
  TextAreaSizeRequest,   // CSI 14 t (pixels): needs a front end
  CursorBlinkingChange,  // DECSET/DECRST 12, DECSCUSR
  MouseCursorDirty,      // mouse reporting mode changed
};

struct Event {
  EventKind kind;
  std::string_view text;  // valid only during the call
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual void on_event(const Event& event) = 0;
};

struct CursorPosition {
  std::int64_t line = 0;  // 0 is the top line of the live screen
  std::size_t column = 0;
};

class TerminalState;  // the screen model; defined in the library

// The screen model: grids, cursor, modes, scrollback and display offset.
class Terminal {
 public:
  // `listener` may be null; it must outlive the terminal otherwise.
  Terminal(std::size_t columns, std::size_t lines, Listener* listener);
  ~Terminal();
  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) noexcept;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reflows the primary screen, cuts or pads the alternate one; nothing when the size is unchanged.
  void resize(std::size_t columns, std::size_t lines);

  // Moves the view: to the live screen, or by `delta` lines (positive: towards older lines),
  // clamped to 0..history_size().
  void scroll_to_bottom();
  void scroll_lines(std::int64_t delta);

  std::size_t columns() const;
  std::size_t screen_lines() const;
  std::size_t display_offset() const;
  std::size_t history_size() const;
  // Screen lines plus history lines.
  std::size_t total_lines() const;
  bool alt_screen() const;
  CursorPosition cursor() const;

  // The cells of one line: `line` from -history_size() (the oldest history line) to
  // screen_lines() - 1; line 0 is the top of the live screen. Exactly columns() cells.
  // Valid until the terminal changes next. Requires columns() > 0 and screen_lines() > 0.
  std::span<const Cell> line(std::int64_t line) const;
  // The zero-width characters attached to `cell` of that line, in the order received.
  std::u32string_view zero_width(std::int64_t line, std::size_t column) const;

  TerminalState& state() { return *state_; }
  const TerminalState& state() const { return *state_; }

 private:
  std::unique_ptr<TerminalState> state_;
};

class ProcessorState;

// The escape-sequence processor: parser state that survives between chunks and the buffer
// that holds bytes back during a synchronized update (DECSET 2026).
class Processor {
 public:
  Processor();  // allocates the kSyncBufferSize buffer once
  ~Processor();
  Processor(Processor&&) noexcept;
  Processor& operator=(Processor&&) noexcept;

  // Applies all of `bytes` to `terminal`. Chunks may split sequences and UTF-8 characters
  // anywhere; invalid UTF-8 becomes U+FFFD.
  void advance(Terminal& terminal, std::string_view bytes);

 private:
  std::unique_ptr<ProcessorState> state_;
};

}  // namespace vt
