// Scrollback, the display offset and the alternate screens.
#include <gtest/gtest.h>

#include <string>

#include "vt_script.hpp"

namespace vt::test {
namespace {

// "0\r\n1\r\n...": n numbered lines, the last without a line break.
std::string numbered(int n, int from = 0) {
  std::string s;
  for (int i = from; i < from + n; ++i) {
    // The separator is added only between numbers, so the cursor stays on the last number. With n
    // lines on a screen of h rows, n−h lines go to history.
    if (i > from) s += "\r\n";
    s += std::to_string(i);
  }
  return s;
}

// With 5 lines on 3 rows, "0" and "1" scroll off the top. total_lines counts history plus screen:
// 2 + 3 = 5.
TEST(History, LinesLeavingTheTopAreKept) {
  Script s(10, 3);
  s.feed(numbered(5));
  EXPECT_EQ(s.screen(), (Rows{"2", "3", "4"}));
  EXPECT_EQ(s.history(), (Rows{"0", "1"}));
  EXPECT_EQ(s.term.history_size(), 2u);
  EXPECT_EQ(s.term.total_lines(), 5u);
}

// Red "abcdef" on 4 columns wraps into "abcd" and "ef". Two CR LF then push both lines into
// history, where row -2 is the oldest. It keeps its red foreground and the kWrapped flag on column
// 3.
TEST(History, KeepsAttributesAndWrapFlags) {
  Script s(4, 2);
  s.feed("\x1b[31mabcdef\x1b[m\r\nx\r\ny");
  EXPECT_EQ(s.history(), (Rows{"abcd", "ef"}));
  EXPECT_EQ(s.cell(-2, 0).fg, Color::named(1));
  EXPECT_EQ(s.flags(-2, 3), flag::kWrapped);
}

// kHistoryLimit+52 lines on 2 rows push kHistoryLimit+50 lines off the screen. The oldest 50
// ("0".."49") are dropped, so the oldest line kept is "50".
TEST(History, OldestLinesDropAtTheLimit) {
  Script s(10, 2);
  s.feed(numbered(static_cast<int>(kHistoryLimit) + 52));
  EXPECT_EQ(s.term.history_size(), kHistoryLimit);
  EXPECT_EQ(s.row(-static_cast<std::int64_t>(kHistoryLimit)), "50");
  EXPECT_EQ(s.row(-1), std::to_string(kHistoryLimit + 49));
  EXPECT_EQ(s.screen(),
            (Rows{std::to_string(kHistoryLimit + 50), std::to_string(kHistoryLimit + 51)}));
}

// Setting the region 1;3 homes the cursor, and ESC[3;1H moves it to the region's bottom. Each \n
// there scrolls only rows 0..2: "a" and then "b" go to history, and "status" on row 3 stays. \n
// keeps the column, so "e" lands at column 1.
TEST(History, RegionAtTheTopFeedsHistoryAndKeepsRowsBelow) {
  Script s(10, 4);
  s.feed("a\r\nb\r\nc\r\nstatus\x1b[1;3r\x1b[3;1H\nd\ne");
  EXPECT_EQ(s.screen(), (Rows{"c", "d", " e", "status"}));
  EXPECT_EQ(s.history(), (Rows{"a", "b"}));
}

// The region 2..4 leaves row 0 out. The two scrolls discard "b" and "c" instead of keeping them,
// leaving "top", "d" and history size 0.
TEST(History, RegionBelowTheTopDiscards) {
  Script s(10, 4);
  s.feed("top\r\nb\r\nc\r\nd\x1b[2;4r\x1b[4;1H\n\n");
  EXPECT_EQ(s.screen(), (Rows{"top", "d"}));
  EXPECT_EQ(s.term.history_size(), 0u);
}

// SU 2 sends "a" and "b" to history and leaves "c" on row 0. DL at home then removes "c" without
// adding it to history.
TEST(History, ScrollUpSequenceFeedsHistoryButDeleteLineDoesNot) {
  Script s(10, 3);
  s.feed("a\r\nb\r\nc\x1b[2S");
  EXPECT_EQ(s.history(), (Rows{"a", "b"}));
  s.feed("\x1b[H\x1b[M");
  EXPECT_EQ(s.history(), (Rows{"a", "b"}));
}

// 6 lines on 3 rows put "0".."2" in history. After scrolling the view back by 2, ED 3 empties the
// history and resets the offset to 0, while the screen stays. The next new line makes "3" the only
// history line.
TEST(History, EraseDisplayThreeClearsIt) {
  Script s(10, 3);
  s.feed(numbered(6));
  s.term.scroll_lines(2);
  s.feed("\x1b[3J");
  EXPECT_EQ(s.term.history_size(), 0u);
  EXPECT_EQ(s.term.display_offset(), 0u);
  EXPECT_EQ(s.screen(), (Rows{"3", "4", "5"}));
  s.feed("\r\n6");
  EXPECT_EQ(s.history(), (Rows{"3"}));
}

// ED 2 blanks the screen without moving its lines into history, so the history still holds the 2
// earlier lines.
TEST(History, EraseDisplayTwoKeepsIt) {
  Script s(10, 3);
  s.feed(numbered(5) + "\x1b[2J");
  EXPECT_EQ(s.term.history_size(), 2u);
  EXPECT_TRUE(s.screen().empty());
}

// 8 lines on 3 rows leave 5 lines of history. The display offset is kept within 0..5 even for the
// INT64_MAX and INT64_MIN extremes, and scroll_to_bottom returns it to 0.
TEST(DisplayOffset, ScrollsAndClamps) {
  Script s(10, 3);
  s.feed(numbered(8));
  EXPECT_EQ(s.term.history_size(), 5u);
  s.term.scroll_lines(2);
  EXPECT_EQ(s.term.display_offset(), 2u);
  EXPECT_EQ(s.view(), (Rows{"3", "4", "5"}));
  s.term.scroll_lines(100);
  EXPECT_EQ(s.term.display_offset(), 5u);
  EXPECT_EQ(s.view(), (Rows{"0", "1", "2"}));
  s.term.scroll_lines(-1);
  EXPECT_EQ(s.term.display_offset(), 4u);
  s.term.scroll_lines(-100);
  EXPECT_EQ(s.term.display_offset(), 0u);
  s.term.scroll_lines(INT64_MAX);
  EXPECT_EQ(s.term.display_offset(), 5u);
  s.term.scroll_lines(INT64_MIN);
  EXPECT_EQ(s.term.display_offset(), 0u);
  s.term.scroll_lines(3);
  s.term.scroll_to_bottom();
  EXPECT_EQ(s.term.display_offset(), 0u);
}

// While the view is scrolled back by 2, two more lines enter history. The offset grows by the same
// 2, to 4, so the visible rows do not move.
TEST(DisplayOffset, NewHistoryKeepsTheViewStill) {
  Script s(10, 3);
  s.feed(numbered(8));
  s.term.scroll_lines(2);
  const Rows before = s.view();
  s.feed("\r\n8\r\n9");
  EXPECT_EQ(s.term.display_offset(), 4u);
  EXPECT_EQ(s.view(), before);
}

// Once history is full, each new line drops the oldest one. The offset stays at kHistoryLimit
// instead of growing past it.
TEST(DisplayOffset, CappedAtHistoryWhenHistoryIsFull) {
  Script s(10, 2);
  s.feed(numbered(static_cast<int>(kHistoryLimit) + 2));
  s.term.scroll_lines(static_cast<std::int64_t>(kHistoryLimit));
  s.feed("\r\nmore");
  EXPECT_EQ(s.term.display_offset(), kHistoryLimit);
  EXPECT_EQ(s.term.history_size(), kHistoryLimit);
}

// At offset 0 the view follows the output: the last 3 of 8 lines are shown.
TEST(DisplayOffset, AtBottomStaysAtBottom) {
  Script s(10, 3);
  s.feed(numbered(8));
  EXPECT_EQ(s.term.display_offset(), 0u);
  EXPECT_EQ(s.view(), (Rows{"5", "6", "7"}));
}

// Mode 1049 saves the cursor (1,2), switches screens and clears. Leaving restores the main text
// and that cursor. The alternate screen is cleared again on the next entry.
TEST(AltScreen, Mode1049SavesCursorClearsAndRestores) {
  Script s(10, 3);
  s.feed("main\x1b[2;3H\x1b[?1049h");
  EXPECT_TRUE(s.term.alt_screen());
  EXPECT_TRUE(s.screen().empty());
  s.feed("\x1b[Halt\x1b[?1049l");
  EXPECT_FALSE(s.term.alt_screen());
  EXPECT_EQ(s.screen(), Rows{"main"});
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{1}, std::size_t{2}));
  // Entering again starts from a clear screen.
  s.feed("\x1b[?1049h");
  EXPECT_TRUE(s.screen().empty());
}

// Mode 47 neither clears nor restores the cursor. The column 3 reached by "one" is still in place
// on the main screen, and the alternate text is there again on re-entry.
TEST(AltScreen, Mode47KeepsContentAndCursor) {
  Script s(10, 3);
  s.feed("\x1b[?47hone\x1b[?47l");
  EXPECT_TRUE(s.screen().empty());
  EXPECT_EQ(s.cursor().second, 3u);
  s.feed("\x1b[?47h");
  EXPECT_EQ(s.screen(), Rows{"one"});
}

// Mode 1047 clears the alternate screen when leaving, so re-entering with 47 finds it empty.
TEST(AltScreen, Mode1047ClearsOnLeaving) {
  Script s(10, 3);
  s.feed("\x1b[?1047hone\x1b[?1047l\x1b[?47h");
  EXPECT_TRUE(s.screen().empty());
}

// Lines scrolled off the alternate screen are not kept, and scroll_lines leaves the offset at 0
// there. After leaving, the main screen's 2 history lines and its rows "2".."4" are back.
TEST(AltScreen, KeepsNoHistoryAndIgnoresDisplayScrolling) {
  Script s(10, 3);
  s.feed(numbered(5));
  s.feed("\x1b[?1049h" + numbered(10));
  EXPECT_EQ(s.term.history_size(), 0u);
  EXPECT_EQ(s.screen(), (Rows{"7", "8", "9"}));
  s.term.scroll_lines(3);
  EXPECT_EQ(s.term.display_offset(), 0u);
  s.feed("\x1b[?1049l");
  EXPECT_EQ(s.term.history_size(), 2u);
  EXPECT_EQ(s.screen(), (Rows{"2", "3", "4"}));
}

// The main screen saves (1,1) and the alternate screen saves (2,2). DECRC on each screen restores
// its own saved cursor. Leaving with 47 does not restore the cursor, so the final DECRC supplies
// (1,1).
TEST(AltScreen, SavedCursorIsPerScreen) {
  Script s(10, 3);
  s.feed(
      "\x1b[2;2H\x1b"
      "7\x1b[?47h\x1b[3;3H\x1b"
      "7\x1b[H\x1b"
      "8");
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{2}, std::size_t{2}));
  s.feed(
      "\x1b[?47l\x1b"
      "8");
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{1}, std::size_t{1}));
}

// RIS returns the terminal to the primary screen.
TEST(AltScreen, RisReturnsToPrimary) {
  Script s(10, 3);
  s.feed(
      "x\x1b[?1049hy\x1b"
      "c");
  EXPECT_FALSE(s.term.alt_screen());
}

}  // namespace
}  // namespace vt::test
