// Fuzz target for the wire layer: any line decodes to a command or to a failure text with a
// position inside the line, and any text put into an event line goes out escaped and reads back.
// The key, paste, mouse and focus commands a line decodes to are also encoded, under modes
// taken from the line's last bytes: a paste never closes its bracket early, every key sends
// something, a mouse report has its form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/input_encoding.hpp"
#include "json/json.hpp"
#include "main/base64.hpp"
#include "main/command.hpp"
#include "main/event.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The text ends in " at line 1 column N" with N no larger than the line.
void check_failure_text(const std::string& text, std::size_t line_size) {
  constexpr std::string_view kAt = " at line 1 column ";
  const std::size_t at = text.rfind(kAt);
  check(at != std::string::npos && at > 0);
  const std::string_view digits = std::string_view(text).substr(at + kAt.size());
  check(!digits.empty() && digits.size() <= 20);
  std::uint64_t column = 0;
  for (char c : digits) {
    check(c >= '0' && c <= '9');
    column = column * 10 + static_cast<std::uint64_t>(c - '0');
  }
  check(column <= line_size);
}

// An event line never holds a raw byte below 0x20, and the string it carries reads back
// unchanged whenever it was UTF-8 to begin with.
void check_event_line(const host::Event& event, std::string_view carried) {
  std::string line;
  host::serialize_event(line, event);
  for (char c : line) check(static_cast<unsigned char>(c) >= 0x20);
  json::Reader reader(line);
  std::string last_string;
  for (;;) {
    auto token = reader.next();
    if (!token) {
      // Only bytes that are not UTF-8 can make the line unreadable.
      check(token.error().message == "invalid unicode code point");
      return;
    }
    if (*token == json::Token::String) last_string = reader.string();
    if (*token == json::Token::End) break;
  }
  check(last_string == carried);
}

// Input modes from two bytes, so that every combination is reachable.
vt::InputModes modes_from(std::uint8_t a, std::uint8_t b) {
  vt::InputModes modes;
  modes.application_cursor = a & 1;
  modes.bracketed_paste = a & 2;
  modes.focus_events = a & 4;
  modes.alternate_scroll = a & 8;
  modes.newline = a & 16;
  modes.mouse_tracking = static_cast<vt::MouseTracking>(b % 5);
  modes.mouse_encoding = static_cast<vt::MouseEncoding>((b / 5) % 4);
  return modes;
}

void check_paste(const std::string& bytes, const vt::InputModes& modes) {
  check(bytes.find('\n') == std::string::npos);
  if (!modes.bracketed_paste) return;
  constexpr std::string_view kOpen = "\x1b[200~";
  constexpr std::string_view kClose = "\x1b[201~";
  check(bytes.starts_with(kOpen) && bytes.ends_with(kClose));
  const std::string_view inside =
      std::string_view(bytes).substr(kOpen.size(), bytes.size() - kOpen.size() - kClose.size());
  check(inside.find('\x1b') == std::string_view::npos);
}

void check_mouse(const std::string& bytes, const vt::InputModes& modes) {
  if (bytes.empty()) return;
  check(bytes.starts_with("\x1b["));
  if (modes.mouse_tracking == vt::MouseTracking::None) return;  // alternate scroll's keys
  if (modes.mouse_encoding == vt::MouseEncoding::Default) {
    check(bytes.size() == 6 && bytes[2] == 'M');
    for (std::size_t i = 3; i < 6; ++i) check(static_cast<unsigned char>(bytes[i]) >= 32);
  } else if (modes.mouse_encoding == vt::MouseEncoding::Sgr) {
    check(bytes[2] == '<' && (bytes.back() == 'M' || bytes.back() == 'm'));
  }
}

void check_input(const host::Command& command, const vt::InputModes& modes, bool alt_screen) {
  if (const auto* key = std::get_if<host::Command::Key>(&command.value)) {
    check(!host::encode_key(*key, modes).empty());
  } else if (const auto* paste = std::get_if<host::Command::Paste>(&command.value)) {
    check_paste(host::encode_paste(paste->text, modes), modes);
  } else if (const auto* mouse = std::get_if<host::Command::Mouse>(&command.value)) {
    check_mouse(host::encode_mouse(*mouse, modes, host::MouseScreen{300, 100, alt_screen}), modes);
  } else if (const auto* focus = std::get_if<host::Command::Focus>(&command.value)) {
    const std::string bytes = host::encode_focus(focus->focused, modes);
    check(bytes.empty() == !modes.focus_events);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto decoded = host::decode_command(input);
  if (decoded) {
    if (const auto* start = std::get_if<host::Command::Start>(&decoded->value)) {
      check_event_line(host::Event{host::Event::Error{start->program}}, start->program);
      if (start->features) {
        std::string line;
        host::serialize_event(line, host::Event{host::Event::Ready{start->features}});
        check(json::validate(line).has_value());
      }
    } else if (const auto* in = std::get_if<host::Command::Input>(&decoded->value)) {
      check_event_line(host::Event{host::Event::Output{in->data}}, in->data);
    }
    const std::uint8_t a = size > 0 ? data[size - 1] : 0;
    const std::uint8_t b = size > 1 ? data[size - 2] : 0;
    check_input(*decoded, modes_from(a, b), (a & 32) != 0);
  } else {
    check_failure_text(decoded.error(), size);
    const std::string message = "invalid terminal command: " + decoded.error();
    check_event_line(host::Event{host::Event::Error{message}}, message);
  }
  check_event_line(host::Event{host::Event::Error{std::string(input)}}, input);

  // Base64: encoding always decodes back, and whatever decodes is the canonical text of its bytes.
  const std::string encoded = host::base64_encode(input);
  check(encoded.size() == (size + 2) / 3 * 4);
  check(host::base64_decode(encoded) == std::string(input));
  if (auto bytes = host::base64_decode(input)) check(host::base64_encode(*bytes) == input);
  return 0;
}
