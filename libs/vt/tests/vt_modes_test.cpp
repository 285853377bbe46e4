// Modes as a front end reads them (cursor style, input modes) and as DECRQM reports them after
// sets, resets, DECSTR and RIS. The expected reports are those of xterm for the same bytes.
#include <gtest/gtest.h>

#include "vt_script.hpp"

namespace vt::test {
namespace {

// Builds DECRQM requests, one CSI ? m $ p per private mode in the order given, then the ANSI
// request for mode 20 when lnm is true, so the terminal's replies arrive in that same order; for
// example query({1000, 1002}) asks about 1000 first.
std::string query(std::initializer_list<unsigned> private_modes, bool lnm = false) {
  std::string q;
  for (unsigned m : private_modes) q += "\x1b[?" + std::to_string(m) + "$p";
  if (lnm) q += "\x1b[20$p";
  return q;
}

// Builds the matching DECRPM replies CSI ? m ; state $ y in the order given, where state 1 is set
// and 2 is reset. An lnm of 0 adds no mode 20 reply, so it must be nonzero exactly when the paired
// query passed lnm as true, or the strings differ.
std::string states(std::initializer_list<std::pair<unsigned, int>> private_modes, int lnm = 0) {
  std::string r;
  for (auto [m, state] : private_modes)
    r += "\x1b[?" + std::to_string(m) + ";" + std::to_string(state) + "$y";
  if (lnm != 0) r += "\x1b[20;" + std::to_string(lnm) + "$y";
  return r;
}

// Each case compares the terminal's replies to xterm's. After DECSTR, modes 9, 1004, 1006 and 2004
// keep their set state. After RIS, they and mode 20 go back to reset, while 1007 stays set in
// both.
TEST(Modes, ReportsMatchXterm) {
  // Everything a reset could touch, switched away from its initial state.
  const std::string all = "\x1b[?1;9;12;1004;1006;1007;2004h\x1b[?25l\x1b[20h\x1b[4 q\x1b=";
  // Names every private mode that all changes: 25 hidden by ?25l, 66 set by ESC =, and 12, which
  // the later steady shape from CSI 4 q turns off again. Decstr and Ris query them all, with mode
  // 20 last.
  const auto everything = {1u, 9u, 12u, 25u, 66u, 1004u, 1006u, 1007u, 2004u};
  const struct {
    const char* name;
    std::string input;
    std::string queries;
    std::string reports;
  } cases[] = {
      {"TrackingReplacesTracking", "\x1b[?1000h\x1b[?1002h", query({1000, 1002}),
       states({{1000, 2}, {1002, 1}})},
      {"ResettingAnotherTrackingModeEndsTracking", "\x1b[?1002h\x1b[?1000l", query({1000, 1002}),
       states({{1000, 2}, {1002, 2}})},
      {"ResettingX10EndsAnyMotion", "\x1b[?1003h\x1b[?9l", query({9, 1003}),
       states({{9, 2}, {1003, 2}})},
      {"X10", "\x1b[?9h", query({9, 1000}), states({{9, 1}, {1000, 2}})},
      {"EncodingReplacesEncoding", "\x1b[?1005h\x1b[?1006h", query({1005, 1006}),
       states({{1005, 2}, {1006, 1}})},
      {"ResettingAnotherEncodingKeepsThisOne", "\x1b[?1006h\x1b[?1005l", query({1005, 1006}),
       states({{1005, 2}, {1006, 1}})},
      {"Urxvt", "\x1b[?1015h", query({1006, 1015}), states({{1006, 2}, {1015, 1}})},
      {"Decstr", all + "\x1b[!p", query(everything, true),
       states(
           {{1, 2}, {9, 1}, {12, 2}, {25, 1}, {66, 2}, {1004, 1}, {1006, 1}, {1007, 1}, {2004, 1}},
           1)},
      {"Ris",
       all + "\x1b"
             "c",
       query(everything, true),
       states(
           {{1, 2}, {9, 2}, {12, 2}, {25, 1}, {66, 2}, {1004, 2}, {1006, 2}, {1007, 1}, {2004, 2}},
           2)},
      {"DecscusrSetsBlinking", "\x1b[3 q", query({12}), states({{12, 1}})},
      {"SteadyShapeClearsBlinking", "\x1b[?12h\x1b[2 q", query({12}), states({{12, 2}})},
  };
  // Each case starts from a fresh 80 by 24 script, so no mode carries over from an earlier case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s(80, 24);
    s.feed(c.input);
    // Drains any replies the input itself caused, so the next comparison holds only the answers to
    // the queries.
    s.replies();
    s.feed(c.queries);
    EXPECT_EQ(s.replies(), c.reports);
  }
}

// CursorStyle reads as visible, shape, blinking, as the ?25l cases show. With no input it is a
// steady, visible block, and parameters 0 and 1 both give a blinking block. DECSTR and RIS both
// bring back that default style and make the cursor visible again.
TEST(Modes, CursorStyle) {
  using enum CursorShape;
  const struct {
    const char* input;
    CursorStyle style;
  } cases[] = {
      {"", {true, Block, false}},
      {"\x1b[0 q", {true, Block, true}},
      {"\x1b[1 q", {true, Block, true}},
      {"\x1b[2 q", {true, Block, false}},
      {"\x1b[3 q", {true, Underline, true}},
      {"\x1b[4 q", {true, Underline, false}},
      {"\x1b[5 q", {true, Bar, true}},
      {"\x1b[6 q", {true, Bar, false}},
      {"\x1b[3 q\x1b[7 q\x1b[99 q", {true, Underline, true}},  // unknown styles change nothing
      {"\x1b[6 q\x1b[?12h", {true, Bar, true}},                // mode 12 blinks any shape
      {"\x1b[5 q\x1b[?12l", {true, Bar, false}},
      {"\x1b[?25l", {false, Block, false}},
      {"\x1b[?25l\x1b[?25h", {true, Block, false}},
      {"\x1b[4 q\x1b[?25l\x1b[!p", {true, Block, false}},
      {"\x1b[5 q\x1b[?25l\x1b"
       "c",
       {true, Block, false}},
  };
  // The input is printed with its escapes, so a failure shows which bytes caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    Script s(80, 24);
    s.feed(c.input);
    EXPECT_EQ(s.term.cursor_style(), c.style);
  }
}

// with starts from a default InputModes and applies one change, so each expected value differs
// from the defaults only in the fields its lambda sets; this needs InputModes to be default
// constructible and comparable with ==.
TEST(Modes, InputModes) {
  const auto with = [](auto change) {
    InputModes m;
    change(m);
    return m;
  };
  const struct {
    const char* input;
    InputModes modes;
  } cases[] = {
      {"", {}},
      {"\x1b[?1h", with([](InputModes& m) { m.application_cursor = true; })},
      {"\x1b=", with([](InputModes& m) { m.application_keypad = true; })},
      {"\x1b[?66h", with([](InputModes& m) { m.application_keypad = true; })},
      {"\x1b=\x1b>", {}},
      {"\x1b[?2004h", with([](InputModes& m) { m.bracketed_paste = true; })},
      {"\x1b[?9h", with([](InputModes& m) { m.mouse_tracking = MouseTracking::X10; })},
      {"\x1b[?1000h", with([](InputModes& m) { m.mouse_tracking = MouseTracking::Normal; })},
      {"\x1b[?1002h", with([](InputModes& m) { m.mouse_tracking = MouseTracking::Button; })},
      {"\x1b[?1003h", with([](InputModes& m) { m.mouse_tracking = MouseTracking::Any; })},
      {"\x1b[?1003h\x1b[?1002l", {}},
      {"\x1b[?1005h", with([](InputModes& m) { m.mouse_encoding = MouseEncoding::Utf8; })},
      {"\x1b[?1006h", with([](InputModes& m) { m.mouse_encoding = MouseEncoding::Sgr; })},
      {"\x1b[?1006h\x1b[?1015h",
       with([](InputModes& m) { m.mouse_encoding = MouseEncoding::Urxvt; })},
      {"\x1b[?1015h\x1b[?1015l", {}},
      {"\x1b[?1004h", with([](InputModes& m) { m.focus_events = true; })},
      {"\x1b[?1007h", with([](InputModes& m) { m.alternate_scroll = true; })},
      {"\x1b[20h", with([](InputModes& m) { m.newline = true; })},
      // Several in one sequence, and RIS keeping alternate scroll as xterm does.
      {"\x1b[?1;1000;1006;1007h\x1b"
       "c",
       with([](InputModes& m) { m.alternate_scroll = true; })},
  };
  // Cases expecting {} show the resets: ESC > undoes ESC =, resetting ?1002 ends ?1003 tracking,
  // and resetting ?1015 drops the Urxvt encoding.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    Script s(80, 24);
    s.feed(c.input);
    EXPECT_EQ(s.term.input_modes(), c.modes);
  }
}

// Without cells a program's mode changes still count: a front end sees them once the terminal
// has a size again.
TEST(Modes, ChangeWithoutCells) {
  // A width of 0 gives the terminal no cells, yet the mode, mouse and cursor changes fed next must
  // still show once the resize gives it a size.
  Script s(0, 24);
  s.feed("\x1b[?1;1002;1006h\x1b[5 q\x1b[?25l");
  s.term.resize(80, 24);
  EXPECT_EQ(s.term.cursor_style(), (CursorStyle{false, CursorShape::Bar, true}));
  EXPECT_TRUE(s.term.input_modes().application_cursor);
  EXPECT_EQ(s.term.input_modes().mouse_tracking, MouseTracking::Button);
  EXPECT_EQ(s.term.input_modes().mouse_encoding, MouseEncoding::Sgr);
}

}  // namespace
}  // namespace vt::test
