// The host's commands as decoded from one JSON line, and the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host {

// What a host may switch on with the start's `features` member, in the order the ready event
// lists them.
enum class Feature : std::uint8_t { Cursor, Modes, Title, Bell, Cwd, Links, Clipboard, Coalesce };
inline constexpr std::string_view kFeatureNames[] = {"cursor", "modes", "title",     "bell",
                                                     "cwd",    "links", "clipboard", "coalesce"};

// A set of features.
struct Features {
  std::uint8_t bits = 0;
  bool has(Feature f) const { return (bits >> static_cast<int>(f)) & 1; }
  void add(Feature f) { bits = static_cast<std::uint8_t>(bits | (1u << static_cast<int>(f))); }
  friend bool operator==(const Features&, const Features&) = default;
};

// Modifier keys held with a key or a mouse event.
namespace modifier {
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kCtrl = 4;
inline constexpr std::uint8_t kMeta = 8;
}  // namespace modifier

// The keys a key command names besides printable characters (DOM KeyboardEvent.key names).
enum class KeyCode : std::uint8_t {
  Character,  // one printable character
  Enter,
  Tab,
  Backspace,
  Escape,
  ArrowUp,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F1,  // F1 to F12 follow in order
};
inline constexpr int kFunctionKeys = 12;

enum class MouseAction : std::uint8_t { Press, Release, Move, Wheel };
enum class MouseButton : std::uint8_t { Left, Middle, Right, None, WheelUp, WheelDown };

struct Command {
  struct Start {
    std::string cwd;
    std::string program;
    std::vector<std::string> args;
    std::uint64_t columns = 0;
    std::uint64_t lines = 0;
    // Given only in the object form; absent, the host gets exactly the events it always got.
    std::optional<Features> features = std::nullopt;
    friend bool operator==(const Start&, const Start&) = default;
  };
  struct Input {
    std::string data;  // standard Base64, decoded by the session
    friend bool operator==(const Input&, const Input&) = default;
  };
  struct Resize {
    std::uint64_t columns = 0;
    std::uint64_t lines = 0;
    friend bool operator==(const Resize&, const Resize&) = default;
  };
  struct Scroll {
    std::int32_t delta = 0;
    bool to_bottom = false;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Shutdown {
    friend bool operator==(const Shutdown&, const Shutdown&) = default;
  };
  struct Key {
    KeyCode code = KeyCode::Character;
    char32_t character = 0;  // for KeyCode::Character
    std::uint8_t modifiers = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Paste {
    std::string text;
    friend bool operator==(const Paste&, const Paste&) = default;
  };
  struct Mouse {
    MouseAction action = MouseAction::Press;
    MouseButton button = MouseButton::None;
    std::uint64_t row = 0;  // 0-based screen cells
    std::uint64_t column = 0;
    std::uint8_t modifiers = 0;
    friend bool operator==(const Mouse&, const Mouse&) = default;
  };
  struct Focus {
    bool focused = false;
    friend bool operator==(const Focus&, const Focus&) = default;
  };

  std::variant<Start, Input, Resize, Scroll, Shutdown, Key, Paste, Mouse, Focus> value;
  friend bool operator==(const Command&, const Command&) = default;
};

// What the stdin reader sends: a command, or the text saying why a line gave none.
struct CommandFailure {
  std::string text;
};
using CommandMessage = std::variant<Command, CommandFailure>;

// Longest part of an offending string value that a failure text quotes; a longer value is
// quoted as its first bytes (whole characters only) followed by "... (N bytes)".
inline constexpr std::size_t kQuotedPrefixBytes = 64;

// Decodes one line (without its line end). The failure text ends in
// " at line 1 column N", N being the bytes read when the problem was detected.
std::expected<Command, std::string> decode_command(std::string_view line);

}  // namespace host
