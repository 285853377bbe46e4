// Terminal core: an xterm-class screen model (primary screen with scrollback, alternate screen)
// and the escape-sequence processor that applies a program's output to it. No threads, no I/O:
// replies the terminal owes the program are handed to a Listener.
//
// Sizes. A terminal holds `columns` x `lines` cells per screen. Either dimension may be 0: the
// terminal then has no cells, reports the size it was given, ignores printing and keeps the
// content it had at its last real size, which a later resize to a real size starts from. A size
// whose cell count exceeds kMaxCells is clamped (columns first to kMaxCells, then lines to
// kMaxCells / columns, a line without columns counting as one cell) and columns() and
// screen_lines() report the size actually used.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

  // Built as one 32-bit value (little-endian: kind, a, b, c), which stores in one go.
  static constexpr Color named(std::uint16_t n) { return of(Kind::Named, n); }
  static constexpr Color indexed(std::uint8_t i) { return of(Kind::Indexed, i); }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
    return of(Kind::Rgb, static_cast<std::uint32_t>(r | (g << 8) | (bl << 16)));
  }
  constexpr std::uint16_t named_value() const { return static_cast<std::uint16_t>(a | (b << 8)); }
  // The four bytes at once: renderers compare colours for every run of cells.
  friend constexpr bool operator==(Color x, Color y) {
    return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
  }

 private:
  static constexpr Color of(Kind kind, std::uint32_t bytes) {
    static_assert(std::endian::native == std::endian::little);
    return std::bit_cast<Color>(static_cast<std::uint32_t>(kind) | (bytes << 8));
  }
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
// Kept by selective erasing (DECSCA) or by every erase (the ISO guarded area). Not a rendition.
inline constexpr std::uint16_t kProtected = 32768;
inline constexpr std::uint16_t kAllUnderlines =
    kUnderline | kDoubleUnderline | kCurlyUnderline | kDottedUnderline | kDashedUnderline;
}  // namespace flag

// Hyperlinks (OSC 8). Each distinct link (its URI and its id= parameter) gets a number while
// cells show it; Terminal::link() gives its text back. The numbers are bounded so that a cell
// can hold one: at most kMaxLinks links at once (numbers no cell holds any more are reused), a
// URI of at most kMaxLinkUri bytes and an id of at most kMaxLinkId bytes. A link over a bound
// is not started (the text after it is printed without a link).
using LinkId = std::uint16_t;
inline constexpr LinkId kNoLink = 0;
inline constexpr std::size_t kMaxLinks = 2047;
inline constexpr std::size_t kMaxLinkUri = 2048;
inline constexpr std::size_t kMaxLinkId = 256;

// One screen cell, 16 bytes. A blank cell is a space with default colours, no flags, no link.
struct Cell {
  char32_t ch : 21 = U' ';  // any Unicode scalar value fits in 21 bits
  // The hyperlink over this cell, kNoLink for none. It shares the first word with the
  // character so that the cell stays 16 bytes.
  LinkId link : 11 = kNoLink;
  Color fg = Color::named(kDefaultForeground);
  Color bg = Color::named(kDefaultBackground);
  std::uint16_t flags = 0;
  // Non-zero when zero-width characters are attached; read them with Terminal::zero_width().
  std::uint16_t extra = 0;

  friend bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 16);
static_assert(kMaxLinks < (1u << 11));

// Everything the terminal raises besides changing its screen.
enum class EventKind : std::uint8_t {
  PtyWrite,              // text: bytes to write back to the program (device reports and the like)
  Title,                 // text: new window title (OSC 0/2)
  ResetTitle,            // title reset to the default
  Bell,                  // BEL outside a string (the BEL that ends an OSC is no bell)
  ClipboardStore,        // text: the decoded selection data of OSC 52
  ClipboardLoad,         // OSC 52 query: needs a front end, never answered by the core
  ColorRequest,          // text: the OSC that asked (4/10/11/12 with '?'): needs a front end
  TextAreaSizeRequest,   // CSI 14 t (pixels): needs a front end
  CursorBlinkingChange,  // DECSET/DECRST 12, DECSCUSR
  MouseCursorDirty,      // mouse tracking mode changed
  WorkingDirectory,      // text: the URI of OSC 7 as the program sent it (not validated)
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

// How the cursor is drawn, as the program asked: DECTCEM (25) shows or hides it; DECSCUSR picks
// the shape and whether it blinks (0 and 1 blinking block, 2 steady block, 3 and 4 blinking and
// steady underline, 5 and 6 blinking and steady bar); mode 12 switches blinking alone. DECSTR
// and RIS bring back a visible steady block, xterm's default.
enum class CursorShape : std::uint8_t { Block, Underline, Bar };
struct CursorStyle {
  bool visible = true;
  CursorShape shape = CursorShape::Block;
  bool blinking = false;
  friend bool operator==(const CursorStyle&, const CursorStyle&) = default;
};

// Which mouse events the program asked for: X10 (9) presses only, Normal (1000) presses and
// releases, Button (1002) also motion while a button is held, Any (1003) all motion. One at a
// time: setting one replaces the other, and resetting any of them ends tracking (as xterm).
enum class MouseTracking : std::uint8_t { None, X10, Normal, Button, Any };
// How mouse positions are encoded: UTF-8 (1005), SGR (1006) or urxvt (1015) instead of the
// default bytes. One at a time: setting one replaces the other; resetting one ends only itself.
enum class MouseEncoding : std::uint8_t { Default, Utf8, Sgr, Urxvt };

// What a front end needs to encode keys, pastes and mouse events the way the program expects.
// DECSTR resets application cursor and keypad; RIS resets all but alternate_scroll, which
// xterm keeps through both.
struct InputModes {
  bool application_cursor = false;  // DECCKM (1): cursor keys send SS3 instead of CSI
  bool application_keypad = false;  // DECKPAM / DECKPNM, DECNKM (66)
  bool bracketed_paste = false;     // 2004
  MouseTracking mouse_tracking = MouseTracking::None;
  MouseEncoding mouse_encoding = MouseEncoding::Default;
  bool focus_events = false;      // 1004: report focus in and out
  bool alternate_scroll = false;  // 1007: the wheel sends cursor keys on the alternate screen
  bool newline = false;           // LNM (20): Enter sends CR LF
  friend bool operator==(const InputModes&, const InputModes&) = default;
};

// A hyperlink's text: the URI and the id= parameter, bytes as the program sent them (not
// validated). Both empty for kNoLink or a number not in use.
struct Link {
  std::string_view uri;
  std::string_view id;
};

// What makes cells look alike to a renderer: colours, flags and (when asked for) the link.
struct Style {
  Color fg = Color::named(kDefaultForeground);
  Color bg = Color::named(kDefaultBackground);
  std::uint16_t flags = 0;
  LinkId link = kNoLink;
  // All twelve bytes at once (there is no padding).
  friend bool operator==(const Style& x, const Style& y) {
    return std::memcmp(&x, &y, sizeof(Style)) == 0;
  }
};
static_assert(sizeof(Style) == 12);

// A run of cells of one row with equal style: columns [begin, end). The cells of
// [begin, plain_end) are plain, an ASCII character and no zero-width characters (only
// StyleRuns::next(run, ascii) looks for them; next(run) leaves plain_end at begin).
struct StyleRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t plain_end = 0;
  Style style;
};

// Whether a change of link alone ends a run; with Ignore, runs carry kNoLink.
enum class RunLinks : bool { Ignore, Break };

// Splits a row (Terminal::line()) into maximal runs of equal style, left to right: what every
// renderer draws, and what a frame of the screen reports. Inline, since a renderer reads every
// visible cell through it:
//
//   vt::StyleRuns runs(term.line(y), vt::RunLinks::Ignore);
//   for (vt::StyleRun run; runs.next(run);) draw(run.begin, run.end, run.style);
//
// next(run, ascii) also writes the characters of the run's plain cells [begin, plain_end) to
// `ascii`, one byte each, in the same pass; the caller then needs to look only at the cells
// from plain_end on (rare: characters beyond ASCII, zero-width characters).
class StyleRuns {
 public:
  StyleRuns(std::span<const Cell> row, RunLinks links)
      : cells_(row.data()),
        size_(row.size()),
        key_(links == RunLinks::Break ? kForeground | kLink : kForeground) {}

  bool next(StyleRun& run) { return advance<false>(run, nullptr); }
  bool next(StyleRun& run, char* ascii) { return advance<true>(run, ascii); }

 private:
  // A cell as two words (little-endian): the first holds the character (bits 0-20), the link
  // (21-31) and the foreground (32-63); the second the background (0-31), the flags (32-47)
  // and the zero-width index (48-63). Comparing masked words compares styles; protection is
  // no style (flags bit 15 is left out).
  static constexpr std::uint64_t kLink = std::uint64_t{0x7ff} << 21;
  static constexpr std::uint64_t kForeground = std::uint64_t{0xffffffff} << 32;
  static constexpr std::uint64_t kBackgroundAndFlags = 0x00007fffffffffff;
  static_assert(std::endian::native == std::endian::little);
  static_assert(offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 8 && offsetof(Cell, flags) == 12 &&
                offsetof(Cell, extra) == 14);

  struct Words {
    std::uint64_t first;
    std::uint64_t second;
  };
  static Words words(const Cell& c) {
    Words w;
    std::memcpy(&w, &c, sizeof w);
    return w;
  }

  template <bool kWrite>
  bool advance(StyleRun& run, char* ascii) {
    std::size_t k = end_;
    if (k >= size_) return false;
    const Words h = words(cells_[k]);
    const std::uint64_t style_first = h.first & key_;
    const std::uint64_t style_second = h.second & kBackgroundAndFlags;
    const auto same_style = [&](const Words& w) {
      return (w.first & key_) == style_first && (w.second & kBackgroundAndFlags) == style_second;
    };
    run.begin = k;
    run.plain_end = k;
    if constexpr (kWrite) {
      // Plain cells of the run's style and the first cell's link: the exclusive or leaves only
      // the character when foreground and link match; the second word equals the style's only
      // when the zero-width index is 0 as well. A cell with another link, where links do not
      // count, is left to the caller like any other cell that is not plain.
      const std::uint64_t plain_first = h.first & (kForeground | kLink);
      Words w = h;
      while ((w.first ^ plain_first) < 0x80 && w.second == style_second) {
        *ascii++ = static_cast<char>(w.first);
        if (++k == size_) break;
        w = words(cells_[k]);
      }
      run.plain_end = k;
      // Mostly the run ends at the cell that stopped the loop: no need to read it again.
      if (k < size_ && !same_style(w)) return finish(run, h, k);
    }
    while (k < size_ && same_style(words(cells_[k]))) ++k;
    return finish(run, h, k);
  }

  bool finish(StyleRun& run, const Words& head, std::size_t end) {
    run.end = end_ = end;
    // The style from the words in registers: foreground and background, then the flags and the
    // link (moved from bit 21 of the cell's word to bit 16 of the style's last four bytes).
    const std::uint64_t colours = (head.first >> 32) | (head.second << 32);
    const auto rest = static_cast<std::uint32_t>(((head.second >> 32) & 0x7fff) |
                                                 ((head.first & key_ & kLink) >> 5));
    char* style = reinterpret_cast<char*>(&run.style);  // trivially copyable, no padding
    std::memcpy(style, &colours, sizeof colours);
    std::memcpy(style + sizeof colours, &rest, sizeof rest);
    return true;
  }
  static_assert(offsetof(Style, bg) == 4 && offsetof(Style, flags) == 8 &&
                offsetof(Style, link) == 10);

  const Cell* cells_;
  std::size_t size_;
  std::size_t end_ = 0;
  std::uint64_t key_;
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
  // The URI and id of a link that cells hold (Cell::link, Style::link). Valid until the
  // terminal changes next.
  Link link(LinkId id) const;

  CursorStyle cursor_style() const;
  InputModes input_modes() const;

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
