// Control functions: bytes in, screen rows and cursor out, one table row per case.
#include <gtest/gtest.h>

#include "vt_script.hpp"

namespace vt::test {
namespace {

// A parameterized fixture: each ScreenCase row in kCases becomes its own test, and expect_screen
// feeds it to a fresh Script, so no state carries over from one row to the next.
class ControlFunctions : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ControlFunctions, ScreenAndCursor) { expect_screen(GetParam()); }

// The fields are: name, columns, lines, input bytes, expected rows, cursor line and cursor column.
// Printing up to the last column leaves the cursor there with a wrap pending. In
// BackspaceFromPendingWrap, "abcde" on 5 columns keeps the cursor at 4. Then \b moves it to 3, and
// X replaces d, giving "abcXe" with the cursor at 4. A '\t' in an expected row is a tab kept in
// the blank cell where it started. TabOverTextKeepsIt shows that text under a tab is not replaced.
const ScreenCase kCases[] = {
    {"Print", 10, 5, "abc", {"abc"}, 0, 3},
    {"CrLf", 10, 5, "ab\r\ncd", {"ab", "cd"}, 1, 2},
    {"LfKeepsColumn", 10, 5, "ab\ncd", {"ab", "  cd"}, 1, 4},
    {"VtFfAreLineFeeds", 10, 5, "a\vb\fc", {"a", " b", "  c"}, 2, 3},
    {"Backspace", 10, 5, "abc\bX", {"abX"}, 0, 3},
    {"BackspaceAtColumnZero", 10, 5, "\bX", {"X"}, 0, 1},
    {"BackspaceFromPendingWrap", 5, 3, "abcde\bX", {"abcXe"}, 0, 4},
    {"Cup", 10, 5, "\x1b[2;3HX", {"", "  X"}, 1, 3},
    {"CupDefaultsHome", 10, 5, "abc\x1b[HX", {"Xbc"}, 0, 1},
    {"HvpLikeCup", 10, 5, "\x1b[3;2fX", {"", "", " X"}, 2, 2},
    {"CupClampsToScreen", 10, 5, "\x1b[99;99HX", {"", "", "", "", "         X"}, 4, 9},
    {"RelativeMoves", 10, 5, "\x1b[3;5H\x1b[2A\x1b[3D\x1b[B\x1b[4CX", {"", "     X"}, 1, 6},
    {"MovesStopAtEdges",
     10,
     5,
     "\x1b[9A\x1b[9DX\x1b[99C\x1b[99BY",
     {"X", "", "", "", "         Y"},
     4,
     9},
    {"CnlCpl", 10, 5, "ab\x1b[2Ecd\x1b[Fef", {"ab", "ef", "cd"}, 1, 2},
    {"ChaHpaHprVpaVpr",
     10,
     5,
     "\x1b[5GX\x1b[2`Y\x1b[2aZ\x1b[3dW\x1b[eV",
     {" Y  Z", "", "     W", "      V"},
     3,
     7},
    {"EdBelow", 10, 5, "aaaaa\r\nbbbbb\r\nccccc\x1b[2;3H\x1b[J", {"aaaaa", "bb"}, 1, 2},
    {"EdAbove", 10, 5, "aaaaa\r\nbbbbb\r\nccccc\x1b[2;3H\x1b[1J", {"", "   bb", "ccccc"}, 1, 2},
    {"EdAll", 10, 5, "aaaaa\r\nbbbbb\r\nccccc\x1b[2;3H\x1b[2J", {}, 1, 2},
    {"ElRight", 10, 5, "abcdef\x1b[3G\x1b[K", {"ab"}, 0, 2},
    {"ElLeft", 10, 5, "abcdef\x1b[3G\x1b[1K", {"   def"}, 0, 2},
    {"ElAll", 10, 5, "abcdef\x1b[3G\x1b[2K", {}, 0, 2},
    {"DecselLikeEl", 10, 5, "abcdef\x1b[3G\x1b[?K", {"ab"}, 0, 2},
    {"Ich", 10, 5, "abcdef\x1b[2G\x1b[2@", {"a  bcdef"}, 0, 1},
    {"IchPushesOffTheEdge", 10, 5, "0123456789\x1b[1G\x1b[3@", {"   0123456"}, 0, 0},
    {"Dch", 10, 5, "abcdef\x1b[2G\x1b[2P", {"adef"}, 0, 1},
    {"DchMoreThanRest", 10, 5, "abcdef\x1b[2G\x1b[99P", {"a"}, 0, 1},
    {"Ech", 10, 5, "abcdef\x1b[2G\x1b[3X", {"a   ef"}, 0, 1},
    {"EchStopsAtTheEdge", 10, 5, "abcdef\x1b[5G\x1b[99X", {"abcd"}, 0, 4},
    {"Il", 10, 5, "a\r\nb\r\nc\x1b[2H\x1b[L", {"a", "", "b", "c"}, 1, 0},
    {"IlPushesOffTheBottom", 10, 3, "a\r\nb\r\nc\x1b[1;2H\x1b[2L", {"", "", "a"}, 0, 0},
    {"Dl", 10, 5, "a\r\nb\r\nc\x1b[1;3H\x1b[M", {"b", "c"}, 0, 0},
    {"Su", 10, 5, "a\r\nb\r\nc\x1b[S", {"b", "c"}, 2, 1},
    {"Sd", 10, 5, "a\r\nb\x1b[T", {"", "a", "b"}, 1, 1},
    {"Autowrap", 5, 3, "abcdefg", {"abcde", "fg"}, 1, 2},
    {"AutowrapScrolls", 3, 2, "abcdefgh", {"def", "gh"}, 1, 2},
    {"PendingWrapThenCr", 5, 3, "abcde\rX", {"Xbcde"}, 0, 1},
    {"PendingWrapThenCup", 5, 3, "abcde\x1b[2;1HX", {"abcde", "X"}, 1, 1},
    {"AutowrapOff", 10, 5, "\x1b[?7labcdefghijklm", {"abcdefghim"}, 0, 9},
    {"AutowrapOffAndOn", 5, 3, "\x1b[?7labcdefg\x1b[?7h\rabcdefg", {"abcde", "fg"}, 1, 2},
    {"Tab", 10, 5, "a\tb", {"a\t      b"}, 0, 9},
    {"TabStopsAtLastColumn", 10, 5, "\t\t\tX", {"\t       \tX"}, 0, 9},
    {"TabOverTextKeepsIt", 10, 5, "abc\r\tX", {"abc     X"}, 0, 9},
    {"HtsAndTbcAll", 10, 5, "\x1b[3g\x1b[4G\x1bH\r\tX", {"\t  X"}, 0, 4},
    {"TbcCurrent", 10, 5, "\x1b[9G\x1b[g\r\tX", {"\t        X"}, 0, 9},
    {"Cht", 20, 5, "\x1b[2IX", {"\t               X"}, 0, 17},
    {"Cbt", 20, 5, "\x1b[15G\x1b[ZX\x1b[9Z", {"        X"}, 0, 0},
    {"IndNelRi",
     10,
     5,
     "a\x1b"
     "Db\x1b"
     "Ec\x1bMd",
     {"a", " d", "c"},
     1,
     2},
    {"RiAtTopScrollsDown", 10, 5, "a\x1bMb", {" b", "a"}, 0, 2},
    {"DecscDecrc",
     10,
     5,
     "\x1b[2;3H\x1b"
     "7\x1b[HX\x1b"
     "8Y",
     {"X", "  Y"},
     1,
     3},
    {"ScoscScorc", 10, 5, "\x1b[2;3H\x1b[s\x1b[HX\x1b[uY", {"X", "  Y"}, 1, 3},
    {"DecrcWithoutSaveGoesHome",
     10,
     5,
     "\x1b[3;3H\x1b"
     "8X",
     {"X"},
     0,
     1},
    {"Decaln", 3, 2, "ab\x1b#8", {"EEE", "EEE"}, 0, 0},
    {"DecSpecialGraphicsG0", 10, 5, "\x1b(0lqkx\x1b(Bq", {"┌─┐│q"}, 0, 5},
    {"DecSpecialGraphicsG1ShiftOut", 10, 5, "\x1b)0a\x0eq\x0fq", {"a─q"}, 0, 3},
    {"Rep", 10, 5, "ab\x1b[3b", {"abbbb"}, 0, 5},
    {"ScrollRegion",
     10,
     5,
     "\x1b[2;4r\x1b[1;1Htop\x1b[5;1Hbot\x1b[2;1H1\r\n2\r\n3\r\n4",
     {"top", "2", "3", "4", "bot"},
     3,
     1},
    {"ScrollRegionHomesCursor", 10, 5, "abc\x1b[2;4rX", {"Xbc"}, 0, 1},
    {"ScrollRegionInvalidIgnored", 10, 5, "\x1b[3;3r\x1b[5;1Ha\nb", {"", "", "", "a", " b"}, 4, 2},
    {"RiAtRegionTop", 10, 5, "\x1b[2;3r\x1b[2;1Ha\r\nb\x1b[2;1H\x1bMc", {"", "c", "a"}, 1, 1},
    {"IlDlInsideRegion",
     10,
     5,
     "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2;1H\x1b[L\x1b[4;1H\x1b[2M",
     {"1", "", "2", "", "5"},
     3,
     0},
    {"IlOutsideRegionIgnored", 10, 5, "1\r\n2\r\n3\x1b[1;2r\x1b[3;2H\x1b[L", {"1", "2", "3"}, 2, 1},
    {"SuSdInsideRegion", 10, 5, "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[S", {"1", "3", "", "4"}, 0, 0},
    {"OriginMode", 10, 5, "\x1b[2;4r\x1b[?6h\x1b[HX\x1b[9;1HY", {"", "X", "", "Y"}, 3, 1},
    {"CursorUpStopsAtRegionTop", 10, 5, "\x1b[2;4r\x1b[3;1H\x1b[9AX", {"", "X"}, 1, 1},
    {"InsertMode", 10, 5, "abc\x1b[4h\x1b[GX\x1b[4lY", {"XYbc"}, 0, 2},
    {"NewlineMode", 10, 5, "\x1b[20hab\ncd", {"ab", "cd"}, 1, 2},
    {"Decstr", 10, 5, "\x1b[?7l\x1b[!pabcdefghijkl", {"abcdefghij", "kl"}, 1, 2},
    {"Ris",
     10,
     5,
     "abc\r\ndef\x1b[31m\x1b"
     "cX",
     {"X"},
     0,
     1},
    {"UnknownSequencesConsumed",
     10,
     5,
     "a\x1b[99;99zb\x1b[?999hc\x1bP1;2|xyz\x1b\\d\x1b]999;foo\x07"
     "e\x1b_apc\x1b\\f\x1b^pm\x1b\\g\x1bXsos\x1b\\h",
     {"abcdefgh"},
     0,
     8},
    {"CanAbortsSequence",
     10,
     5,
     "a\x1b[3\x18"
     "b",
     {"ab"},
     0,
     2},
    {"ControlInsideCsi", 10, 5, "abc\x1b[\r2CX", {"abX"}, 0, 3},
    {"DelIgnored",
     10,
     5,
     "a\x7f"
     "b",
     {"ab"},
     0,
     2},
};

// The name lambda makes each case's name the test's suffix. Google Test requires these names to be
// unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ControlFunctions, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// On 5 columns, "abcdefg" puts "abcde" on row 0 and "fg" on row 1. Only column 4 of row 0 gets
// kWrapped, because only that row continued onto the next.
TEST(Autowrap, WrappedFlagOnLastCellOnly) {
  Script s(5, 3);
  s.feed("abcdefg\r\nxyz");
  EXPECT_EQ(s.flags(0, 4), flag::kWrapped);
  for (std::size_t x = 0; x < 4; ++x) EXPECT_EQ(s.flags(0, x), 0) << x;
  EXPECT_EQ(s.flags(1, 4), 0);  // "fg" ended with CR LF: not wrapped
  // Overwriting the last cell clears the flag.
  s.feed("\x1b[1;5HZ");
  EXPECT_EQ(s.flags(0, 4), 0);
}

TEST(Autowrap, ExactFitDoesNotWrapUntilNextCharacter) {
  Script s(5, 3);
  s.feed("abcde");
  EXPECT_EQ(s.flags(0, 4), 0);
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{0}, std::size_t{4}));
  s.feed("\r\n");
  EXPECT_EQ(s.flags(0, 4), 0);
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{1}, std::size_t{0}));
}

// Setup: "abcdef" is printed bold, underlined and green. ESC[3G moves to column 2, and 0;41 leaves
// only a red background. Each erased cell must be a space with the red background, the default
// foreground and no flags, so nothing from the old text survives. DCH 3 at column 2 shifts "f"
// from column 5 to column 2, which frees columns 7..9 at the right end.
TEST(Erase, TakesTheCurrentBackgroundWithDefaultForeground) {
  struct Case {
    const char* name;
    std::string input;        // after "abcdef" on row 0 and the cursor at column 2, red background
    std::size_t first, last;  // erased columns of row 0
  };
  const Case cases[] = {
      {"EL0", "\x1b[K", 2, 9},  {"EL1", "\x1b[1K", 0, 2}, {"EL2", "\x1b[2K", 0, 9},
      {"ECH", "\x1b[2X", 2, 3}, {"ED0", "\x1b[J", 2, 9},  {"DCH", "\x1b[3P", 7, 9},
      {"ICH", "\x1b[2@", 2, 3},
  };
  // Each case builds its own 10x3 terminal, so erasures from earlier cases cannot affect later
  // ones.
  for (const Case& c : cases) {
    Script s(10, 3);
    s.feed("\x1b[1;4;32mabcdef\x1b[3G\x1b[0;41m");
    s.feed(c.input);
    for (std::size_t x = c.first; x <= c.last; ++x) {
      const Cell& cell = s.cell(0, x);
      EXPECT_EQ(cell.ch, U' ') << c.name << " " << x;
      EXPECT_EQ(cell.bg, Color::named(1)) << c.name << " " << x;
      EXPECT_EQ(cell.fg, Color::named(kDefaultForeground)) << c.name << " " << x;
      EXPECT_EQ(cell.flags, 0) << c.name << " " << x;
    }
  }
}

// On 3 rows, the third CR LF scrolls once, and the new bottom row 2 is blue. IL at home inserts
// row 0 in green, which is checked at column 3. DL, with the cursor still at home, pulls the rows
// up and exposes a yellow bottom row. SD exposes a magenta top row.
TEST(Erase, ScrollingAndInsertedLinesTakeTheCurrentBackground) {
  Script s(4, 3);
  s.feed("\x1b[44m\r\n\r\n\r\n");  // one scroll with a blue background
  EXPECT_EQ(s.cell(2, 0).bg, Color::named(4));
  s.feed("\x1b[42m\x1b[H\x1b[L");
  EXPECT_EQ(s.cell(0, 3).bg, Color::named(2));
  s.feed("\x1b[43m\x1b[M");
  EXPECT_EQ(s.cell(2, 1).bg, Color::named(3));
  s.feed("\x1b[45m\x1b[T");
  EXPECT_EQ(s.cell(0, 1).bg, Color::named(5));
}

// TBC 3 removes every stop, so the tab from column 0 goes to column 19. RIS restores the default
// stops, so the next tab lands at column 8. After resizing to 30 columns, tabs from column 2 stop
// at 8, 16 and 24. Z at 24 leaves the cursor at 25, which shows that columns 20..29 received
// default stops.
TEST(Tabs, ResetByRisAndNewColumnsGetDefaultStops) {
  Script s(20, 3);
  s.feed("\x1b[3g\tX");
  EXPECT_EQ(s.cursor().second, 19u);  // no stops left: to the last column
  s.feed(
      "\x1b"
      "c\tY");
  EXPECT_EQ(s.row(0), "\t       Y");
  s.feed("\r\n");
  s.term.resize(30, 3);
  s.feed("\x1b[3G\t\t\tZ");
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{1}, std::size_t{25}));
}

}  // namespace
}  // namespace vt::test
