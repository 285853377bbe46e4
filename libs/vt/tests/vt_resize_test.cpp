// Resizing: reflow of the primary screen (round trips that carry history and cursor), the
// alternate screen's cut, and the size edge cases (0, huge, very tall, very wide).
#include <gtest/gtest.h>

#include <string>

#include "vt_script.hpp"

namespace vt::test {
namespace {

using Pos = std::pair<std::int64_t, std::size_t>;

// Lines pad+i joined by CRLF with no trailing CRLF, so the cursor ends right after the last one;
// numbered(3) puts 0, 1 and 2 on three rows, and n of 0 gives an empty string.
std::string numbered(int n, const std::string& pad = "") {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += "\r\n";
    s += pad + std::to_string(i);
  }
  return s;
}

// At 10 columns the 19-character line splits; the wrap mark sits on the last cell of the row that
// continues, not on the row that CRLF ended. Widening rejoins the rows and clears the mark.
TEST(Reflow, NarrowerSplitsWiderJoins) {
  Script s(20, 5);
  s.feed("The quick brown fox\r\nsecond");
  s.term.resize(10, 5);
  EXPECT_EQ(s.screen(), (Rows{"The quick", "brown fox", "second"}));
  EXPECT_EQ(s.flags(0, 9), flag::kWrapped);
  EXPECT_EQ(s.flags(1, 9), 0);
  EXPECT_EQ(s.cursor(), (Pos{2, 6}));
  s.term.resize(20, 5);
  EXPECT_EQ(s.screen(), (Rows{"The quick brown fox", "second"}));
  EXPECT_EQ(s.flags(0, 9), 0);
  EXPECT_EQ(s.flags(0, 19), 0);
  EXPECT_EQ(s.cursor(), (Pos{1, 6}));
}

// Autowrap at 5 columns leaves the cursor at (1,3); widening joins the rows, so the cursor goes to
// column 8 and ij follows on that same row.
TEST(Reflow, JoinsLinesWrappedByTheProgram) {
  Script s(5, 3);
  s.feed("abcdefgh");
  EXPECT_EQ(s.cursor(), (Pos{1, 3}));
  s.term.resize(10, 3);
  EXPECT_EQ(s.screen(), Rows{"abcdefgh"});
  EXPECT_EQ(s.cursor(), (Pos{0, 8}));
  s.feed("ij");
  EXPECT_EQ(s.screen(), Rows{"abcdefghij"});
}

// A pending wrap survives both ways: after widening, f follows abcde on its row; after narrowing,
// the cursor sits on j at (1,4) and k starts row 2.
TEST(Reflow, PendingWrapCursorStaysAfterItsText) {
  Script s(5, 3);
  s.feed("abcde");
  s.term.resize(10, 3);
  s.feed("f");
  EXPECT_EQ(s.screen(), Rows{"abcdef"});
  Script t(10, 3);
  t.feed("abcdefghij");
  t.term.resize(5, 3);
  EXPECT_EQ(t.cursor(), (Pos{1, 4}));
  t.feed("k");
  EXPECT_EQ(t.screen(), (Rows{"abcde", "fghij", "k"}));
}

// 13 lines on 4 rows leave 9 in history. At 4 columns each lineN takes two rows, so 24 rows plus
// tail make 25: 21 go to history and row 0 holds the end of line10. Widening must then restore
// everything, tail's green bold included.
TEST(Reflow, ShrinkThenRegrowCarriesHistoryAndCursor) {
  Script s(10, 4);
  s.feed(numbered(12, "line") + "\r\n\x1b[1;32mtail\x1b[m");
  const Rows history = s.history();
  const Rows screen = s.screen();
  const Pos cursor = s.cursor();
  ASSERT_EQ(history.size(), 9u);

  s.term.resize(4, 4);  // every "lineN" now takes two rows
  EXPECT_EQ(s.term.history_size(), 21u);
  EXPECT_EQ(s.row(-1), "line");
  EXPECT_EQ(s.row(-2), "9");
  EXPECT_EQ(s.flags(-1, 3), flag::kWrapped);
  EXPECT_EQ(s.row(0), "10");
  EXPECT_EQ(s.row(3), "tail");
  EXPECT_EQ(s.cursor(), (Pos{3, 3}));

  s.term.resize(10, 4);
  EXPECT_EQ(s.history(), history);
  EXPECT_EQ(s.screen(), screen);
  EXPECT_EQ(s.cursor(), cursor);
  EXPECT_EQ(s.cell(3, 0).fg, Color::named(2));
  EXPECT_EQ(s.flags(3, 0), flag::kBold);
}

// The top two rows go to history on shrinking and come back on growing, the cursor moving down
// with its row.
TEST(Reflow, FewerLinesPushIntoHistoryMoreLinesPullBack) {
  Script s(10, 5);
  s.feed(numbered(5));
  s.term.resize(10, 3);
  EXPECT_EQ(s.history(), (Rows{"0", "1"}));
  EXPECT_EQ(s.screen(), (Rows{"2", "3", "4"}));
  EXPECT_EQ(s.cursor(), (Pos{2, 1}));
  s.term.resize(10, 5);
  EXPECT_EQ(s.term.history_size(), 0u);
  EXPECT_EQ(s.screen(), (Rows{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(s.cursor(), (Pos{4, 1}));
}

// Blank rows below the cursor are dropped first, so nothing enters history.
TEST(Reflow, BlankRowsBelowTheCursorGoFirst) {
  Script s(10, 5);
  s.feed("a\r\nb");
  s.term.resize(10, 3);
  EXPECT_EQ(s.term.history_size(), 0u);
  EXPECT_EQ(s.screen(), (Rows{"a", "b"}));
  EXPECT_EQ(s.cursor(), (Pos{1, 1}));
}

// Only a enters history; the cursor's row b becomes the top row with c under it.
TEST(Reflow, TextBelowTheCursorIsKeptOnScreen) {
  Script s(10, 4);
  s.feed("a\r\nb\r\nc\r\nd\x1b[2;1H");
  s.term.resize(10, 2);
  EXPECT_EQ(s.cursor().first, 0);
  EXPECT_EQ(s.screen(), (Rows{"b", "c"}));
  EXPECT_EQ(s.history(), Rows{"a"});
}

// At 5 columns U+6587 no longer fits in column 4, so that cell becomes a leading spacer carrying
// the wrap mark and the character moves to the next row. Widening drops the spacer again.
TEST(Reflow, WideCharactersNeverStraddleRows) {
  Script s(6, 3);
  s.feed("ab\xe4\xb8\xad\xe6\x96\x87");  // a b U+4E2D U+6587 fill all six columns
  s.term.resize(5, 3);
  EXPECT_EQ(s.row(0), "ab\xe4\xb8\xad");
  EXPECT_EQ(s.flags(0, 4), flag::kLeadingWideSpacer | flag::kWrapped);
  EXPECT_EQ(s.cell(1, 0).ch, U'\u6587');
  EXPECT_EQ(s.flags(1, 1), flag::kWideSpacer);
  s.term.resize(6, 3);
  EXPECT_EQ(s.row(0), "ab\xe4\xb8\xad \xe6\x96\x87");
  EXPECT_EQ(s.flags(0, 5), flag::kWideSpacer);
  EXPECT_EQ(s.row(1), "");
}

// The acute stays on e both when e moves to row 1 and when it comes back.
TEST(Reflow, ZeroWidthMarksTravelWithTheirCells) {
  Script s(6, 3);
  s.feed(
      "abcde\xcc\x81"
      "f");
  s.term.resize(3, 3);
  EXPECT_EQ(s.row(1),
            "de\xcc\x81"
            "f");
  s.term.resize(6, 3);
  EXPECT_EQ(s.row(0),
            "abcde\xcc\x81"
            "f");
}

// A two-cell character cannot fit in one column, so the reflow drops it and a later one is
// ignored; the last resize only has to complete without failing.
TEST(Reflow, OneColumnDropsWideCharacters) {
  Script s(4, 2);
  s.feed(
      "\xe4\xb8\xad"
      "x");
  s.term.resize(1, 4);
  EXPECT_EQ(s.flags(0, 0) & (flag::kWide | flag::kWideSpacer), 0);
  s.feed("\xe4\xb8\xad");  // cannot be shown in one column: ignored, no crash
  s.term.resize(4, 2);
}

TEST(Reflow, SameSizeDoesNothing) {
  Script s(10, 3);
  s.feed(numbered(5));
  s.term.scroll_lines(1);
  s.term.resize(10, 3);
  EXPECT_EQ(s.term.display_offset(), 1u);
  EXPECT_EQ(s.history(), (Rows{"0", "1"}));
}

// All history comes back onto the taller screen, so the offset of 3 drops to 0.
TEST(Reflow, DisplayOffsetClampedToHistory) {
  Script s(10, 3);
  s.feed(numbered(6));
  s.term.scroll_lines(3);
  s.term.resize(10, 6);  // history comes back onto the screen
  EXPECT_EQ(s.term.history_size(), 0u);
  EXPECT_EQ(s.term.display_offset(), 0u);
}

// The alternate screen is cut, not reflowed: 5x2 keeps its bottom two rows with the cursor, and
// 8x3 pads without restoring the cut rows. The primary screen underneath is reflowed meanwhile and
// shows at 8 columns on return.
TEST(AltScreenResize, CutsAndPadsWithoutReflow) {
  Script s(10, 4);
  s.feed(
      "primary text that wraps\x1b[?1049h"
      "0123456789\r\nab\r\ncd\r\nef");
  s.term.resize(5, 2);
  EXPECT_EQ(s.screen(), (Rows{"cd", "ef"}));
  EXPECT_EQ(s.cursor(), (Pos{1, 2}));
  s.term.resize(8, 3);
  EXPECT_EQ(s.screen(), (Rows{"cd", "ef"}));
  s.feed("\x1b[?1049l");
  EXPECT_EQ(s.screen(), (Rows{"primary", "text tha", "t wraps"}));
  EXPECT_EQ(s.cursor(), (Pos{2, 7}));
}

// Zero sizes are kept as given; sequences that change cells do nothing, and the view cannot scroll
// back. Modes still report as set, but 1049 reports reset because no alternate screen is entered.
TEST(Sizes, ZeroColumnsOrLines) {
  for (auto [columns, lines] : {std::pair<std::size_t, std::size_t>{0, 24}, {80, 0}, {0, 0}}) {
    Script s(columns, lines);
    EXPECT_EQ(s.term.columns(), columns);
    EXPECT_EQ(s.term.screen_lines(), lines);
    EXPECT_EQ(s.term.total_lines(), lines);
    EXPECT_EQ(s.term.history_size(), 0u);
    s.feed(
        "text\r\n\x1b[2J\x1b[5;5H\x1b[L\x1b[?1049h\ttab\x1b[?1049l\x1b#8\x1b[3S\x1b"
        "c");
    s.term.scroll_lines(5);
    EXPECT_EQ(s.term.display_offset(), 0u);
    // Modes change without cells, except those that act on a screen.
    s.feed("\x1b[18t\x1b[5n\x1b[4h\x1b[?2004h\x1b[?1049h\x1b[4$p\x1b[?2004$p\x1b[?1049$p");
    EXPECT_EQ(s.replies(), "\x1b[8;" + std::to_string(lines) + ";" + std::to_string(columns) +
                               "t\x1b[0n\x1b[4;1$y\x1b[?2004;1$y\x1b[?1049;2$y");
    s.feed("\x1b[4l");
    s.term.resize(10, 3);
    s.feed("ok");
    EXPECT_EQ(s.screen(), Rows{"ok"});
  }
}

// Output fed at 0 columns changes nothing, and hello survives trips through both 0 columns and 0
// lines.
TEST(Sizes, ContentSurvivesATripThroughZero) {
  Script s(10, 3);
  s.feed("hello");
  s.term.resize(0, 3);
  s.feed("\r\nignored\x1b[2J");
  EXPECT_EQ(s.term.columns(), 0u);
  s.term.resize(10, 3);
  EXPECT_EQ(s.screen(), Rows{"hello"});
  s.term.resize(10, 0);
  s.term.resize(12, 3);
  EXPECT_EQ(s.screen(), Rows{"hello"});
}

// kMaxCells bounds columns times lines, with columns clamped first: SIZE_MAX both ways gives one
// line, and 1000 columns give kMaxCells/1000 lines. The huge cursor move stops at the last row,
// column index 4.
TEST(Sizes, HugeSizesAreClamped) {
  {
    Terminal t(SIZE_MAX, SIZE_MAX, nullptr);
    EXPECT_EQ(t.columns(), kMaxCells);
    EXPECT_EQ(t.screen_lines(), 1u);
  }
  Terminal u(1000, SIZE_MAX, nullptr);
  EXPECT_EQ(u.columns(), 1000u);
  EXPECT_EQ(u.screen_lines(), kMaxCells / 1000);
  Processor p;
  p.advance(u, "abc\x1b[99999;5Hx");
  EXPECT_EQ(u.line(static_cast<std::int64_t>(u.screen_lines()) - 1)[4].ch, U'x');
  u.resize(SIZE_MAX, 3);
  EXPECT_EQ(u.columns(), kMaxCells);
  EXPECT_EQ(u.screen_lines(), 1u);
}

// A screen without columns has no cells, but its lines still count against the cell budget
// (one each): a frame of it is a line feed per line.
TEST(Sizes, NoColumnsWithHugeLineCounts) {
  // Each line costs one cell, so these counts are cut to kMaxCells while 1000 is kept. Starting at
  // zero columns and resizing to them must agree, and the size report gives the lines actually
  // used.
  const struct {
    std::size_t lines;
    std::size_t used;
  } cases[] = {
      {SIZE_MAX, kMaxCells},  {std::size_t{1} << 63, kMaxCells},
      {100000000, kMaxCells}, {kMaxCells, kMaxCells},
      {1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Script resized(80, 24);
    resized.term.resize(0, c.lines);
    Script started(0, c.lines);
    for (Script* s : {&resized, &started}) {
      EXPECT_EQ(s->term.columns(), 0u);
      EXPECT_EQ(s->term.screen_lines(), c.used);
      s->feed("output\r\n\x1b[99999;5H\x1b[18t");
      EXPECT_EQ(s->replies(), "\x1b[8;" + std::to_string(c.used) + ";0t");
    }
  }
}

// Three CRLFs at the bottom scroll three lines into history, lifting bottom from row 65999 to
// 65996; on the alternate screen, x lands at the cursor's column 1.
TEST(Sizes, VeryTallScreen) {
  Script s(80, 66000);
  EXPECT_EQ(s.term.screen_lines(), 66000u);
  s.feed("\x1b[66000;1Hbottom\x1b[6n\r\n" + numbered(3));
  EXPECT_EQ(s.replies(), "\x1b[66000;7R");
  EXPECT_EQ(s.row(65999), "2");
  EXPECT_EQ(s.row(65996), "bottom");
  EXPECT_EQ(s.term.history_size(), 3u);
  s.feed("\x1b[?1049hx");
  EXPECT_EQ(s.row(65999), " x");
  s.feed("\x1b[?1049l");
  s.term.resize(80, 24);
  EXPECT_EQ(s.row(23), "2");
}

// The first 70000 w's fill one row. History is then capped by cells at kHistoryCellBudget/70000
// lines, a count the narrowing keeps, and after that by kHistoryLimit lines.
TEST(Sizes, VeryWideScreenAndItsHistoryBudget) {
  Script s(70000, 24);
  EXPECT_EQ(s.term.columns(), 70000u);
  std::string wide(70010, 'w');
  s.feed(wide);
  EXPECT_EQ(s.flags(0, 69999), flag::kWrapped);
  EXPECT_EQ(s.row(1), "wwwwwwwwww");
  s.feed("\r\n" + numbered(300));
  const std::size_t budget_lines = kHistoryCellBudget / 70000;
  EXPECT_EQ(s.term.history_size(), budget_lines);
  EXPECT_EQ(s.row(23), "299");
  s.term.resize(80, 24);
  EXPECT_EQ(s.term.history_size(), budget_lines);
  EXPECT_EQ(s.row(23), "299");
  s.feed("\r\n" + numbered(static_cast<int>(kHistoryLimit) + 10));
  EXPECT_EQ(s.term.history_size(), kHistoryLimit);
}

}  // namespace
}  // namespace vt::test
