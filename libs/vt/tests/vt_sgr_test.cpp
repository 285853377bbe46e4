// Select graphic rendition: parameters in, colours and flags of the next printed cell out.
#include <gtest/gtest.h>

#include "vt_script.hpp"

namespace vt::test {
namespace {

// These are the expected colours for cases where the SGR leaves a colour at its default.
const Color kFg = Color::named(kDefaultForeground);
const Color kBg = Color::named(kDefaultBackground);

// One table row: the SGR bytes printed before 'x', and the colours and flags expected on that
// cell.
struct SgrCase {
  const char* name;
  std::string sgr;  // bytes before the printed 'x'
  Color fg;
  Color bg;
  std::uint16_t flags;
};

class Sgr : public ::testing::TestWithParam<SgrCase> {};

// A fresh 20x2 terminal is used per case, and only cell (0,0), where 'x' lands, is checked.
TEST_P(Sgr, AppliesToPrintedCell) {
  const SgrCase& c = GetParam();
  Script s(20, 2);
  s.feed(c.sgr + "x");
  const Cell& cell = s.cell(0, 0);
  EXPECT_EQ(cell.ch, U'x');
  EXPECT_EQ(cell.fg, c.fg);
  EXPECT_EQ(cell.bg, c.bg);
  EXPECT_EQ(cell.flags, c.flags);
}

// Bright codes map to named 8..15, so 107 gives 107−100+8 = 15. Colon forms accept an empty
// colour-space field, an id of 0, or no field at all. Index 256 and the truncated 38;2;1 are
// ignored, so the earlier red stays. 58 consumes its own colour parameters, so the trailing 1
// after 58;2;1;2;3 still sets bold. Underline styles 4:n replace one another. 21 clears only bold,
// while 22 clears both bold and dim.
const SgrCase kCases[] = {
    {"None", "", kFg, kBg, 0},
    {"BoldRed", "\x1b[1;31m", Color::named(1), kBg, flag::kBold},
    {"EmptyIsReset", "\x1b[1;31m\x1b[m", kFg, kBg, 0},
    {"ZeroIsReset", "\x1b[1;3;4;7;8;9;41m\x1b[0m", kFg, kBg, 0},
    {"AllBasicFlags", "\x1b[1;2;3;4;7;8;9m", kFg, kBg,
     flag::kBold | flag::kDim | flag::kItalic | flag::kUnderline | flag::kInverse | flag::kHidden |
         flag::kStrikeout},
    {"ClearBoldWith21", "\x1b[1;2m\x1b[21m", kFg, kBg, flag::kDim},
    {"ClearBoldAndDimWith22", "\x1b[1;2m\x1b[22m", kFg, kBg, 0},
    {"ClearItalic", "\x1b[3;23m", kFg, kBg, 0},
    {"ClearUnderline", "\x1b[4;24m", kFg, kBg, 0},
    {"ClearInverse", "\x1b[7;27m", kFg, kBg, 0},
    {"ClearHidden", "\x1b[8;28m", kFg, kBg, 0},
    {"ClearStrikeout", "\x1b[9;29m", kFg, kBg, 0},
    {"BlinkChangesNothing", "\x1b[5;6;25m", kFg, kBg, 0},
    {"BlinkOffKeepsOthers", "\x1b[1m\x1b[25m", kFg, kBg, flag::kBold},
    {"ForegroundNamed", "\x1b[37m", Color::named(7), kBg, 0},
    {"BackgroundNamed", "\x1b[40m", kFg, Color::named(0), 0},
    {"BrightForeground", "\x1b[90m", Color::named(8), kBg, 0},
    {"BrightBackground", "\x1b[107m", kFg, Color::named(15), 0},
    {"DefaultForeground", "\x1b[31;42m\x1b[39m", kFg, Color::named(2), 0},
    {"DefaultBackground", "\x1b[31;42m\x1b[49m", Color::named(1), kBg, 0},
    {"Indexed", "\x1b[38;5;1m", Color::indexed(1), kBg, 0},
    {"IndexedBackground", "\x1b[48;5;200m", kFg, Color::indexed(200), 0},
    {"IndexedColon", "\x1b[38:5:123m", Color::indexed(123), kBg, 0},
    {"Rgb", "\x1b[38;2;10;20;30m", Color::rgb(10, 20, 30), kBg, 0},
    {"RgbBackground", "\x1b[48;2;255;0;7m", kFg, Color::rgb(255, 0, 7), 0},
    {"RgbColonWithColourSpace", "\x1b[38:2::1:2:3m", Color::rgb(1, 2, 3), kBg, 0},
    {"RgbColonWithColourSpaceId", "\x1b[38:2:0:4:5:6m", Color::rgb(4, 5, 6), kBg, 0},
    {"RgbColonWithoutColourSpace", "\x1b[48:2:7:8:9m", kFg, Color::rgb(7, 8, 9), 0},
    {"ExtendedThenMore", "\x1b[38;5;3;1;48;2;1;1;1;4m", Color::indexed(3), Color::rgb(1, 1, 1),
     flag::kBold | flag::kUnderline},
    {"ColonThenSemicolon", "\x1b[38:5:9;1m", Color::indexed(9), kBg, flag::kBold},
    {"IndexOutOfRangeIgnored", "\x1b[31m\x1b[38;5;256m", Color::named(1), kBg, 0},
    {"TruncatedExtendedIgnored", "\x1b[31m\x1b[38;2;1m", Color::named(1), kBg, 0},
    {"UnderlineColourIgnored", "\x1b[58;2;1;2;3;1m\x1b[58:5:3m\x1b[59m", kFg, kBg, flag::kBold},
    {"UnderlineStyleNone", "\x1b[4m\x1b[4:0m", kFg, kBg, 0},
    {"UnderlineStyleSingle", "\x1b[4:1m", kFg, kBg, flag::kUnderline},
    {"UnderlineStyleDouble", "\x1b[4:2m", kFg, kBg, flag::kDoubleUnderline},
    {"UnderlineStyleCurly", "\x1b[4:3m", kFg, kBg, flag::kCurlyUnderline},
    {"UnderlineStyleDotted", "\x1b[4:4m", kFg, kBg, flag::kDottedUnderline},
    {"UnderlineStyleDashed", "\x1b[4:5m", kFg, kBg, flag::kDashedUnderline},
    {"UnderlineStyleReplacesOther", "\x1b[4:3m\x1b[4:2m", kFg, kBg, flag::kDoubleUnderline},
    {"PlainUnderlineReplacesCurly", "\x1b[4:3m\x1b[4m", kFg, kBg, flag::kUnderline},
    {"Sgr24ClearsAnyStyle", "\x1b[4:5;24m", kFg, kBg, 0},
    {"UnknownIgnored", "\x1b[1;66;31m", Color::named(1), kBg, flag::kBold},
};

// The name lambda makes each case's name the test's suffix, so the names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(Table, Sgr, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A plain value followed by ':' sub-parameters (other than 4, 38, 48 and 58, which read them)
// acts exactly as the value alone, from a rendition with flags and colours set.
TEST(Sgr, SubParametersOfPlainValuesChangeNothing) {
  // The starting rendition sets every flag, a curly underline, magenta foreground and blue
  // background. Any change caused by a value therefore shows up in the comparison.
  const std::string start = "\x1b[1;2;3;4:3;7;8;9;35;44m";
  // Values 0..111 cover every basic, colour and bright range, including 100..107.
  for (unsigned v = 0; v < 112; ++v) {
    // These four values read their ':' sub-parameters, so appending ":7:1" would change their
    // meaning.
    if (v == 4 || v == 38 || v == 48 || v == 58) continue;
    Script plain(20, 2);
    Script with_sub(20, 2);
    plain.feed(start + "\x1b[" + std::to_string(v) + "mx");
    // The only difference from plain is ":7:1" after the value. The same start and fresh terminals
    // mean any difference comes from the sub-parameters.
    with_sub.feed(start + "\x1b[" + std::to_string(v) + ":7:1mx");
    const Cell& a = plain.cell(0, 0);
    const Cell& b = with_sub.cell(0, 0);
    EXPECT_EQ(a.fg, b.fg) << v;
    EXPECT_EQ(a.bg, b.bg) << v;
    EXPECT_EQ(a.flags, b.flags) << v;
  }
}

// Both "a" and "b" take bold red. After the reset, "c" has default colours and no flags. Cell 3
// was never printed and must equal a default Cell.
TEST(SgrRun, EveryCellOfARunCarriesTheRendition) {
  Script s(10, 2);
  s.feed("\x1b[1;31mab\x1b[0mc");
  EXPECT_EQ(s.cell(0, 0).fg, Color::named(1));
  EXPECT_EQ(s.cell(0, 1).flags, flag::kBold);
  EXPECT_EQ(s.cell(0, 2).fg, kFg);
  EXPECT_EQ(s.cell(0, 2).flags, 0);
  EXPECT_EQ(s.cell(0, 3), Cell{});
}

}  // namespace
}  // namespace vt::test
