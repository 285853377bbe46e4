// The bytes of keys, pastes, mouse events and focus changes, each given the modes a program
// switched on by its own output, as xterm sends them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/input_encoding.hpp"
#include "vt/terminal.hpp"

namespace host {
namespace {

// A terminal that has seen `output` from its program: its modes and screen.
struct Program {
  // Builds a terminal of the given size and runs `output` through the processor, so every mode the
  // program switched on or off is already in place when the test encodes input.
  explicit Program(std::string_view output, std::size_t columns = 80, std::size_t lines = 24)
      : terminal(columns, lines, nullptr) {
    // One call takes the whole string. Sequences inside it apply in order, so "\x1b[?1h\x1b[!p"
    // first sets application cursor keys and then resets them.
    processor.advance(terminal, output);
  }
  vt::InputModes modes() const { return terminal.input_modes(); }
  // Gives the mouse encoder the screen size and whether the alternate screen is active. Positions
  // beyond the size are clamped, and wheel events can become cursor keys on the alternate screen.
  MouseScreen screen() const {
    return {terminal.columns(), terminal.screen_lines(), terminal.alt_screen()};
  }
  vt::Terminal terminal;
  vt::Processor processor;
};

// Non-character keys carry a zero code point; only `character` fills it.
Command::Key key(KeyCode code, std::uint8_t modifiers = 0) { return {code, 0, modifiers}; }
Command::Key character(char32_t ch, std::uint8_t modifiers = 0) {
  return {KeyCode::Character, ch, modifiers};
}
// Maps n to F1 plus n - 1, which counts on the F keys being consecutive in KeyCode; for example,
// function_key(5) is F1 + 4.
KeyCode function_key(int n) { return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + n - 1); }

// Short names so that cases can combine modifiers with |.
constexpr std::uint8_t kShift = modifier::kShift;
constexpr std::uint8_t kAlt = modifier::kAlt;
constexpr std::uint8_t kCtrl = modifier::kCtrl;
constexpr std::uint8_t kMeta = modifier::kMeta;

// Cursor and function keys that carry modifiers take xterm's parameter 1 + shift(1) + alt(2) +
// ctrl(4) + meta(8). For example, shift gives 2, ctrl gives 5, and all four give 16, as in
// "\x1b[1;16A". Application cursor mode (?1h) changes only unmodified arrows and Home/End to the
// SS3 form.
TEST(InputEncoding, Keys) {
  struct Case {
    const char* name;
    std::string_view output;  // what the program printed before
    Command::Key key;
    std::string_view bytes;
  };
  // Ctrl with a letter keeps its low five bits, so 'c' (0x63) and 'C' both give 0x03. Digits 2 to
  // 8 follow xterm's table, while 1, 9 and - pass through unchanged.
  const Case cases[] = {
      {"letter", "", character('a'), "a"},
      {"two-byte character", "", character(U'é'), "\xc3\xa9"},
      {"three-byte character", "", character(U'中'), "\xe4\xb8\xad"},
      {"four-byte character", "", character(U'😀'), "\xf0\x9f\x98\x80"},
      {"ctrl letter", "", character('c', kCtrl), "\x03"},
      {"ctrl capital", "", character('C', kCtrl | kShift), "\x03"},
      {"ctrl @", "", character('@', kCtrl), std::string_view("\0", 1)},
      {"ctrl space", "", character(' ', kCtrl), std::string_view("\0", 1)},
      {"ctrl [", "", character('[', kCtrl), "\x1b"},
      {"ctrl backslash", "", character('\\', kCtrl), "\x1c"},
      {"ctrl ]", "", character(']', kCtrl), "\x1d"},
      {"ctrl ^", "", character('^', kCtrl), "\x1e"},
      {"ctrl _", "", character('_', kCtrl), "\x1f"},
      {"ctrl 1 unchanged", "", character('1', kCtrl), "1"},
      {"ctrl 2", "", character('2', kCtrl), std::string_view("\0", 1)},
      {"ctrl 3", "", character('3', kCtrl), "\x1b"},
      {"ctrl 7", "", character('7', kCtrl), "\x1f"},
      {"ctrl 8", "", character('8', kCtrl), "\x7f"},
      {"ctrl 9 unchanged", "", character('9', kCtrl), "9"},
      {"ctrl ?", "", character('?', kCtrl), "\x7f"},
      {"ctrl /", "", character('/', kCtrl), "\x1f"},
      {"ctrl - unchanged", "", character('-', kCtrl), "-"},
      {"ctrl Home", "", key(KeyCode::Home, kCtrl), "\x1b[1;5H"},
      {"shift ArrowUp application", "\x1b[?1h", key(KeyCode::ArrowUp, kShift), "\x1b[1;2A"},
      {"ctrl Enter", "", key(KeyCode::Enter, kCtrl), "\r"},
      {"ctrl PageUp", "", key(KeyCode::PageUp, kCtrl), "\x1b[5;5~"},
      {"alt letter", "", character('x', kAlt), "\x1bx"},
      {"ctrl alt letter", "", character('a', kCtrl | kAlt), "\x1b\x01"},
      {"Enter", "", key(KeyCode::Enter), "\r"},
      {"Enter under LNM", "\x1b[20h", key(KeyCode::Enter), "\r\n"},
      {"alt Enter", "", key(KeyCode::Enter, kAlt), "\x1b\r"},
      {"Tab", "", key(KeyCode::Tab), "\t"},
      {"shift Tab", "", key(KeyCode::Tab, kShift), "\x1b[Z"},
      {"Backspace", "", key(KeyCode::Backspace), "\x7f"},
      {"ctrl Backspace", "", key(KeyCode::Backspace, kCtrl), "\b"},
      {"alt Backspace", "", key(KeyCode::Backspace, kAlt), "\x1b\x7f"},
      {"Escape", "", key(KeyCode::Escape), "\x1b"},
      {"ArrowUp", "", key(KeyCode::ArrowUp), "\x1b[A"},
      {"ArrowDown", "", key(KeyCode::ArrowDown), "\x1b[B"},
      {"ArrowRight", "", key(KeyCode::ArrowRight), "\x1b[C"},
      {"ArrowLeft", "", key(KeyCode::ArrowLeft), "\x1b[D"},
      {"ArrowUp application", "\x1b[?1h", key(KeyCode::ArrowUp), "\x1bOA"},
      {"ArrowLeft ctrl", "", key(KeyCode::ArrowLeft, kCtrl), "\x1b[1;5D"},
      {"ArrowLeft ctrl application", "\x1b[?1h", key(KeyCode::ArrowLeft, kCtrl), "\x1b[1;5D"},
      {"ArrowUp shift", "", key(KeyCode::ArrowUp, kShift), "\x1b[1;2A"},
      {"ArrowUp alt", "", key(KeyCode::ArrowUp, kAlt), "\x1b[1;3A"},
      {"ArrowUp all four", "", key(KeyCode::ArrowUp, kShift | kAlt | kCtrl | kMeta), "\x1b[1;16A"},
      {"application reset by DECSTR", "\x1b[?1h\x1b[!p", key(KeyCode::ArrowUp), "\x1b[A"},
      {"Home", "", key(KeyCode::Home), "\x1b[H"},
      {"End application", "\x1b[?1h", key(KeyCode::End), "\x1bOF"},
      {"End shift", "", key(KeyCode::End, kShift), "\x1b[1;2F"},
      {"Insert", "", key(KeyCode::Insert), "\x1b[2~"},
      {"Delete", "", key(KeyCode::Delete), "\x1b[3~"},
      {"PageUp", "", key(KeyCode::PageUp), "\x1b[5~"},
      {"PageDown ctrl", "", key(KeyCode::PageDown, kCtrl), "\x1b[6;5~"},
      {"F1", "", key(function_key(1)), "\x1bOP"},
      {"F4", "", key(function_key(4)), "\x1bOS"},
      {"F1 ctrl", "", key(function_key(1), kCtrl), "\x1b[1;5P"},
      {"F5", "", key(function_key(5)), "\x1b[15~"},
      {"F6", "", key(function_key(6)), "\x1b[17~"},
      {"F10", "", key(function_key(10)), "\x1b[21~"},
      {"F11", "", key(function_key(11)), "\x1b[23~"},
      {"F12 shift", "", key(function_key(12), kShift), "\x1b[24;2~"},
  };
  // A fresh Program for each case keeps modes from one case out of the next.
  for (const Case& c : cases) {
    Program program(c.output);
    // The case name labels any failure, since all cases share one EXPECT.
    EXPECT_EQ(encode_key(c.key, program.modes()), c.bytes) << c.name;
  }
}

// Pastes turn every line break into a single CR. With bracketed paste (?2004h), the text is
// wrapped in 200~/201~ marks and each ESC is removed, so pasted text cannot close the bracket
// early. Without brackets, ESC bytes are kept.
TEST(InputEncoding, Pastes) {
  struct Case {
    const char* name;
    std::string_view output;
    std::string_view text;
    std::string_view bytes;
  };
  // "a\r\x1b\nb" gives "a\rb" only if the ESC is removed before line breaks are joined: the CR and
  // LF then meet and collapse into one CR.
  const Case cases[] = {
      {"plain", "", "ls -l", "ls -l"},
      {"line breaks become CR", "", "a\nb\r\nc\rd", "a\rb\rc\rd"},
      {"ESC kept without brackets", "", "a\x1b[201~b", "a\x1b[201~b"},
      {"bracketed", "\x1b[?2004h", "x\ny", "\x1b[200~x\ry\x1b[201~"},
      {"the end mark cannot be pasted", "\x1b[?2004h", "a\x1b[201~rm -rf ~\n",
       "\x1b[200~a[201~rm -rf ~\r\x1b[201~"},
      {"ESC between CR and LF", "\x1b[?2004h", "a\r\x1b\nb", "\x1b[200~a\rb\x1b[201~"},
      {"empty bracketed", "\x1b[?2004h", "", "\x1b[200~\x1b[201~"},
      {"brackets off again", "\x1b[?2004h\x1b[?2004l", "q", "q"},
  };
  for (const Case& c : cases) {
    Program program(c.output);
    EXPECT_EQ(encode_paste(c.text, program.modes()), c.bytes) << c.name;
  }
}

TEST(InputEncoding, Mouse) {
  using A = MouseAction;
  using B = MouseButton;
  struct Case {
    const char* name;
    std::string_view output;
    Command::Mouse mouse;
    std::string_view bytes;
  };
  // Worked values: ctrl drag of the middle button is 1+16+32 = 49. Column 222 is 32+223 = 255, the
  // last byte that fits, so column 223 sends nothing. In UTF-8 mode, column 299 becomes 332,
  // U+014C, which is "\xc5\x8c". Alternate scroll turns one wheel step into three cursor keys.
  const Case cases[] = {
      {"no tracking", "", {A::Press, B::Left, 2, 4, 0}, ""},
      {"x10 press", "\x1b[?9h", {A::Press, B::Left, 2, 4, 0}, "\x1b[M %#"},
      {"x10 drops modifiers", "\x1b[?9h", {A::Press, B::Right, 0, 0, kCtrl}, "\x1b[M\"!!"},
      {"x10 no release", "\x1b[?9h", {A::Release, B::Left, 2, 4, 0}, ""},
      {"x10 no wheel", "\x1b[?9h", {A::Wheel, B::WheelUp, 2, 4, 0}, ""},
      {"normal press", "\x1b[?1000h", {A::Press, B::Middle, 0, 0, 0}, "\x1b[M!!!"},
      {"normal release", "\x1b[?1000h", {A::Release, B::Left, 0, 0, 0}, "\x1b[M#!!"},
      {"normal wheel down", "\x1b[?1000h", {A::Wheel, B::WheelDown, 0, 0, 0}, "\x1b[Ma!!"},
      {"normal modifiers",
       "\x1b[?1000h",
       {A::Press, B::Left, 0, 0, kShift | kAlt | kCtrl},
       "\x1b[M<!!"},
      {"normal no move", "\x1b[?1000h", {A::Move, B::Left, 0, 0, 0}, ""},
      {"button drag", "\x1b[?1002h", {A::Move, B::Left, 1, 1, 0}, "\x1b[M@\"\""},
      {"button no hover", "\x1b[?1002h", {A::Move, B::None, 1, 1, 0}, ""},
      {"any hover", "\x1b[?1003h", {A::Move, B::None, 1, 1, 0}, "\x1b[MC\"\""},
      {"default at column 222", "\x1b[?1000h", {A::Press, B::Left, 0, 222, 0}, "\x1b[M \xff!"},
      {"default beyond column 222", "\x1b[?1000h", {A::Press, B::Left, 0, 223, 0}, ""},
      {"sgr press", "\x1b[?1000h\x1b[?1006h", {A::Press, B::Left, 2, 4, 0}, "\x1b[<0;5;3M"},
      {"sgr release keeps the button",
       "\x1b[?1000h\x1b[?1006h",
       {A::Release, B::Right, 2, 4, 0},
       "\x1b[<2;5;3m"},
      {"sgr wheel up", "\x1b[?1000h\x1b[?1006h", {A::Wheel, B::WheelUp, 0, 0, 0}, "\x1b[<64;1;1M"},
      {"sgr ctrl drag",
       "\x1b[?1002h\x1b[?1006h",
       {A::Move, B::Middle, 0, 0, kCtrl},
       "\x1b[<49;1;1M"},
      {"sgr far column",
       "\x1b[?1000h\x1b[?1006h",
       {A::Press, B::Left, 0, 299, 0},
       "\x1b[<0;300;1M"},
      {"sgr clamped to the screen",
       "\x1b[?1000h\x1b[?1006h",
       {A::Press, B::Left, 999, 999, 0},
       "\x1b[<0;300;50M"},
      {"utf8 far column",
       "\x1b[?1000h\x1b[?1005h",
       {A::Press, B::Left, 0, 299, 0},
       "\x1b[M \xc5\x8c!"},
      {"urxvt release", "\x1b[?1000h\x1b[?1015h", {A::Release, B::Left, 2, 4, 0}, "\x1b[35;5;3M"},
      {"tracking off again", "\x1b[?1000h\x1b[?1000l", {A::Press, B::Left, 0, 0, 0}, ""},
      {"wheel without tracking on the primary screen",
       "\x1b[?1007h",
       {A::Wheel, B::WheelUp, 0, 0, 0},
       ""},
      {"alternate scroll",
       "\x1b[?1007h\x1b[?1049h",
       {A::Wheel, B::WheelUp, 0, 0, 0},
       "\x1b[A\x1b[A\x1b[A"},
      {"alternate scroll application",
       "\x1b[?1007h\x1b[?1049h\x1b[?1h",
       {A::Wheel, B::WheelDown, 0, 0, 0},
       "\x1bOB\x1bOB\x1bOB"},
      {"alternate screen without alternate scroll",
       "\x1b[?1049h",
       {A::Wheel, B::WheelDown, 0, 0, 0},
       ""},
  };
  for (const Case& c : cases) {
    // A 300 by 50 screen leaves room for the far-column cases and makes 999,999 clamp to 300;50.
    Program program(c.output, 300, 50);
    EXPECT_EQ(encode_mouse(c.mouse, program.modes(), program.screen()), c.bytes) << c.name;
  }
}

TEST(InputEncoding, Focus) {
  Program off("");
  EXPECT_EQ(encode_focus(true, off.modes()), "");
  Program on("\x1b[?1004h");
  EXPECT_EQ(encode_focus(true, on.modes()), "\x1b[I");
  EXPECT_EQ(encode_focus(false, on.modes()), "\x1b[O");
}

}  // namespace
}  // namespace host
