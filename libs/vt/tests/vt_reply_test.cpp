// Replies the terminal writes back to the program, and the events that need a front end.
#include <gtest/gtest.h>

#include "vt_script.hpp"

namespace vt::test {
namespace {

// One table row: input is fed whole to a fresh Script, and reply is the exact byte string
// replies() must return afterwards; an empty reply means the sequence is answered with nothing at
// all.
struct ReplyCase {
  const char* name;
  std::string input;
  std::string reply;
};

class Replies : public ::testing::TestWithParam<ReplyCase> {};

// A new 80x24 Script per case keeps modes set by one case out of the next, and its width is what
// makes column 80 the last one in CursorPositionPendingWrap.
TEST_P(Replies, Exact) {
  const ReplyCase& c = GetParam();
  Script s(80, 24);
  s.feed(c.input);
  EXPECT_EQ(s.replies(), c.reply);
}

// Mode reports use 1 for set, 2 for reset and 0 for unknown. In CursorPositionPendingWrap, 80G
// goes to the last column and printing x leaves the wrap pending, so the report still says 1;80.
// With region 5..10 and origin mode, 3;7H lands on screen row 7 but reports 3;7, counted from the
// region's top; without origin mode the same move is absolute. PrivateModeMouseReplaced shows that
// setting 1002 clears 1000.
const ReplyCase kCases[] = {
    {"DeviceStatus", "\x1b[5n", "\x1b[0n"},
    {"CursorPositionHome", "\x1b[6n", "\x1b[1;1R"},
    {"CursorPosition", "\x1b[12;34H\x1b[6n", "\x1b[12;34R"},
    {"CursorPositionPendingWrap", "\x1b[80Gx\x1b[6n", "\x1b[1;80R"},
    {"CursorPositionOriginMode", "\x1b[5;10r\x1b[?6h\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
    {"CursorPositionOriginModeOff", "\x1b[5;10r\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
    {"CursorPositionRegionNoOrigin", "\x1b[5;10r\x1b[7;2H\x1b[6n", "\x1b[7;2R"},
    {"PrimaryAttributes", "\x1b[c", "\x1b[?6c"},
    {"PrimaryAttributesZero", "\x1b[0c", "\x1b[?6c"},
    {"PrimaryAttributesOtherIgnored", "\x1b[1c", ""},
    {"SecondaryAttributes", "\x1b[>c", "\x1b[>0;2600;1c"},
    {"SecondaryAttributesZero", "\x1b[>0c", "\x1b[>0;2600;1c"},
    {"TertiaryAttributesIgnored", "\x1b[=c", ""},
    {"AnsiModeInsertReset", "\x1b[4$p", "\x1b[4;2$y"},
    {"AnsiModeInsertSet", "\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
    {"AnsiModeNewlineSet", "\x1b[20h\x1b[20$p", "\x1b[20;1$y"},
    {"AnsiModeNewlineReset", "\x1b[20h\x1b[20l\x1b[20$p", "\x1b[20;2$y"},
    {"AnsiModeUnknown", "\x1b[12$p", "\x1b[12;0$y"},
    {"PrivateModeAutowrapDefault", "\x1b[?7$p", "\x1b[?7;1$y"},
    {"PrivateModeAutowrapOff", "\x1b[?7l\x1b[?7$p", "\x1b[?7;2$y"},
    {"PrivateModeCursorKeys", "\x1b[?1h\x1b[?1$p", "\x1b[?1;1$y"},
    {"PrivateModeOrigin", "\x1b[?6h\x1b[?6$p", "\x1b[?6;1$y"},
    {"PrivateModeBlink", "\x1b[?12h\x1b[?12$p", "\x1b[?12;1$y"},
    {"PrivateModeCursorHidden", "\x1b[?25l\x1b[?25$p", "\x1b[?25;2$y"},
    {"PrivateModeAltScreen", "\x1b[?1049h\x1b[?1049$p\x1b[?47$p", "\x1b[?1049;1$y\x1b[?47;1$y"},
    {"PrivateModeAltScreenOff", "\x1b[?1047$p", "\x1b[?1047;2$y"},
    {"PrivateModeMouseReplaced", "\x1b[?1000h\x1b[?1002h\x1b[?1000$p\x1b[?1002$p",
     "\x1b[?1000;2$y\x1b[?1002;1$y"},
    {"PrivateModeAnyMotion", "\x1b[?1003h\x1b[?1003$p", "\x1b[?1003;1$y"},
    {"PrivateModeFocus", "\x1b[?1004h\x1b[?1004$p", "\x1b[?1004;1$y"},
    {"PrivateModeUtf8Mouse", "\x1b[?1005h\x1b[?1005$p", "\x1b[?1005;1$y"},
    {"PrivateModeSgrMouse", "\x1b[?1006h\x1b[?1006$p", "\x1b[?1006;1$y"},
    {"PrivateModeAlternateScroll", "\x1b[?1007h\x1b[?1007$p", "\x1b[?1007;1$y"},
    {"PrivateModeSavedCursor", "\x1b[?1048$p\x1b[?1048h\x1b[?1048$p",
     "\x1b[?1048;2$y\x1b[?1048;1$y"},
    {"PrivateModeBracketedPaste", "\x1b[?2004h\x1b[?2004$p\x1b[?2004l\x1b[?2004$p",
     "\x1b[?2004;1$y\x1b[?2004;2$y"},
    {"PrivateModeSyncOff", "\x1b[?2026$p", "\x1b[?2026;2$y"},
    {"PrivateModeNumericKeypad", "\x1b=\x1b[?66$p\x1b>\x1b[?66$p\x1b[?66h\x1b[?66$p",
     "\x1b[?66;1$y\x1b[?66;2$y\x1b[?66;1$y"},
    {"PrivateModeUnknown", "\x1b[?5$p\x1b[?9999$p", "\x1b[?5;0$y\x1b[?9999;0$y"},
    {"DecsetSeveralAtOnce", "\x1b[?1;2004h\x1b[?1$p\x1b[?2004$p", "\x1b[?1;1$y\x1b[?2004;1$y"},
    {"DecstrResetsModes", "\x1b[?7l\x1b[?6h\x1b[4h\x1b[!p\x1b[?7$p\x1b[?6$p\x1b[4$p",
     "\x1b[?7;1$y\x1b[?6;2$y\x1b[4;2$y"},
    {"TextAreaInCharacters", "\x1b[18t", "\x1b[8;24;80t"},
    {"TextAreaInPixelsNotAnswered", "\x1b[14t", ""},
    {"KeyboardProtocolQueryNotAnswered", "\x1b[?u", ""},
    {"RepliesInOrder", "\x1b[5n\x1b[c\x1b[6n", "\x1b[0n\x1b[?6c\x1b[1;1R"},
    {"ClipboardQueryNotAnswered", "\x1b]52;c;?\x07", ""},
    {"ColourQueriesNotAnswered", "\x1b]4;1;?\x07\x1b]10;?\x1b\\\x1b]11;?\x07\x1b]12;?\x07", ""},
};

// Each instance is named from its case's name field, so those names must be unique and usable as
// test names.
INSTANTIATE_TEST_SUITE_P(Table, Replies, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The reply gives lines before columns, so 100x30 reports 8;30;100.
TEST(Replies, SizeReportFollowsResize) {
  Script s(80, 24);
  s.term.resize(100, 30);
  s.feed("\x1b[18t");
  EXPECT_EQ(s.replies(), "\x1b[8;30;100t");
}

// Each input must raise exactly one event. Its text is the title bytes unchanged (UTF-8 included),
// the decoded clipboard data for a store, the selection for a load, the OSC body for a colour
// query, and the directory URI as received. An empty title raises ResetTitle instead of Title.
TEST(Events, FrontEndRequestsAreRaisedNotAnswered) {
  struct Case {
    const char* name;
    std::string input;
    EventKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"TitleBel", "\x1b]2;hello\x07", EventKind::Title, "hello"},  // that BEL rings no bell
      {"TitleSt", "\x1b]0;h\xc3\xa9llo\x1b\\", EventKind::Title, "h\xc3\xa9llo"},
      {"TitleEmptyResets", "\x1b]2;\x07", EventKind::ResetTitle, ""},
      {"Bell", "\x07", EventKind::Bell, ""},
      {"ClipboardStore", "\x1b]52;c;aGVsbG8=\x07", EventKind::ClipboardStore, "hello"},
      {"ClipboardLoad", "\x1b]52;c;?\x07", EventKind::ClipboardLoad, "c"},
      {"PaletteQuery", "\x1b]4;1;?\x07", EventKind::ColorRequest, "4;1;?"},
      {"ForegroundQuery", "\x1b]10;?\x1b\\", EventKind::ColorRequest, "10;?"},
      {"BackgroundQuery", "\x1b]11;?\x07", EventKind::ColorRequest, "11;?"},
      {"CursorColourQuery", "\x1b]12;?\x07", EventKind::ColorRequest, "12;?"},
      {"PixelSize", "\x1b[14t", EventKind::TextAreaSizeRequest, ""},
      {"BlinkMode", "\x1b[?12h", EventKind::CursorBlinkingChange, ""},
      {"CursorStyle", "\x1b[5 q", EventKind::CursorBlinkingChange, ""},
      {"MouseMode", "\x1b[?1000h", EventKind::MouseCursorDirty, ""},
      {"MouseModeX10", "\x1b[?9h", EventKind::MouseCursorDirty, ""},
      // The URI as sent, not checked: a front end decides what it accepts.
      {"WorkingDirectory", "\x1b]7;file://host/home/u%20v\x07", EventKind::WorkingDirectory,
       "file://host/home/u%20v"},
      {"WorkingDirectorySt", "\x1b]7;file:///tmp\xff\x1b\\", EventKind::WorkingDirectory,
       "file:///tmp\xff"},
  };
  for (const Case& c : cases) {
    Script s(80, 24);
    s.feed(c.input);
    // ASSERT ends the whole test on a wrong count, so events[0] is never read from an empty list.
    ASSERT_EQ(s.rec.events.size(), 1u) << c.name;
    EXPECT_EQ(s.rec.events[0].first, c.kind) << c.name;
    EXPECT_EQ(s.rec.events[0].second, c.text) << c.name;
  }
}

// None of these OSCs (icon name, hyperlink, palette and colour sets and resets, a clipboard store
// that is not base64) raises an event, and none of their bodies reaches the screen: only the text
// between the hyperlink's open and close is printed.
TEST(Events, OscWithoutEffectRaisesNothingAndPrintsNothing) {
  Script s(80, 24);
  s.feed(
      "\x1b]1;icon\x07\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\\x1b]4;1;rgb:ff/00/00\x07\x1b]104\x07"
      "\x1b]110\x07\x1b]111\x07\x1b]112\x07\x1b]52;c;not base64!\x07\x1b]10;rgb:0/0/0\x07");
  EXPECT_TRUE(s.rec.events.empty());
  EXPECT_EQ(s.screen(), Rows{"link"});
}

// A Terminal with a null listener still takes a reply request, a bell and a title without failing,
// and printing goes on: ok starts at column 0 because nothing before it prints.
TEST(Events, NoListenerIsFine) {
  Terminal t(10, 3, nullptr);
  Processor p;
  p.advance(t, "\x1b[6n\x07\x1b]2;x\x07ok");
  EXPECT_EQ(t.line(0)[1].ch, U'k');
}

}  // namespace
}  // namespace vt::test
