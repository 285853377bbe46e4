// Keys, pastes, the mouse and focus as xterm encodes them (its control sequence documentation,
// checked against xterm itself under a virtual display).
#include "input_encoding.hpp"

#include <algorithm>
#include <string_view>

#include "utf8.hpp"

namespace host {
namespace {

constexpr char kEsc = '\x1b';

void append_utf8(std::string& out, char32_t ch) {
  char bytes[4];
  out.append(bytes, write_utf8(bytes, ch));
}

// The character Ctrl turns `ch` into: the control codes of letters and of @ [ \ ] ^ _ and
// space, and xterm's codes for '?', '/' and the digits 2 to 8 (2 is NUL, 3 to 7 ESC to US, 8
// DEL); any other character is sent as it is.
char32_t with_ctrl(char32_t ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= '@' && ch <= '_')) return ch & 0x1f;
  if (ch == ' ' || ch == '2') return 0;
  if (ch >= '3' && ch <= '7') return ch - '3' + 0x1b;
  if (ch == '?' || ch == '8') return 0x7f;
  if (ch == '/') return 0x1f;
  return ch;
}

// xterm's modifier parameter: 1 plus 1 for Shift, 2 for Alt, 4 for Ctrl, 8 for Meta.
int modifier_parameter(std::uint8_t modifiers) {
  int parameter = 1;
  if (modifiers & modifier::kShift) parameter += 1;
  if (modifiers & modifier::kAlt) parameter += 2;
  if (modifiers & modifier::kCtrl) parameter += 4;
  if (modifiers & modifier::kMeta) parameter += 8;
  return parameter;
}

// Cursor keys and Home/End: ESC [ X, ESC O X in application cursor mode, ESC [ 1 ; m X with
// modifiers.
std::string cursor_key(char final, int parameter, bool application) {
  if (parameter > 1) return "\x1b[1;" + std::to_string(parameter) + final;
  return {kEsc, application ? 'O' : '[', final};
}

// Editing and function keys of the ESC [ n ~ form.
std::string tilde_key(int number, int parameter) {
  std::string out = "\x1b[" + std::to_string(number);
  if (parameter > 1) out += ";" + std::to_string(parameter);
  out.push_back('~');
  return out;
}

// A key that sends one character, with ESC before it when Alt is held.
std::string alt_prefixed(std::uint8_t modifiers, std::string_view bytes) {
  std::string out;
  if (modifiers & modifier::kAlt) out.push_back(kEsc);
  out.append(bytes);
  return out;
}

}  // namespace

std::string encode_key(const Command::Key& key, const vt::InputModes& modes) {
  const std::uint8_t mods = key.modifiers;
  const int parameter = modifier_parameter(mods);
  const bool app = modes.application_cursor;
  switch (key.code) {
    case KeyCode::Character: {
      std::string out;
      append_utf8(out, (mods & modifier::kCtrl) ? with_ctrl(key.character) : key.character);
      return alt_prefixed(mods, out);
    }
    case KeyCode::Enter:
      return alt_prefixed(mods, modes.newline ? "\r\n" : "\r");
    case KeyCode::Tab:
      return alt_prefixed(mods, (mods & modifier::kShift) ? "\x1b[Z" : "\t");
    case KeyCode::Backspace:
      return alt_prefixed(mods, (mods & modifier::kCtrl) ? "\b" : "\x7f");
    case KeyCode::Escape:
      return alt_prefixed(mods, "\x1b");
    case KeyCode::ArrowUp:
      return cursor_key('A', parameter, app);
    case KeyCode::ArrowDown:
      return cursor_key('B', parameter, app);
    case KeyCode::ArrowRight:
      return cursor_key('C', parameter, app);
    case KeyCode::ArrowLeft:
      return cursor_key('D', parameter, app);
    case KeyCode::Home:
      return cursor_key('H', parameter, app);
    case KeyCode::End:
      return cursor_key('F', parameter, app);
    case KeyCode::Insert:
      return tilde_key(2, parameter);
    case KeyCode::Delete:
      return tilde_key(3, parameter);
    case KeyCode::PageUp:
      return tilde_key(5, parameter);
    case KeyCode::PageDown:
      return tilde_key(6, parameter);
    default:
      break;
  }
  const int function = static_cast<int>(key.code) - static_cast<int>(KeyCode::F1);
  if (function < 0 || function >= kFunctionKeys) return {};
  // F1 to F4 are SS3 P to S (CSI 1 ; m P with modifiers) whatever the cursor mode: the form of
  // a cursor key in application mode. The others have numbers, with gaps where the keys of
  // older terminals were.
  if (function < 4) return cursor_key(static_cast<char>('P' + function), parameter, true);
  static constexpr int kNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
  return tilde_key(kNumbers[function - 4], parameter);
}

std::string encode_paste(std::string_view text, const vt::InputModes& modes) {
  const bool bracketed = modes.bracketed_paste;
  std::string out;
  out.reserve(text.size() + 12);
  if (bracketed) out += "\x1b[200~";
  // A line feed becomes a carriage return, CR LF one carriage return. A bracketed paste drops
  // every ESC, so that the text cannot end the paste early; a CR LF pair is looked for in what
  // is kept.
  char previous = 0;  // the last byte kept
  for (const char c : text) {
    if (c == kEsc && bracketed) continue;
    if (c != '\n') {
      out.push_back(c);
    } else if (previous != '\r') {
      out.push_back('\r');
    }
    previous = c;
  }
  if (bracketed) out += "\x1b[201~";
  return out;
}

std::string encode_mouse(const Command::Mouse& mouse, const vt::InputModes& modes,
                         const MouseScreen& screen) {
  using Tracking = vt::MouseTracking;
  const Tracking tracking = modes.mouse_tracking;
  if (tracking == Tracking::None) {
    // Without tracking the wheel scrolls, and on the alternate screen, where there is no
    // history, alternate scroll turns it into cursor keys for the program.
    if (mouse.action != MouseAction::Wheel || !modes.alternate_scroll || !screen.alt_screen) {
      return {};
    }
    const char final = mouse.button == MouseButton::WheelUp ? 'A' : 'B';
    std::string out;
    for (int i = 0; i < kWheelLines; ++i) out += cursor_key(final, 1, modes.application_cursor);
    return out;
  }
  const bool x10 = tracking == Tracking::X10;
  switch (mouse.action) {
    case MouseAction::Press:
      break;
    case MouseAction::Release:
    case MouseAction::Wheel:
      if (x10) return {};
      break;
    case MouseAction::Move:
      if (tracking == Tracking::Any) break;
      if (tracking == Tracking::Button && mouse.button != MouseButton::None) break;
      return {};
  }

  const bool sgr = modes.mouse_encoding == vt::MouseEncoding::Sgr;
  int code = 0;
  switch (mouse.button) {
    case MouseButton::Left:
    case MouseButton::Middle:
    case MouseButton::Right:
      code = static_cast<int>(mouse.button);
      break;
    case MouseButton::None:
      code = 3;
      break;
    case MouseButton::WheelUp:
      code = 64;
      break;
    case MouseButton::WheelDown:
      code = 65;
      break;
  }
  // Only SGR says which button was released; the other forms report a release as button 3.
  if (mouse.action == MouseAction::Release && !sgr) code = 3;
  if (mouse.action == MouseAction::Move) code += 32;
  if (!x10) {
    if (mouse.modifiers & modifier::kShift) code += 4;
    if (mouse.modifiers & (modifier::kAlt | modifier::kMeta)) code += 8;
    if (mouse.modifiers & modifier::kCtrl) code += 16;
  }
  if (screen.columns == 0 || screen.lines == 0) return {};
  const std::uint64_t x = std::min<std::uint64_t>(mouse.column, screen.columns - 1) + 1;
  const std::uint64_t y = std::min<std::uint64_t>(mouse.row, screen.lines - 1) + 1;
  const char final = sgr && mouse.action == MouseAction::Release ? 'm' : 'M';

  switch (modes.mouse_encoding) {
    case vt::MouseEncoding::Sgr:
      return "\x1b[<" + std::to_string(code) + ";" + std::to_string(x) + ";" + std::to_string(y) +
             final;
    case vt::MouseEncoding::Urxvt:
      return "\x1b[" + std::to_string(32 + code) + ";" + std::to_string(x) + ";" +
             std::to_string(y) + "M";
    case vt::MouseEncoding::Utf8: {
      // Each value is one character, 32 added; two bytes of UTF-8 reach 2047.
      if (32 + x > 2047 || 32 + y > 2047) return {};
      std::string out = "\x1b[M";
      append_utf8(out, static_cast<char32_t>(32 + code));
      append_utf8(out, static_cast<char32_t>(32 + x));
      append_utf8(out, static_cast<char32_t>(32 + y));
      return out;
    }
    case vt::MouseEncoding::Default:
      break;
  }
  // One byte each, 32 added: positions beyond 223 have no byte.
  if (32 + x > 255 || 32 + y > 255) return {};
  return {kEsc,
          '[',
          'M',
          static_cast<char>(32 + code),
          static_cast<char>(32 + x),
          static_cast<char>(32 + y)};
}

std::string encode_focus(bool focused, const vt::InputModes& modes) {
  if (!modes.focus_events) return {};
  return focused ? "\x1b[I" : "\x1b[O";
}

}  // namespace host
