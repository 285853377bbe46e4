// The host's commands as decoded from one JSON line, and the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host {

struct Command {
  struct Start {
    std::string cwd;
    std::string program;
    std::vector<std::string> args;
    std::uint64_t columns = 0;
    std::uint64_t lines = 0;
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

  std::variant<Start, Input, Resize, Scroll, Shutdown> value;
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
