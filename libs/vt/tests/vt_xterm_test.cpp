// xterm's finer behaviours: tabs and REP around a pending wrap, the cursor after leaving the
// alternate screen, DECCOLM, left and right margins, double-width lines and protected cells.
// Each table case was checked against xterm's own screen (tools/record_xterm.py), except
// DECCOLM with mode 40, which makes xterm change its width: the corpus cases deccolm_80 and
// deccolm_132, recorded at the width DECCOLM selects, hold that one.
#include <gtest/gtest.h>

#include "vt_script.hpp"

namespace vt::test {
namespace {

class XtermScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(XtermScreens, ScreenAndCursor) { expect_screen(GetParam()); }

// Left and right margins 3..6 (1-based) on 10 columns, scroll region rows 2..4, over rows of
// letters.
const std::string kLetters =
    "abcdefghij"
    "klmnopqrst"
    "uvwxyzABCD"
    "EFGHIJKLMN"
    "OPQRSTUVWX";
const std::string kMargins = kLetters + "\x1b[?69h\x1b[3;6s\x1b[2;4r";

const ScreenCase kCases[] = {
    // HT, CHT and CBT leave a pending wrap pending: the next character starts the next line.
    {"TabKeepsPendingWrap", 10, 4, "0123456789\tX", {"0123456789", "X"}, 1, 1},
    {"ChtCbtKeepPendingWrap",
     10,
     4,
     "0123456789\x1b[2IY\r\nabcdefghij\x1b[ZZ",
     {"0123456789", "Y", "abcdefghij", "Z"},
     3,
     1},
    {"TabAfterWideCharacterInLastColumns", 10, 4, "12345678中\tW", {"12345678中", "W"}, 1, 1},
    // REP only right after a graphic character; its own repeat is not repeated.
    {"RepOnce", 20, 4, "+\x1b[b\x1b[3b", {"++"}, 0, 2},
    {"RepEndedByControls",
     20,
     4,
     "A\x1b[3bB\x1b[1m\x1b[2b\x1b[m\r\nx\r\x1b[2b|\x1b[3;1HQ\x1b"
     "7\x1b[2b|",
     {"AAAAB", "|", "Q|"},
     2,
     2},
    // (A wide character's second cell reads as a space here.)
    {"RepWideAndCombining",
     20,
     4,
     "中\x1b[2b|e\xcc\x81\x1b[2b|",
     {"中 中 中 |e\xcc\x81"
      "ee|"},
     0,
     11},
    {"RepWrapsAtTheMargin", 20, 4, "\x1b[1;17Habc\x1b[3b", {"                abcc", "cc"}, 1, 2},
    // A huge count shows what the full count would: here 1000 Ys fill every row exactly.
    {"RepFlood", 4, 3, "\x1b[3;1HY\x1b[999b", {"YYYY", "YYYY", "YYYY"}, 2, 3},
    // DECRST 1049 restores the DECSC cursor on the primary screen too.
    {"Leave1049OnPrimary",
     20,
     6,
     "\x1b[2;3H\x1b"
     "7\x1b[4;5H\x1b[?1049lA",
     {"", "  A"},
     1,
     3},
    {"Leave1049Twice",
     20,
     6,
     "\x1b[3;4H\x1b[?1049h\x1b[5;6Halt\x1b[?1049l\x1b[1;10H\x1b[?1049lB",
     {"", "", "   B"},
     2,
     4},
    // DECCOLM: ignored without mode 40; with it, the screen clears, margins reset, home.
    {"DeccolmIgnoredWithout40", 10, 4, "abc\x1b[2;3r\x1b[2;1H\x1b[?3hX", {"abc", "X"}, 1, 1},
    {"DeccolmWith40",
     10,
     4,
     "abc\x1b[2;3r\x1b[?40h\x1b[?6h\x1b[3;5H\x1b[?3lX\x1b[4;1H\n\nZ",
     {"", "", "", "Z"},
     3,
     1},
    // Margin functions do nothing with the cursor outside the margins (IL at 1;4 and 4;9 below,
    // the line feed at 4;9).
    // Printing wraps at the right margin to the left margin; a wide character that does not fit
    // before the margin goes to the next line.
    {"PrintWrapsAtRightMargin",
     10,
     5,
     kMargins + "\x1b[2;4H123456",
     {"abcdefghij", "klm123qrst", "uv456zABCD", "EFGHIJKLMN", "OPQRSTUVWX"},
     2,
     5},
    {"WideCharacterAtRightMargin",
     10,
     5,
     kMargins + "\x1b[2;6H中",
     {"abcdefghij", "klmnopqrst", "uv中 yzABCD", "EFGHIJKLMN", "OPQRSTUVWX"},
     2,
     4},
    {"OriginModeAddressesInsideMargins",
     10,
     5,
     kMargins + "\x1b[?6h\x1b[1;1HO\x1b[9;9HR\x1b[6n",
     {"abcdefghij", "klOnopqrst", "uvwxyzABCD", "EFGHIRKLMN", "OPQRSTUVWX"},
     3,
     5},
    {"CursorMovesStopAtMargins",
     10,
     5,
     kMargins + "\x1b[3;4H\x1b[9C1\x1b[3;4H\x1b[9D2\x1b[3;1H\x1b[9D3\x1b[3;9H\x1b[9C4",
     {"abcdefghij", "klmnopqrst", "3v2xy1ABC4", "EFGHIJKLMN", "OPQRSTUVWX"},
     2,
     9},
    {"IchDchInsideMargins",
     10,
     5,
     kMargins + "\x1b[1;4H\x1b[2@\x1b[2;3H\x1b[P\x1b[3;8H\x1b[@",
     {"abc  dghij", "klnop qrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"},
     2,
     7},
    {"IlDlInsideMarginsAndRegion",
     10,
     5,
     kMargins + "\x1b[3;5H\x1b[L\x1b[1;4H\x1b[M\x1b[4;9H\x1b[L",
     {"abcdefghij", "klmnopqrst", "uv    ABCD", "EFwxyzKLMN", "OPQRSTUVWX"},
     3,
     8},
    {"LineFeedScrollsInsideMargins",
     10,
     5,
     kMargins + "\x1b[4;4H\n\x1b[4;9H\nX",
     {"abcdefghij", "klwxyzqrst", "uvGHIJABCD", "EF    KLXN", "OPQRSTUVWX"},
     3,
     9},
    {"ReverseIndexAndScrollDown",
     10,
     5,
     kMargins + "\x1b[2;3H\x1bM\x1b[T",
     {"abcdefghij", "kl    qrst", "uv    ABCD", "EFmnopKLMN", "OPQRSTUVWX"},
     1,
     2},
    {"ScrollUpInsideMargins",
     10,
     5,
     kMargins + "\x1b[2S",
     {"abcdefghij", "klGHIJqrst", "uv    ABCD", "EF    KLMN", "OPQRSTUVWX"},
     0,
     0},
    // BS and CR stop at the left margin when the cursor is at or right of it; DECSTR ends the
    // margins.
    {"BackspaceAndCarriageReturn",
     10,
     5,
     kMargins + "\x1b[2;3H\b\bX\x1b[2;1H\bY\x1b[5;5H\rA\x1b[5;2H\rB",
     {"abcdefghij", "YlXnopqrst", "uvwxyzABCD", "EFGHIJKLMN", "BPARSTUVWX"},
     4,
     1},
    {"DecstrEndsMargins",
     10,
     5,
     kMargins + "\x1b[!p\x1b[1;1H0123456789ab",
     {"0123456789", "abmnopqrst", "uvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWX"},
     1,
     2},
    // CBT, HPR and VPR honour the margins only in origin mode.
    {"CbtInOriginMode", 10, 3, "\x1b[?69h\x1b[3;6s\x1b[?6h\x1b[1;3H\x1b[ZC", {"  C"}, 0, 3},
    {"CbtHprVprIgnoreMargins",
     10,
     5,
     kMargins + "\x1b[3;5H\x1b[ZC\x1b[2;3H\x1b[9e\x1b[9aZ",
     {"abcdefghij", "klmnopqrst", "CvwxyzABCD", "EFGHIJKLMN", "OPQRSTUVWZ"},
     4,
     9},
    {"HprVprInOriginMode",
     10,
     5,
     kMargins + "\x1b[?6h\x1b[2;3H\x1b[9e\x1b[9aZ",
     {"abcdefghij", "klmnopqrst", "uvwxyzABCD", "EFGHIZKLMN", "OPQRSTUVWX"},
     3,
     5},
    {"CsiSIsScoscWithoutDeclrmm", 10, 3, "\x1b[2;3H\x1b[s\x1b[3;1H\x1b[uX", {"", "  X"}, 1, 3},
    // Double-width lines hold half the columns.
    {"DoubleWidthWrapsAtHalf", 20, 4, "\x1b#6double width wraps", {"double wid", "th wraps"}, 1, 8},
    // Addressing may put the cursor past the half; printing there shows nothing. CUF stops at
    // the half, and making a line double width brings the cursor back to columns / 2.
    {"PastTheHalfPrintsNothing", 20, 4, "\x1b#6\x1b[1;15HXY\x1b[2D!", {}, 0, 12},
    {"CufStopsAtTheHalf", 20, 4, "\x1b#6\x1b[1;8H\x1b[9CY", {"         Y"}, 0, 9},
    {"DecdwlBringsCursorBack", 20, 4, "single line here\x1b#6", {"single line here"}, 0, 10},
    {"DoubleHeightHalvesToo",
     20,
     4,
     "\x1b#3top half wraps\r\n\x1b#4bottom",
     {"top half w", "raps", "bottom"},
     2,
     6},
    {"SingleWidthAgain", 20, 4, "\x1b#6\x1b#5\x1b[1;15HX", {"              X"}, 0, 15},
    {"DoubleWidthWideCharacters", 20, 4, "\x1b#6中文字符\x1b[1;9H中", {"中 文 字 符 中"}, 0, 9},
    // Protected cells: DECSCA protects from DECSED and DECSEL only; the guarded area (SPA/EPA)
    // also from ED, EL and ECH. The kind used last decides.
    {"DecscaSelectiveErase",
     20,
     3,
     "ab\x1b[1\"qPR\x1b[0\"qcd\x1b[?2K\r\nef\x1b[1\"q中\x1b[0\"qgh\x1b[?1J",
     {"  PR", "  中"},
     1,
     6},
    {"DecscaDoesNotStopEl", 20, 3, "ab\x1b[1\"qPR\x1b[0\"qcd\x1b[2K", {}, 0, 6},
    {"GuardedAreaStopsEveryErase",
     20,
     3,
     "ab\x1bVGU\x1bWcd\x1b[2K\r\nef\x1bVG\x1bWhh\x1b[1;1H\x1b[20X\x1b[3;1H\x1b[1J",
     {"  GU", "  G"},
     2,
     0},
    {"DecscaAfterGuardedAreaMakesDecRules", 20, 3, "ab\x1bVGU\x1bWcd\x1b[0\"q\x1b[2K", {}, 0, 6},
    {"SgrResetKeepsProtection", 20, 3, "\x1b[1\"q\x1b[mPR\x1b[0\"qx\x1b[?2K", {"PR"}, 0, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, XtermScreens, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Margins, ModeReportsAndResets) {
  Script s(10, 5);
  s.feed("\x1b[?69$p");
  EXPECT_EQ(s.replies(), "\x1b[?69;2$y");
  s.feed("\x1b[?69h\x1b[?69$p\x1b[3;6s\x1b[?6h\x1b[6n");
  EXPECT_EQ(s.replies(), "\x1b[?69;1$y\x1b[1;1R");
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{0}, std::size_t{2}));
  // Resetting DECLRMM gives the full width back.
  s.feed("\x1b[?69l\x1b[1;10HX");
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{0}, std::size_t{9}));
}

TEST(Deccolm, ModeReportFollowsMode40) {
  Script s(10, 4);
  s.feed("\x1b[?3h\x1b[?3$p\x1b[?40h\x1b[?3h\x1b[?3$p\x1b[?40$p");
  EXPECT_EQ(s.replies(), "\x1b[?3;2$y\x1b[?3;1$y\x1b[?40;1$y");
}

TEST(DoubleWidth, EraseAndScrollRestoreSingleWidth) {
  Script s(20, 3);
  // ED 2 makes every line single width again.
  s.feed("\x1b#6\x1b[2J\x1b[1;15HX");
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{0}, std::size_t{15}));
  // A double-width line scrolled off leaves single-width lines coming in.
  s.feed("\x1b[3;1H\x1b#6\n\n\x1b[3;15HY");
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{2}, std::size_t{15}));
  // Resizing keeps the text; the line sizes are not kept.
  s.feed("\x1b[2;1H\x1b#6abc");
  s.term.resize(30, 3);
  s.feed("\x1b[2;25HZ");
  EXPECT_EQ(s.cursor(), std::make_pair(std::int64_t{1}, std::size_t{25}));
  EXPECT_EQ(s.row(1).substr(0, 3), "abc");
}

TEST(Protected, NotAStyle) {
  Script s(10, 2);
  s.feed("a\x1b[1\"qb\x1b[0\"qc");
  EXPECT_NE(s.flags(0, 1) & flag::kProtected, 0);
  EXPECT_EQ(s.flags(0, 0) & flag::kProtected, 0);
  // One style run for the three cells: protection does not split it.
  StyleRuns runs(s.term.line(0), RunLinks::Ignore);
  StyleRun run;
  ASSERT_TRUE(runs.next(run));
  EXPECT_EQ(run.end, 10u);
  EXPECT_EQ(run.style.flags, 0);
}

}  // namespace
}  // namespace vt::test
