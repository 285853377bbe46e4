// Frames built from a terminal core fed real bytes: text, style runs, cursor and scrolling.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/frame.hpp"
#include "vt/terminal.hpp"

namespace host {
namespace {

struct Screen {
  Screen(std::size_t columns, std::size_t lines) : terminal(columns, lines, nullptr) {}
  Frame feed(std::string_view bytes) {
    processor.advance(terminal, bytes);
    return build_frame(terminal);
  }
  vt::Terminal terminal;
  vt::Processor processor;
};

Color named(std::uint16_t n) { return Color{Color::Kind::Named, n, {0, 0, 0}}; }
Color indexed(std::uint16_t n) { return Color{Color::Kind::Indexed, n, {0, 0, 0}}; }
Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return Color{Color::Kind::Rgb, 0, {r, g, b}};
}
const Color kFg = named(256);
const Color kBg = named(257);

void expect_span(const Span& span, std::uint64_t start, std::uint64_t length, Color fg, Color bg,
                 std::uint16_t flags) {
  EXPECT_EQ(span.start, start);
  EXPECT_EQ(span.length, length);
  EXPECT_TRUE(span.foreground == fg) << "foreground differs at span " << start;
  EXPECT_TRUE(span.background == bg) << "background differs at span " << start;
  EXPECT_EQ(span.flags, flags);
}

// The rows of a frame's text.
std::vector<std::string> rows(const Frame& frame) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  for (;;) {
    auto lf = frame.text.find('\n', begin);
    out.push_back(
        frame.text.substr(begin, lf == std::string::npos ? std::string::npos : lf - begin));
    if (lf == std::string::npos) return out;
    begin = lf + 1;
  }
}

TEST(EngineFrame, FreshScreenIsBlankWithoutSpans) {
  Screen screen(80, 24);
  Frame frame = build_frame(screen.terminal);
  EXPECT_EQ(frame.columns, 80u);
  EXPECT_EQ(frame.lines, 24u);
  ASSERT_EQ(frame.text.size(), 1943u);
  auto r = rows(frame);
  ASSERT_EQ(r.size(), 24u);
  for (const auto& row : r) EXPECT_EQ(row, std::string(80, ' '));
  EXPECT_TRUE(frame.spans.empty());
  EXPECT_EQ(frame.cursor_row, 0u);
  EXPECT_EQ(frame.cursor_column, 0u);
  EXPECT_EQ(frame.display_offset, 0u);
  EXPECT_EQ(frame.history_size, 0u);
  EXPECT_FALSE(frame.alt_screen);
}

TEST(EngineFrame, BoldRedTextIsOneSpan) {
  Screen screen(80, 24);
  Frame frame = screen.feed("\x1b[1;31mAB\x1b[0mcd");
  EXPECT_EQ(frame.text.substr(0, 5), "ABcd ");
  ASSERT_EQ(frame.spans.size(), 1u);
  expect_span(frame.spans[0], 0, 2, named(1), kBg, 2);
  EXPECT_EQ(frame.cursor_column, 4u);
}

TEST(EngineFrame, WrappedRowsSplitSpansAndFlagTheLastCell) {
  Screen screen(10, 3);
  Frame frame = screen.feed("\x1b[31m" + std::string(15, 'x'));
  auto r = rows(frame);
  EXPECT_EQ(r[0], std::string(10, 'x'));
  EXPECT_EQ(r[1], std::string(5, 'x') + std::string(5, ' '));
  ASSERT_EQ(frame.spans.size(), 3u);
  expect_span(frame.spans[0], 0, 9, named(1), kBg, 0);
  expect_span(frame.spans[1], 9, 1, named(1), kBg, 16);
  // Row 1 begins after 10 cells and the line feed; the line feed is in no span.
  expect_span(frame.spans[2], 11, 5, named(1), kBg, 0);

  // With default colours the wrapped cell is still a span of its own.
  Screen plain(10, 3);
  Frame wrapped = plain.feed(std::string(12, 'y'));
  ASSERT_EQ(wrapped.spans.size(), 1u);
  expect_span(wrapped.spans[0], 9, 1, kFg, kBg, 16);
}

TEST(EngineFrame, ErasedCellsCarryTheBackground) {
  Screen screen(80, 24);
  Frame frame = screen.feed("\x1b[41m\x1b[2K");
  EXPECT_EQ(rows(frame)[0], std::string(80, ' '));
  ASSERT_EQ(frame.spans.size(), 1u);
  expect_span(frame.spans[0], 0, 80, kFg, named(1), 0);
}

TEST(EngineFrame, WideCharacterAndItsSpacer) {
  Screen screen(80, 24);
  Frame frame = screen.feed("\xe4\xb8\xad");  // U+4E2D, two columns wide
  EXPECT_EQ(rows(frame)[0], "\xe4\xb8\xad" + std::string(79, ' '));
  ASSERT_EQ(frame.spans.size(), 2u);
  expect_span(frame.spans[0], 0, 1, kFg, kBg, 32);
  expect_span(frame.spans[1], 1, 1, kFg, kBg, 64);
  EXPECT_EQ(frame.cursor_column, 2u);
}

TEST(EngineFrame, CharactersAboveTheBmpCountTwo) {
  Screen screen(80, 24);
  // U+1D400 is one column wide; the red B after it starts at UTF-16 offset 2.
  Frame frame = screen.feed("\xf0\x9d\x90\x80\x1b[31mB");
  ASSERT_EQ(frame.spans.size(), 1u);
  expect_span(frame.spans[0], 2, 1, named(1), kBg, 0);

  // An emoji is wide: 2 units for the character, then its spacer, then the red C.
  Screen emoji(80, 24);
  Frame wide = emoji.feed("\xf0\x9f\x98\x80\x1b[31mC");
  ASSERT_EQ(wide.spans.size(), 3u);
  expect_span(wide.spans[0], 0, 2, kFg, kBg, 32);
  expect_span(wide.spans[1], 2, 1, kFg, kBg, 64);
  expect_span(wide.spans[2], 3, 1, named(1), kBg, 0);
  // The second row starts after 81 units on the first (80 cells, one of them 2 units) and the line
  // feed.
  Frame next = emoji.feed("\r\n\x1b[32mD");
  ASSERT_EQ(next.spans.size(), 4u);
  expect_span(next.spans[3], 82, 1, named(2), kBg, 0);
}

TEST(EngineFrame, CombiningMarkJoinsItsCell) {
  Screen screen(80, 24);
  Frame frame = screen.feed("\x1b[31me\xcc\x81\x1b[0mx");  // red e + U+0301, then a plain x
  EXPECT_EQ(frame.text.substr(0, 4), "e\xcc\x81x");
  EXPECT_EQ(rows(frame)[0].size(), 82u);  // 80 cells, the mark adding its two UTF-8 bytes
  ASSERT_EQ(frame.spans.size(), 1u);
  expect_span(frame.spans[0], 0, 2, named(1), kBg, 0);
  EXPECT_EQ(frame.cursor_column, 2u);
}

TEST(EngineFrame, TabCellHoldsATab) {
  Screen screen(80, 24);
  Frame frame = screen.feed("\tX");
  EXPECT_EQ(rows(frame)[0].substr(0, 10), "\t       X ");
  EXPECT_TRUE(frame.spans.empty());
  EXPECT_EQ(frame.cursor_column, 9u);
}

TEST(EngineFrame, ColourKindsStayApart) {
  Screen screen(80, 24);
  Frame frame = screen.feed("\x1b[38;5;1mA\x1b[31mB\x1b[38;2;1;2;3;48;5;200mC\x1b[38;2;1;2;4mD");
  ASSERT_EQ(frame.spans.size(), 4u);
  expect_span(frame.spans[0], 0, 1, indexed(1), kBg, 0);
  expect_span(frame.spans[1], 1, 1, named(1), kBg, 0);
  expect_span(frame.spans[2], 2, 1, rgb(1, 2, 3), indexed(200), 0);
  expect_span(frame.spans[3], 3, 1, rgb(1, 2, 4), indexed(200), 0);
}

TEST(EngineFrame, ScrolledBackViewShowsHistoryAndMovesTheCursorRow) {
  Screen screen(80, 24);
  std::string out;
  for (int i = 0; i < 40; ++i) out += "line " + std::to_string(i) + "\r\n";
  Frame live = screen.feed(out);
  EXPECT_EQ(live.history_size, 17u);
  EXPECT_EQ(live.cursor_row, 23u);
  EXPECT_EQ(rows(live)[0].substr(0, 7), "line 17");

  screen.terminal.scroll_lines(5);
  Frame back = build_frame(screen.terminal);
  EXPECT_EQ(back.display_offset, 5u);
  EXPECT_EQ(back.cursor_row, 28u);
  EXPECT_EQ(back.cursor_column, 0u);
  EXPECT_EQ(back.history_size, 17u);
  auto r = rows(back);
  EXPECT_EQ(r[0].substr(0, 8), "line 12 ");
  EXPECT_EQ(r[23].substr(0, 8), "line 35 ");
}

TEST(EngineFrame, AlternateScreenHasNoHistory) {
  Screen screen(80, 24);
  std::string out;
  for (int i = 0; i < 30; ++i) out += "row " + std::to_string(i) + "\r\n";
  EXPECT_GT(screen.feed(out).history_size, 0u);
  Frame alt = screen.feed("\x1b[?1049h\x1b[Halt");
  EXPECT_TRUE(alt.alt_screen);
  EXPECT_EQ(alt.history_size, 0u);
  EXPECT_EQ(rows(alt)[0].substr(0, 4), "alt ");
  Frame back = screen.feed("\x1b[?1049l");
  EXPECT_FALSE(back.alt_screen);
  EXPECT_GT(back.history_size, 0u);
}

TEST(EngineFrame, ZeroColumnsOrLines) {
  Screen no_columns(0, 5);
  Frame a = no_columns.feed("hello\r\n\x1b[31mworld");
  EXPECT_EQ(a.columns, 0u);
  EXPECT_EQ(a.lines, 5u);
  EXPECT_EQ(a.text, "\n\n\n\n");
  EXPECT_TRUE(a.spans.empty());

  Screen no_lines(80, 0);
  Frame b = no_lines.feed("hello\r\n\x1b[31mworld");
  EXPECT_EQ(b.columns, 80u);
  EXPECT_EQ(b.lines, 0u);
  EXPECT_EQ(b.text, "");
  EXPECT_TRUE(b.spans.empty());
}

// Without columns, a frame is a line feed per line less one, and the lines are bounded by the
// cell budget however many were asked for.
TEST(EngineFrame, NoColumnsAndHugeLineCounts) {
  Screen started(0, SIZE_MAX);
  Frame a = started.feed("hello\r\n");
  EXPECT_EQ(a.lines, vt::kMaxCells);
  EXPECT_EQ(a.text, std::string(vt::kMaxCells - 1, '\n'));
  Screen resized(80, 24);
  resized.terminal.resize(0, std::size_t{1} << 63);
  Frame b = build_frame(resized.terminal);
  EXPECT_EQ(b.columns, 0u);
  EXPECT_EQ(b.lines, vt::kMaxCells);
  EXPECT_EQ(b.text.size(), vt::kMaxCells - 1);
  EXPECT_TRUE(b.spans.empty());
}

TEST(EngineFrame, TallAndWideScreensKeepTheirSize) {
  Screen tall(80, 66000);
  Frame t = tall.feed(std::string(65998, '\n') + "bottom");
  EXPECT_EQ(t.lines, 66000u);
  EXPECT_EQ(t.text.size(), 80u * 66000u + 65999u);
  EXPECT_EQ(t.cursor_row, 65998u);
  EXPECT_EQ(rows(t)[65998].substr(0, 6), "bottom");

  Screen wide(70000, 24);
  Frame w = wide.feed(std::string(69998, ' ') + "ab");
  EXPECT_EQ(w.columns, 70000u);
  EXPECT_EQ(w.text.size(), 70000u * 24u + 23u);
  EXPECT_EQ(rows(w)[0].substr(69998, 2), "ab");
}

TEST(EngineFrame, ClampedScreenReportsTheSizeInUse) {
  Screen huge(4096, 4096);
  Frame f = build_frame(huge.terminal);
  EXPECT_EQ(f.columns, huge.terminal.columns());
  EXPECT_EQ(f.lines, huge.terminal.screen_lines());
  EXPECT_LE(f.columns * f.lines, vt::kMaxCells);
  EXPECT_EQ(f.text.size(), f.columns * f.lines + f.lines - 1);
}

TEST(EngineFrame, ReusedFrameMatchesAFreshOne) {
  Screen screen(20, 4);
  Frame reused;
  build_frame_into(screen.terminal, reused);
  screen.processor.advance(screen.terminal, "\x1b[1mbold\x1b[0m \x1b[44mblue\r\nnext");
  build_frame_into(screen.terminal, reused);
  Frame fresh = build_frame(screen.terminal);
  EXPECT_EQ(reused.text, fresh.text);
  ASSERT_EQ(reused.spans.size(), fresh.spans.size());
  ASSERT_EQ(fresh.spans.size(), 3u);
  expect_span(reused.spans[0], 0, 4, kFg, kBg, 2);
  expect_span(reused.spans[1], 5, 4, kFg, named(4), 0);
  expect_span(reused.spans[2], 21, 4, kFg, named(4), 0);  // the blue background goes on
  EXPECT_EQ(reused.cursor_row, 1u);
  EXPECT_EQ(reused.cursor_column, 4u);
}

// Runs mixing plain ASCII cells with cells that hold more (a character beyond ASCII, one above
// U+FFFF, a combining mark), within one style and at a change of style: the run goes on or
// ends exactly where the style says, and the offsets count UTF-16 code units.
TEST(EngineFrame, RunsMixingAsciiAndOtherCharacters) {
  const Color red = named(1);
  const Color green = named(2);
  const struct {
    const char* input;
    const char* first_row;
    std::vector<Span> spans;
  } cases[] = {
      {"ab\xc3\xa9"
       "cd",
       "ab\xc3\xa9"
       "cd     ",
       {}},
      {"\x1b[31mab\xc3\xa9"
       "cd",
       "ab\xc3\xa9"
       "cd     ",
       {{0, 5, red, kBg, 0}}},
      {"\x1b[31ma\xcc\x81"
       "bc\x1b[32md",
       "a\xcc\x81"
       "bcd      ",
       {{0, 4, red, kBg, 0}, {4, 1, green, kBg, 0}}},
      {"\x1b[31m\xf0\x9d\x90\x80x\x1b[0my", "\xf0\x9d\x90\x80xy       ", {{0, 3, red, kBg, 0}}},
      {"\x1b[31mab\x1b[32m\xc3\xa9"
       "c",
       "ab\xc3\xa9"
       "c      ",
       {{0, 2, red, kBg, 0}, {2, 2, green, kBg, 0}}},
      {"\x1b[31m\xc3\xa9\x1b[32ma",
       "\xc3\xa9"
       "a        ",
       {{0, 1, red, kBg, 0}, {1, 1, green, kBg, 0}}},
      {"x\xc3\xa9\x1b[31my",
       "x\xc3\xa9"
       "y       ",
       {{2, 1, red, kBg, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Screen screen(10, 2);
    Frame frame = screen.feed(c.input);
    auto r = rows(frame);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], c.first_row);
    EXPECT_EQ(r[1], std::string(10, ' '));
    ASSERT_EQ(frame.spans.size(), c.spans.size());
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      const Span& want = c.spans[i];
      expect_span(frame.spans[i], want.start, want.length, want.foreground, want.background,
                  want.flags);
    }
  }
}

// Hyperlinks are kept by the terminal core, but a frame without them must not change: the same
// text and spans as for the same output without the links.
TEST(EngineFrame, LinksLeaveTheFrameAsItWas) {
  const auto link = [](const char* uri) { return std::string("\x1b]8;;") + uri + "\x1b\\"; };
  const std::string plain = "\x1b[31mred \x1b[1mbold\x1b[m text \xc3\xa9 \xe4\xb8\xad end";
  const std::string linked = "\x1b[31mre" + link("http://a") + "d \x1b[1mbo" + link("http://b") +
                             "ld\x1b[m te" + link("") + "xt " + link("http://c") +
                             "\xc3\xa9 \xe4\xb8\xad e" + link("") + "nd";
  Screen a(12, 3);
  Screen b(12, 3);
  const Frame want = a.feed(plain);
  const Frame got = b.feed(linked);
  EXPECT_EQ(got.text, want.text);
  ASSERT_EQ(got.spans.size(), want.spans.size());
  for (std::size_t i = 0; i < want.spans.size(); ++i) {
    const Span& w = want.spans[i];
    expect_span(got.spans[i], w.start, w.length, w.foreground, w.background, w.flags);
  }
}

}  // namespace
}  // namespace host
