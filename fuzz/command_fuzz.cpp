// Fuzz target for the wire layer: any line decodes to a command or to a failure text with a
// position inside the line, and any text put into an event line goes out escaped and reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto decoded = host::decode_command(input);
  if (decoded) {
    if (const auto* start = std::get_if<host::Command::Start>(&decoded->value)) {
      check_event_line(host::Event{host::Event::Error{start->program}}, start->program);
    } else if (const auto* in = std::get_if<host::Command::Input>(&decoded->value)) {
      check_event_line(host::Event{host::Event::Output{in->data}}, in->data);
    }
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
