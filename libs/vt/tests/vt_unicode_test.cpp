// Wide and zero-width characters, UTF-8 decoding and the replacement of invalid input.
#include <gtest/gtest.h>

#include "vt_script.hpp"

namespace vt::test {
namespace {

// A wide character fills column 0 with kWide and column 1 with a space marked kWideSpacer. The
// next character goes to column 2, leaving the cursor at 3.
TEST(Wide, OccupiesTwoCellsWithSpacer) {
  Script s(10, 3);
  s.feed(
      "\xe4\xb8\xad"
      "a");  // U+4E2D
  EXPECT_EQ(s.cell(0, 0).ch, U'\u4e2d');
  EXPECT_EQ(s.flags(0, 0), flag::kWide);
  EXPECT_EQ(s.cell(0, 1).ch, U' ');
  EXPECT_EQ(s.flags(0, 1), flag::kWideSpacer);
  EXPECT_EQ(s.cell(0, 2).ch, U'a');
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{0}, std::size_t{3}));
}

// The spacer copies the rendition of its wide cell, including bold and the red foreground.
TEST(Wide, SpacerCarriesTheRendition) {
  Script s(10, 3);
  s.feed("\x1b[1;31m\xe4\xb8\xad");
  EXPECT_EQ(s.flags(0, 0), flag::kWide | flag::kBold);
  EXPECT_EQ(s.flags(0, 1), flag::kWideSpacer | flag::kBold);
  EXPECT_EQ(s.cell(0, 1).fg, Color::named(1));
}

// Each character takes two cells: the second starts at column 2 and the cursor ends at 4.
TEST(Wide, EmojiAndFullwidthAreWide) {
  Script s(10, 3);
  s.feed("\xf0\x9f\x98\x80\xef\xbc\xa1");  // U+1F600, U+FF21 (fullwidth A)
  EXPECT_EQ(s.flags(0, 0), flag::kWide);
  EXPECT_EQ(s.flags(0, 2), flag::kWide);
  EXPECT_EQ(s.cell(0, 2).ch, U'\uff21');
  EXPECT_EQ(s.cursor().second, 4u);
}

// After "abcd" on 5 columns, one cell is left. Column 4 becomes a leading spacer marked wrapped,
// and the wide character moves to row 1, columns 0..1, with the cursor at 2. row(0) reads "abcd"
// because the spacer's space is trimmed.
TEST(Wide, ThatDoesNotFitLeavesLeadingSpacerAndWraps) {
  Script s(5, 3);
  s.feed("abcd\xe4\xb8\xad");
  EXPECT_EQ(s.row(0), "abcd");
  EXPECT_EQ(s.cell(0, 4).ch, U' ');
  EXPECT_EQ(s.flags(0, 4), flag::kLeadingWideSpacer | flag::kWrapped);
  EXPECT_EQ(s.cell(1, 0).ch, U'\u4e2d');
  EXPECT_EQ(s.flags(1, 0), flag::kWide);
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{1}, std::size_t{2}));
}

// With autowrap off and the cursor at the last column, the wide character does not fit. It is
// dropped, and the cursor stays at column 4.
TEST(Wide, AtTheLastColumnWithoutAutowrapIsDropped) {
  Script s(5, 3);
  s.feed("\x1b[?7l\x1b[5G\xe4\xb8\xad");
  EXPECT_TRUE(s.screen().empty());
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{0}, std::size_t{4}));
}

// On 4 columns, "ab" plus a wide character fill the row exactly. The cursor waits at 3 with the
// wrap pending. The next 'x' marks the spacer kWrapped and goes to row 1.
TEST(Wide, ExactFitAtTheEndPendsTheWrap) {
  Script s(4, 3);
  s.feed("ab\xe4\xb8\xad");
  EXPECT_EQ(s.flags(0, 2), flag::kWide);
  EXPECT_EQ(s.flags(0, 3), flag::kWideSpacer);
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{0}, std::size_t{3}));
  s.feed("x");
  EXPECT_EQ(s.flags(0, 3), flag::kWideSpacer | flag::kWrapped);
  EXPECT_EQ(s.row(1), "x");
}

// row() also prints spacer cells as spaces, so expected rows have a space after each wide
// character except where trailing spaces are trimmed. Example RightHalf: 'x' at column 1 blanks
// the left half at column 0, giving " x" followed by the second wide character.
TEST(Wide, OverwritingEitherHalfClearsTheOther) {
  struct Case {
    const char* name;
    std::string input;  // after U+4E2D U+6587 at columns 0..3 and the cursor at column 0
    std::string row;
    std::uint16_t flags[4];
  };
  const Case cases[] = {
      {"LeftHalf", "x", "x \xe6\x96\x87", {0, 0, flag::kWide, flag::kWideSpacer}},
      {"RightHalf", "\x1b[2Gx", " x\xe6\x96\x87", {0, 0, flag::kWide, flag::kWideSpacer}},
      {"WideOverBothHalves",
       "\x1b[2G\xe5\xad\x97",
       " \xe5\xad\x97",
       {0, flag::kWide, flag::kWideSpacer, 0}},
      {"AsciiRunAcrossBoth", "\x1b[2Gxy", " xy", {0, 0, 0, 0}},
      {"EraseRightHalf", "\x1b[2G\x1b[X", "  \xe6\x96\x87", {0, 0, flag::kWide, flag::kWideSpacer}},
      {"EraseLineFromRightHalf",
       "\x1b[4G\x1b[K",
       "\xe4\xb8\xad",
       {flag::kWide, flag::kWideSpacer, 0, 0}},
      {"DeleteLeftHalf", "\x1b[P", " \xe6\x96\x87", {0, flag::kWide, flag::kWideSpacer, 0}},
      {"InsertInsideWide", "\x1b[2G\x1b[@", "   \xe6\x96\x87", {0, 0, 0, flag::kWide}},
      {"InsertBeforeWideMovesIt",
       "\x1b[@",
       " \xe4\xb8\xad \xe6\x96\x87",
       {0, flag::kWide, flag::kWideSpacer, flag::kWide}},
  };
  // The 6x2 terminal holds two wide characters at columns 0..3. CR moves the cursor to column 0
  // before each case's input.
  for (const Case& c : cases) {
    Script s(6, 2);
    s.feed("\xe4\xb8\xad\xe6\x96\x87\r" + c.input);
    EXPECT_EQ(s.row(0), c.row) << c.name;
    for (std::size_t x = 0; x < 4; ++x) EXPECT_EQ(s.flags(0, x), c.flags[x]) << c.name << " " << x;
  }
}

// ICH at column 0 would move the wide character from columns 2..3 to 3..4, but column 4 does not
// exist. Column 3 is therefore blanked with no flags, not left as half a character.
TEST(Wide, InsertPushingWideOffTheEdgeBlanksIt) {
  Script s(4, 2);
  s.feed("ab\xe4\xb8\xad\r\x1b[@");
  EXPECT_EQ(s.row(0), " ab");
  EXPECT_EQ(s.flags(0, 3), 0);
}

// column is the cell whose zero-width list holds marks, and cursor shows that marks do not
// advance. A mark on a wide character attaches to its first cell, not the spacer. After a joiner,
// the next emoji still takes its own two cells (cursor 4). At a pending wrap, the mark goes to the
// last cell. A soft hyphen advances the cursor and gets no list.
TEST(ZeroWidth, AttachesToThePreviousCell) {
  struct Case {
    const char* name;
    std::size_t columns;
    std::string input;
    std::size_t column;  // the cell that gets the marks
    std::u32string marks;
    std::pair<std::int64_t, std::size_t> cursor;
  };
  const Case cases[] = {
      {"CombiningAcute", 10, "e\xcc\x81", 0, U"\u0301", {0, 1}},
      {"Several", 10, "ae\xcc\x81\xcc\xa3", 1, U"\u0301\u0323", {0, 2}},
      {"OnWideCharNotSpacer", 10, "\xe4\xb8\xad\xcc\x81", 0, U"\u0301", {0, 2}},
      {"ZeroWidthJoiner", 10, "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", 0, U"\u200d", {0, 4}},
      {"VariationSelector", 10, "\xe2\x98\xba\xef\xb8\x8f", 0, U"\ufe0f", {0, 1}},
      {"HangulJungseong", 10, "\xe1\x84\x80\xe1\x85\xa1", 0, U"\u1161", {0, 2}},
      {"EnclosingMark", 10, "1\xe2\x83\xa3", 0, U"\u20e3", {0, 1}},
      {"AtPendingWrapGoesToLastCell", 3, "abc\xcc\x81", 2, U"\u0301", {0, 2}},
      {"SoftHyphenIsNotZeroWidth", 10, "a\xc2\xad", 0, U"", {0, 2}},
  };
  // Each case uses a fresh terminal with the case's width and 2 rows.
  for (const Case& c : cases) {
    Script s(c.columns, 2);
    s.feed(c.input);
    EXPECT_EQ(s.term.zero_width(0, c.column), c.marks) << c.name;
    EXPECT_EQ(s.cursor(), c.cursor) << c.name;
  }
}

// A mark with no previous cell at column 0 is dropped. Overwriting the marked 'e' with 'x' removes
// its marks.
TEST(ZeroWidth, AtColumnZeroIsDroppedAndOverwriteForgetsMarks) {
  Script s(10, 2);
  s.feed(
      "\xcc\x81"
      "a");
  EXPECT_TRUE(s.term.zero_width(0, 0).empty());
  s.feed("\re\xcc\x81\rx");
  EXPECT_TRUE(s.term.zero_width(0, 0).empty());
  EXPECT_EQ(s.row(0), "x");
}

// 1000 marks on one cell: the test requires at least one kept and no more than 16.
TEST(ZeroWidth, MarksPerCellAreBounded) {
  Script s(10, 2);
  std::string input = "a";
  for (int i = 0; i < 1000; ++i) input += "\xcc\x81";
  s.feed(input);
  EXPECT_GT(s.term.zero_width(0, 0).size(), 0u);
  EXPECT_LE(s.term.zero_width(0, 0).size(), 16u);
}

// Each round writes 399 marked letters from home: 9 full rows of 40 plus 39 cells. Over 400 rounds
// that is 159,600 marked cells, and every cell of rows 0..8 must end with exactly one mark.
TEST(ZeroWidth, SideTableSurvivesHeavyChurn) {
  // Far more marked cells than the side table has entries: old entries are reclaimed and the
  // cells on screen keep their own marks.
  Script s(40, 10);
  for (int round = 0; round < 400; ++round) {
    std::string screen = "\x1b[H";
    for (int i = 0; i < 399; ++i)
      screen += std::string(1, static_cast<char>('a' + (round + i) % 26)) + "\xcc\x81";
    s.feed(screen);
  }
  for (std::size_t y = 0; y < 9; ++y) {
    for (std::size_t x = 0; x < 40; ++x) {
      ASSERT_EQ(s.term.zero_width(static_cast<std::int64_t>(y), x), U"\u0301") << y << "," << x;
    }
  }
}

TEST(Utf8, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::u32string cells;
  };
  const Case cases[] = {
      {"StrayByte",
       "a\xff"
       "b",
       U"a\ufffdb"},
      {"LoneContinuation",
       "a\x80"
       "b",
       U"a\ufffdb"},
      {"Truncated", "\xe4\xb8x", U"\ufffdx"},
      {"Overlong", "\xc0\xaf", U"\ufffd\ufffd"},
      {"OverlongThreeBytes", "\xe0\x80\xaf", U"\ufffd\ufffd\ufffd"},
      {"Surrogate", "\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},
      {"AboveMax", "\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},
      {"TruncatedBeforeEscape", "\xe2\x82\x1b[1mz", U"\ufffdz"},
      {"TruncatedBeforeControl",
       "\xe2\r"
       "q",
       U"q"},
      {"FourByte", "\xf0\x90\x8d\x88", U"\U00010348"},
      {"C1AsUtf8Ignored",
       "a\xc2\x9b"
       "b",
       U"ab"},
  };
  for (const Case& c : cases) {
    Script s(10, 2);
    s.feed(c.input);
    std::u32string got;
    for (const Cell& cell : s.term.line(0)) got += cell.ch;
    while (!got.empty() && got.back() == U' ') got.pop_back();
    EXPECT_EQ(got, c.cells) << c.name;
  }
}

}  // namespace
}  // namespace vt::test
