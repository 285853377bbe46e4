// The terminal's modes, each declared once: its number, where its state lives, its initial state,
// which resets restore it and whether it needs cells. Setting and resetting (SM/RM, DECSET/DECRST),
// the reports (DECRQM), the resets (DECSTR, RIS) and the handling without cells are all read from
// this table; only the actions some modes take besides changing state are written out by number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vt/terminal.hpp"

namespace vt::detail {

// Modes whose whole state is one bit of the terminal's mode word.
enum class ModeBit : std::uint8_t {
  Autowrap,         // DECAWM (bit 0: read where a character reaches the margin)
  Insert,           // IRM
  Newline,          // LNM
  AppCursor,        // DECCKM
  Blink,            // cursor blinking
  CursorVisible,    // DECTCEM
  AppKeypad,        // DECKPAM / DECKPNM
  FocusEvents,      // focus in/out reports
  AlternateScroll,  // wheel as cursor keys on the alternate screen
  BracketedPaste,
  Sync,              // synchronized update (the processor holds bytes back)
  Columns132,        // DECCOLM: only its state; the width stays the host's
  AllowColumns,      // mode 40: DECCOLM acts only while it is set
  LeftRightMargins,  // DECLRMM: CSI s sets the left and right margins instead of saving
};

constexpr std::uint8_t index(ModeBit b) { return static_cast<std::uint8_t>(b); }
constexpr std::uint32_t bit(ModeBit b) { return std::uint32_t{1} << index(b); }

// Where a mode's state lives.
enum class ModeStore : std::uint8_t {
  Bit,          // bit `value` of the mode word
  Origin,       // the cursor's origin flag (DECOM): saved and restored with the cursor
  Tracking,     // the MouseTracking choice: on while it is `value`; a reset ends any tracking
  Encoding,     // the MouseEncoding choice: on while it is `value`; a reset ends only `value`
  AltScreen,    // whether the alternate screen is shown; entering and leaving are actions
  SavedCursor,  // whether the screen's DECSC slot is filled; set saves, reset restores
};

// Which resets bring a mode back to its initial state. A soft reset (DECSTR) restores fewer
// modes than a full one (RIS), which restores every mode DECSTR does.
enum class ModeReset : std::uint8_t { None, Full, Soft };

struct ModeSpec {
  std::uint16_t number;
  bool ansi;  // an ANSI mode (SM/RM, CSI Pn h/l); otherwise private (DECSET/DECRST, CSI ? Pn h/l)
  ModeStore store;
  std::uint8_t value;  // Bit: the ModeBit; Tracking, Encoding: the choice the mode selects
  bool initial;        // state of a new terminal, and what a reset restores
  ModeReset reset;
  // Ignored while the terminal has no cells: the modes that act on a screen. All others change
  // without cells, so that their reports stay right.
  bool needs_cells;
};

// Every mode the terminal knows; DECRQM reports these and answers 0 (not recognised) for any
// other number.
// clang-format off
inline constexpr auto kModes = [] {
  using enum ModeStore;
  using enum ModeReset;
  constexpr bool kAnsi = true, kDec = false, kOn = true, kOff = false;
  constexpr bool kScreen = true, kAlways = false;  // needs cells, or changes without them
  constexpr auto b = [](ModeBit m) { return index(m); };
  constexpr auto t = [](MouseTracking m) { return static_cast<std::uint8_t>(m); };
  constexpr auto e = [](MouseEncoding m) { return static_cast<std::uint8_t>(m); };
  return std::array{
      //       number ansi   store        value                        initial reset needs
      ModeSpec{4,     kAnsi, Bit,         b(ModeBit::Insert),          kOff,   Soft, kAlways},
      ModeSpec{3,     kDec,  Bit,         b(ModeBit::Columns132),      kOff,   Full, kScreen},
      ModeSpec{20,    kAnsi, Bit,         b(ModeBit::Newline),         kOff,   Full, kAlways},
      ModeSpec{1,     kDec,  Bit,         b(ModeBit::AppCursor),       kOff,   Soft, kAlways},
      ModeSpec{6,     kDec,  Origin,      0,                           kOff,   Soft, kAlways},
      ModeSpec{7,     kDec,  Bit,         b(ModeBit::Autowrap),        kOn,    Soft, kAlways},
      ModeSpec{9,     kDec,  Tracking,    t(MouseTracking::X10),       kOff,   Full, kAlways},
      ModeSpec{12,    kDec,  Bit,         b(ModeBit::Blink),           kOff,   Soft, kAlways},
      ModeSpec{25,    kDec,  Bit,         b(ModeBit::CursorVisible),   kOn,    Soft, kAlways},
      ModeSpec{40,    kDec,  Bit,         b(ModeBit::AllowColumns),    kOff,   Full, kAlways},
      ModeSpec{47,    kDec,  AltScreen,   0,                           kOff,   None, kScreen},
      ModeSpec{66,    kDec,  Bit,         b(ModeBit::AppKeypad),       kOff,   Soft, kAlways},
      ModeSpec{69,    kDec,  Bit,         b(ModeBit::LeftRightMargins),kOff,   Soft, kAlways},
      ModeSpec{1000,  kDec,  Tracking,    t(MouseTracking::Normal),    kOff,   Full, kAlways},
      ModeSpec{1002,  kDec,  Tracking,    t(MouseTracking::Button),    kOff,   Full, kAlways},
      ModeSpec{1003,  kDec,  Tracking,    t(MouseTracking::Any),       kOff,   Full, kAlways},
      ModeSpec{1004,  kDec,  Bit,         b(ModeBit::FocusEvents),     kOff,   Full, kAlways},
      ModeSpec{1005,  kDec,  Encoding,    e(MouseEncoding::Utf8),      kOff,   Full, kAlways},
      ModeSpec{1006,  kDec,  Encoding,    e(MouseEncoding::Sgr),       kOff,   Full, kAlways},
      ModeSpec{1007,  kDec,  Bit,         b(ModeBit::AlternateScroll), kOff,   None, kAlways},
      ModeSpec{1015,  kDec,  Encoding,    e(MouseEncoding::Urxvt),     kOff,   Full, kAlways},
      ModeSpec{1047,  kDec,  AltScreen,   0,                           kOff,   None, kScreen},
      ModeSpec{1048,  kDec,  SavedCursor, 0,                           kOff,   None, kScreen},
      ModeSpec{1049,  kDec,  AltScreen,   0,                           kOff,   None, kScreen},
      ModeSpec{2004,  kDec,  Bit,         b(ModeBit::BracketedPaste),  kOff,   Full, kAlways},
      ModeSpec{2026,  kDec,  Bit,         b(ModeBit::Sync),            kOff,   None, kAlways},
  };
}();
// clang-format on

// Mode numbers to table positions (plus one; 0 for an unknown mode), ANSI modes in the first
// half: DECSET/DECRST come with every screen redraw of some programs, so the lookup is one load.
inline constexpr std::size_t kModeNumbers = 2048;
inline constexpr auto kModeSlots = [] {
  std::array<std::uint8_t, 2 * kModeNumbers> slots{};
  for (std::size_t i = 0; i < kModes.size(); ++i)
    slots[(kModes[i].ansi ? 0 : kModeNumbers) + kModes[i].number] =
        static_cast<std::uint8_t>(i + 1);
  return slots;
}();

// The table entry of a mode, or null for a mode the terminal does not know.
constexpr const ModeSpec* find_mode(unsigned number, bool ansi) {
  if (number >= kModeNumbers) return nullptr;
  const std::uint8_t slot = kModeSlots[(ansi ? 0 : kModeNumbers) + number];
  return slot == 0 ? nullptr : &kModes[slot - 1];
}

// Whether a reset (`soft`: DECSTR, otherwise RIS) brings the mode back to its initial state.
constexpr bool restored_by(const ModeSpec& m, bool soft) {
  return soft ? m.reset == ModeReset::Soft : m.reset != ModeReset::None;
}

// The mode-word bits a reset restores, and the mode word of a new terminal.
constexpr std::uint32_t reset_mask(bool soft) {
  std::uint32_t mask = 0;
  for (const ModeSpec& m : kModes)
    if (m.store == ModeStore::Bit && restored_by(m, soft)) mask |= std::uint32_t{1} << m.value;
  return mask;
}
constexpr std::uint32_t initial_modes() {
  std::uint32_t word = 0;
  for (const ModeSpec& m : kModes)
    if (m.store == ModeStore::Bit && m.initial) word |= std::uint32_t{1} << m.value;
  return word;
}

// Each bit belongs to one mode at most, so a reset can restore them all with one mask.
constexpr bool bits_unique() {
  std::uint32_t seen = 0;
  for (const ModeSpec& m : kModes) {
    if (m.store != ModeStore::Bit) continue;
    if (seen & (std::uint32_t{1} << m.value)) return false;
    seen |= std::uint32_t{1} << m.value;
  }
  return true;
}
static_assert(bits_unique());

}  // namespace vt::detail
