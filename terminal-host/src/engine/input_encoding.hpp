// The bytes a terminal sends its program for a key, a paste, a mouse event or a change of
// focus, as xterm with its default settings sends them given the program's input modes.
// Hosts then need no knowledge of terminal encodings: they name the action, the terminal
// host picks the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "command.hpp"
#include "vt/terminal.hpp"

namespace host {

// Cursor-key lines sent for one notch of the wheel under alternate scroll.
inline constexpr int kWheelLines = 3;

// Empty when the key sends nothing.
std::string encode_key(const Command::Key& key, const vt::InputModes& modes);

// Line breaks (CR LF, LF) become CR. Under bracketed paste every ESC is removed first and the
// text is put between the bracket's marks, so that the pasted text cannot end the bracket.
std::string encode_paste(std::string_view text, const vt::InputModes& modes);

// The screen the mouse event happened on.
struct MouseScreen {
  std::size_t columns = 0;
  std::size_t lines = 0;
  bool alt_screen = false;
};

// Empty when the program did not ask for this event, or its position cannot be encoded. A
// position beyond the screen is taken as its edge, as a drag out of xterm's window is.
std::string encode_mouse(const Command::Mouse& mouse, const vt::InputModes& modes,
                         const MouseScreen& screen);

std::string encode_focus(bool focused, const vt::InputModes& modes);

}  // namespace host
