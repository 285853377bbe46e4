// The rectangular area functions: DECFRA, DECERA, DECSERA, DECCRA, DECCARA, DECRARA and
// DECSACE. The screens and attributes were checked against xterm's own (tools/record_xterm.py;
// attributes with the printer's printAttributes 2) except where a comment says why the core
// differs.
#include <gtest/gtest.h>

#include "vt_script.hpp"

namespace vt::test {
namespace {

// 20x8 rows of letters: row r (0-based) starts with the letter after 'a' + r.
std::string letters() {
  std::string s;
  for (int r = 1; r <= 8; ++r) {
    s += "\x1b[" + std::to_string(r) + ";1H";
    for (int c = 0; c < 20; ++c) s += static_cast<char>('a' + (r + c) % 26);
  }
  return s;
}
const std::string kLetters = letters();
const Rows kLetterRows = {"bcdefghijklmnopqrstu", "cdefghijklmnopqrstuv", "defghijklmnopqrstuvw",
                          "efghijklmnopqrstuvwx", "fghijklmnopqrstuvwxy", "ghijklmnopqrstuvwxyz",
                          "hijklmnopqrstuvwxyza", "ijklmnopqrstuvwxyzab"};
// Rows with some replaced.
Rows letter_rows(std::initializer_list<std::pair<std::size_t, std::string>> changed) {
  Rows rows = kLetterRows;
  for (const auto& [y, text] : changed) rows[y] = text;
  return rows;
}
// Scroll region rows 3..6, margins columns 5..15 (1-based), origin mode.
const std::string kOrigin = "\x1b[?69h\x1b[3;6r\x1b[5;15s\x1b[?6h";
const std::string kWide =
    "\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89\xe5\x9b\x9b\xe4\xba\x94";  // 一二三四五

class RectScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(RectScreens, ScreenAndCursor) { expect_screen(GetParam()); }

const ScreenCase kCases[] = {
    // The cursor stays, and so does a pending wrap.
    {"FillKeepsPendingWrap",
     20,
     8,
     "\x1b[1;1H" + std::string(20, 'a') + "\x1b[88;3;1;3;5$xZ",
     {std::string(20, 'a'), "Z", "XXXXX"},
     1,
     1},
    // Printable ASCII and anything from U+00A0; not C0, DEL, C1 or a missing character. The
    // character is taken as it is, not through the DEC graphics set.
    {"FillCharacters",
     20,
     8,
     "\x1b[65;1;1;1;5$x\x1b[31;2;1;2;5$x\x1b[127;3;1;3;5$x\x1b[159;3;1;3;5$x\x1b[;3;1;3;5$x"
     "\x1b[160;4;1;4;5$x\x1b[256;5;1;5;5$x\x1b(0\x1b[113;6;1;6;5$x\x1b(B\x1b[8364;7;1;7;5$x"
     "\x1b[126;8;1;8$x",
     {"AAAAA", "", "", "\u00a0\u00a0\u00a0\u00a0\u00a0", "\u0100\u0100\u0100\u0100\u0100", "qqqqq",
      "\u20ac\u20ac\u20ac\u20ac\u20ac", std::string(20, '~')},
     0,
     0},
    // xterm puts a wide character into every cell, each drawn over the next; here it takes two
    // cells as everywhere else, and the odd last column is left blank.
    {"FillWideCharacter", 20, 2, "\x1b[19968;1;1;1;5$x", {"\u4e00 \u4e00"}, 0, 0},
    // A zero-width character has no cell of its own: nothing changes, as in xterm.
    {"FillZeroWidthCharacterDoesNothing", 20, 2, "ab\x1b[769;1;1;1;5$x", {"ab"}, 0, 2},
    // Empty rectangles do nothing; 0 counts as 1; edges beyond the page stop at it.
    {"Clamping", 20, 8,
     kLetters + "\x1b[88;3;3;2;5$x\x1b[89;1;6;2;5$x\x1b[90;0;0;1;1$x\x1b[81;7;18;99;99$x",
     letter_rows(
         {{0, "Zcdefghijklmnopqrstu"}, {6, "hijklmnopqrstuvwxQQQ"}, {7, "ijklmnopqrstuvwxyQQQ"}}),
     7, 19},
    // Origin mode counts from the margins' corner and stops at the margins.
    {"OriginMode", 20, 8, kLetters + kOrigin + "\x1b[88;1;1;2;2$x\x1b[89;3;8;20;30$x\x1b[1;1H",
     letter_rows({{2, "defgXXjklmnopqrstuvw"},
                  {3, "efghXXklmnopqrstuvwx"},
                  {4, "fghijklmnopYYYYuvwxy"},
                  {5, "ghijklmnopqYYYYvwxyz"}}),
     2, 4},
    // With the corner omitted (or 0) xterm 379 counts the margins twice (its fill starts at row
    // 5, column 9 here); the core takes the margins' corner, as for 1;1.
    {"OriginModeDefaults", 20, 8, kLetters + kOrigin + "\x1b[120$x\x1b[$z\x1b[1;1H",
     letter_rows({{2, "defg           stuvw"},
                  {3, "efgh           tuvwx"},
                  {4, "fghi           uvwxy"},
                  {5, "ghij           vwxyz"}}),
     2, 4},
    // A wide character cut by an edge goes whole.
    {"WideCharactersAtTheEdges",
     20,
     8,
     "\x1b[1;1H" + kWide + "\x1b[2;1H" + kWide + "\x1b[1;2;1;3$z\x1b[88;2;2;2;3$x",
     {"    \u4e09 \u56db \u4e94", " XX \u4e09 \u56db \u4e94"},
     1,
     10},
    // Source halves cut off become blanks in the copy, and so do the halves the copy cuts at the
    // destination. (xterm's print drops the second half left alone at row 3, column 6 and row
    // 4, column 8; on its screen that cell shows blank, as here.)
    {"CopyWideCharacters",
     20,
     8,
     "\x1b[1;1H" + kWide + "\x1b[3;1H" + kWide + "\x1b[4;1H" + kWide +
         "\x1b[1;2;1;5;1;2;1$v\x1b[1;1;1;4;1;3;2$v\x1b[1;1;1;4;1;4;4$v",
     {"\u4e00 \u4e8c \u4e09 \u56db \u4e94", " \u4e8c", " \u4e00 \u4e8c  \u56db \u4e94",
      "\u4e00  \u4e00 \u4e8c  \u4e94"},
     3,
     10},
    // Overlapping copies read the source whole first, down-right and up-left.
    {"CopyOverlapping",
     20,
     8,
     kLetters + "\x1b[1;1;4;10;1;2;3;1$v\x1b[5;5;8;15;1;4;2;1$v",
     {"bcdefghijklmnopqrstu", "cdbcdefghijkopqrstuv", "decdefghijklpqrstuvw",
      "eghijklmnrstqrstuvwx", "fklmnopqrsturstuvwxy", "glmnopqrstuvstuvwxyz",
      "hmnopqrstuvwtuvwxyza", "ijklmnopqrstuvwxyzab"},
     7,
     19},
    // Within one row too, also where the destination cuts a wide character of the source.
    {"CopyOverlappingInARow",
     20,
     4,
     "abcdefghij\x1b[2;1H" + kWide + "\x1b[1;1;1;8;1;1;3$v\x1b[2;1;2;4;1;2;2$v\x1b[3;1H",
     {"ababcdefgh", " \u4e00 \u4e8c  \u56db \u4e94"},
     2,
     0},
    // The destination stops at the page.
    {"CopyClipped", 20, 8, kLetters + "\x1b[1;1;3;10;1;7;15;1$v",
     letter_rows({{6, "hijklmnopqrstubcdefg"}, {7, "ijklmnopqrstuvcdefgh"}}), 7, 19},
    // In origin mode both corners count from the margins' corner and the destination stops at
    // the margins (the second copy loses its third column).
    {"CopyInOriginMode", 20, 8,
     kLetters + kOrigin + "\x1b[1;1;2;3;1;3;8$v\x1b[1;1;2;3;1;1;10$v\x1b[?6l\x1b[1;1H",
     letter_rows({{2, "defghijklmnophistuvw"},
                  {3, "efghijklmnopqijtuvwx"},
                  {4, "fghijklmnophijtuvwxy"},
                  {5, "ghijklmnopqijkuvwxyz"}}),
     0, 0},
    // DECSERA keeps what DECSCA protected, DECERA erases everything.
    {"SelectiveEraseKeepsDecscaCells",
     20,
     8,
     kLetters + "\x1b[2;3H\x1b[1\"qPPPP\x1b[4;3HPPPP\x1b[0\"q\x1b[1;1;3;20${\x1b[4;1;5;20$z",
     {"", "  PPPP", "", "", "", "ghijklmnopqrstuvwxyz", "hijklmnopqrstuvwxyza",
      "ijklmnopqrstuvwxyzab"},
     3,
     6},
    // Cells of an ISO guarded area are erased by both, and so are DECSCA's once SPA came last.
    {"SelectiveEraseIgnoresGuardedArea",
     20,
     8,
     kLetters + "\x1b[2;3H\x1bVGGGG\x1b[4;3HGGGG\x1bW\x1b[1;1;3;20${\x1b[4;1;5;20$z",
     {"", "", "", "", "", "ghijklmnopqrstuvwxyz", "hijklmnopqrstuvwxyza", "ijklmnopqrstuvwxyzab"},
     3,
     6},
    {"SelectiveEraseAfterGuardedArea",
     20,
     8,
     kLetters + "\x1b[2;3H\x1b[1\"qPPPP\x1b[0\"q\x1bV\x1bW\x1b[1;1;3;20${",
     {"", "", "", "efghijklmnopqrstuvwx", "fghijklmnopqrstuvwxy", "ghijklmnopqrstuvwxyz",
      "hijklmnopqrstuvwxyza", "ijklmnopqrstuvwxyzab"},
     1,
     6},
    // DECFRA protects what it writes while DECSCA is on (vttest's DECSERA screens).
    {"FillTakesProtection",
     20,
     4,
     "\x1b[1\"q\x1b[42;1;1;3;5$x\x1b[0\"q\x1b[42;2;2;2;4$x\x1b[1;1;3;5${",
     {"*****", "*   *", "*****"},
     0,
     0},
    // On a double-width line the rectangle covers every cell, shown or not.
    {"DoubleWidthLines",
     20,
     8,
     "\x1b#6\x1b[3;1H\x1b#6\x1b[88;1;1;8;20$x\x1b[5;5;5;15$z",
     {std::string(20, 'X'), std::string(20, 'X'), std::string(20, 'X'), std::string(20, 'X'),
      "XXXX           XXXXX", std::string(20, 'X'), std::string(20, 'X'), std::string(20, 'X')},
     2,
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, RectScreens, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// One character per cell of row y: whether it has any of `bits`.
std::string marked(const Script& s, std::int64_t y, std::uint16_t bits) {
  std::string out;
  for (const Cell& c : s.term.line(y)) out += (c.flags & bits) ? '#' : '.';
  return out;
}

TEST(RectAttributes, StreamAndRectangleExtent) {
  Script s(20, 8);
  s.feed(kLetters);
  // Stream (the default): from the first corner to the end of its line, whole lines between.
  s.feed("\x1b[1;5;3;8;1$r\x1b[5;3;5;5;1$r");
  EXPECT_EQ(marked(s, 0, flag::kBold), "....################");
  EXPECT_EQ(marked(s, 1, flag::kBold), "####################");
  EXPECT_EQ(marked(s, 2, flag::kBold), "########............");
  EXPECT_EQ(marked(s, 4, flag::kBold), "..###...............");
  // Rectangle after DECSACE 2; DECSTR keeps it, RIS ends it.
  s.feed("\x1b[2*x\x1b[!p\x1b[6;5;7;8;4;7$r");
  EXPECT_EQ(marked(s, 5, flag::kUnderline | flag::kInverse), "....####............");
  EXPECT_EQ(marked(s, 6, flag::kUnderline | flag::kInverse), "....####............");
  s.feed(
      "\x1b"
      "c" +
      kLetters + "\x1b[1;19;2;20;7$r");
  EXPECT_EQ(marked(s, 0, flag::kInverse), "..................##");
  EXPECT_EQ(marked(s, 1, flag::kInverse), "####################");
  // A left edge right of the right one makes no area, a stream neither (as in xterm).
  s.feed("\x1b[3;19;4;2;4$r");
  EXPECT_EQ(marked(s, 2, flag::kUnderline), "....................");
  EXPECT_EQ(marked(s, 3, flag::kUnderline), "....................");
}

TEST(RectAttributes, StreamInOriginModeRunsFromMarginToMargin) {
  // xterm 379 ends the lines one column left of the right margin (at column 14 here, 1-based);
  // the core goes up to the margin, as a line of the region does everywhere else.
  Script s(20, 8);
  s.feed(kLetters + kOrigin + "\x1b[1;3;3;4;1$r");
  EXPECT_EQ(marked(s, 2, flag::kBold), "......#########.....");
  EXPECT_EQ(marked(s, 3, flag::kBold), "....###########.....");
  EXPECT_EQ(marked(s, 4, flag::kBold), "....####............");
  // Margins without origin mode do not matter.
  s.feed("\x1b[?6l\x1b[6;19;7;20;7$r");
  EXPECT_EQ(marked(s, 5, flag::kInverse), "..................##");
  EXPECT_EQ(marked(s, 6, flag::kInverse), "####################");
}

// DECCARA sets 1, 4, 7 and clears them with 0, 22, 24, 27; nothing else changes (xterm also
// takes 5 and 25, for blink, which cells here do not have).
TEST(RectAttributes, ChangeTakesBoldUnderlineInverse) {
  struct Case {
    const char* values;
    const char* sgr;  // of the text before
    std::uint16_t want;
  };
  constexpr std::uint16_t kAll = flag::kBold | flag::kDim | flag::kItalic | flag::kUnderline |
                                 flag::kInverse | flag::kStrikeout;
  const Case cases[] = {
      {"1;7", "0", flag::kBold | flag::kInverse},
      {"4", "4:3", flag::kUnderline},
      {"2;3;5;6;8;9;53", "0", 0},
      {"0", "1;2;3;4;7;9", flag::kDim | flag::kItalic | flag::kStrikeout},
      {"22", "1;2;3;4;7;9", kAll & ~flag::kBold},
      {"24", "1;2;3;4;7;9", kAll & ~flag::kUnderline},
      {"27", "1;2;3;4;7;9", kAll & ~flag::kInverse},
      {"21;23;25;28;29", "1;2;3;4;7;9", kAll},
      {"0;1", "4;7", flag::kBold},
  };
  for (const Case& c : cases) {
    Script s(10, 2);
    s.feed(std::string("\x1b[") + c.sgr + "mabc\x1b[0m\x1b[2*x\x1b[1;2;1;2;" + c.values + "$r");
    EXPECT_EQ(s.flags(0, 1) & ~flag::kWrapped, c.want) << c.values;
    EXPECT_EQ(s.flags(0, 2), s.flags(0, 0)) << c.values;
  }
}

TEST(RectAttributes, ReverseTogglesBoldUnderlineInverse) {
  Script s(20, 4);
  // ab plain, cd bold and underlined, ef also inverse.
  s.feed("\x1b[2*xab\x1b[1;4mcd\x1b[7mef\x1b[0mgh\x1b[1;1;1;8;7;4$t");
  EXPECT_EQ(marked(s, 0, flag::kInverse), "####..##............");
  EXPECT_EQ(marked(s, 0, flag::kUnderline), "##....##............");
  EXPECT_EQ(marked(s, 0, flag::kBold), "..####..............");
  // 0 reverses nothing in xterm, a repeated value cancels out, and a curly underline goes.
  s.feed("\x1b[2;1H\x1b[4:3mab\x1b[m\x1b[1;1;2;8;0;1;1$t\x1b[2;1;2;1;4$t");
  EXPECT_EQ(marked(s, 0, flag::kBold), "..####..............");
  EXPECT_EQ(s.flags(1, 0) & flag::kAllUnderlines, 0);
  EXPECT_EQ(s.flags(1, 1) & flag::kAllUnderlines, flag::kCurlyUnderline);
}

TEST(RectAttributes, FillAndEraseTakeTheRendition) {
  Script s(10, 4);
  s.feed("abcdefghij\r\nabcdefghij\r\nabcdefghij\x1b[1;4;31;44m");
  s.feed("\x1b[88;1;1;1;5$x\x1b[2;1;2;5$z\x1b[3;1;3;5${\x1b[m");
  const Cell& filled = s.cell(0, 0);
  EXPECT_EQ(filled.ch, U'X');
  EXPECT_EQ(filled.flags, flag::kBold | flag::kUnderline);
  EXPECT_EQ(filled.fg, Color::named(1));
  EXPECT_EQ(filled.bg, Color::named(4));
  // DECERA leaves spaces in the whole rendition (xterm does), DECSERA plain blanks.
  const Cell& erased = s.cell(1, 4);
  EXPECT_EQ(erased.ch, U' ');
  EXPECT_EQ(erased.flags, flag::kBold | flag::kUnderline);
  EXPECT_EQ(erased.bg, Color::named(4));
  EXPECT_EQ(s.cell(2, 4), Cell{});
  EXPECT_EQ(s.row(0), "XXXXXfghij");
  EXPECT_EQ(s.row(2), "     fghij");
}

TEST(RectCopy, KeepsZeroWidthCharactersApartAndRowEnds) {
  Script s(10, 4);
  // A combining acute on e, copied; another mark on the copy stays off the original.
  s.feed("e\xcc\x81\x1b[1;1;1;1;1;2;1$v\x1b[2;2H\xcc\x88");
  EXPECT_EQ(s.row(0), "e\xcc\x81");
  EXPECT_EQ(s.row(1), "e\xcc\x81\xcc\x88");
  // A wrapped line's last cell copied elsewhere does not carry the wrap along; the row it
  // lands in keeps exactly its columns.
  s.feed("\x1b[3;1H0123456789ab\x1b[3;10;3;10;1;1;5$v");
  EXPECT_NE(s.flags(2, 9) & flag::kWrapped, 0);
  EXPECT_EQ(s.flags(0, 4) & flag::kWrapped, 0);
  EXPECT_EQ(s.term.line(0).size(), 10u);
  s.term.resize(12, 4);
  EXPECT_EQ(s.row(0), "e\xcc\x81   9");
}

}  // namespace
}  // namespace vt::test
