// Decoding of one command line: the object and array forms, member conversion and the failure
// texts with the column at which each problem shows.
#include "command.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace host {
namespace {

constexpr std::string_view kUnsignedName = "u64";
constexpr std::string_view kSignedName = "i32";

enum class Variant : std::uint8_t {
  Start,
  Input,
  Resize,
  Scroll,
  Shutdown,
  Key,
  Paste,
  Mouse,
  Focus
};

std::optional<Variant> variant_named(std::string_view name) {
  if (name == "start") return Variant::Start;
  if (name == "input") return Variant::Input;
  if (name == "resize") return Variant::Resize;
  if (name == "scroll") return Variant::Scroll;
  if (name == "shutdown") return Variant::Shutdown;
  if (name == "key") return Variant::Key;
  if (name == "paste") return Variant::Paste;
  if (name == "mouse") return Variant::Mouse;
  if (name == "focus") return Variant::Focus;
  return std::nullopt;
}

enum class Field : std::uint8_t {
  Cwd,
  Program,
  Args,
  Columns,
  Lines,
  Data,
  Delta,
  ToBottom,
  Features,
  Key,
  Modifiers,
  Text,
  Action,
  Button,
  Row,
  Column,
  Focused
};

constexpr std::string_view kFieldNames[] = {
    "cwd", "program",   "args", "columns", "lines",  "data", "delta",  "to_bottom", "features",
    "key", "modifiers", "text", "action",  "button", "row",  "column", "focused"};

// Members whose value is an array of strings, kept element by element.
bool is_list(Field field) {
  return field == Field::Args || field == Field::Features || field == Field::Modifiers;
}

std::optional<Field> field_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kFieldNames); ++i) {
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// One JSON value as far as conversion needs it. Nested arrays and objects are kept only as
// their kind, except the elements of a top-level array, which `args` needs.
struct Scalar {
  json::Token kind = json::Token::Null;
  std::string text;
  json::Integer integer;
  double number = 0;
  bool boolean = false;
};

struct Held {
  Scalar value;
  std::vector<Scalar> elements;  // when value.kind is BeginArray
};

struct Member {
  Field field;
  Held held;
};

// Failures carry their description and the column at which they were detected.
struct Failure {
  std::string text;
  std::size_t column;
};

std::string position_suffix(std::size_t column) {
  return " at line 1 column " + std::to_string(column);
}

// The shortest text that reads back as `value`, in decimal notation for moderate magnitudes and
// with ".0" on whole numbers, so that a float never looks like an integer.
std::string format_float(double value) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits.front());
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
  }
  return out;
}

std::string format_integer(json::Integer integer) {
  char buffer[24];
  char* p = buffer;
  if (integer.negative) *p++ = '-';
  auto result = std::to_chars(p, buffer + sizeof buffer, integer.magnitude);
  return std::string(buffer, result.ptr);
}

// The part of an offending value that a failure text shows: at most kQuotedPrefixBytes bytes,
// cut back to the start of a character. A value can be as long as a line, and the failure
// text goes to the host whole.
std::string_view shown_part(std::string_view text) {
  if (text.size() <= kQuotedPrefixBytes) return text;
  std::size_t end = kQuotedPrefixBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

// After a value shown in part: "..." and the value's whole length.
std::string cut_mark(std::string_view text, std::string_view shown) {
  if (shown.size() == text.size()) return {};
  return "... (" + std::to_string(text.size()) + " bytes)";
}

// A string shown inside a failure text: quoted, with quotes, backslashes and control
// characters escaped so that the text stays on one line; a long one cut (shown_part).
std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string_view shown = shown_part(text);
  std::string out = "\"";
  for (char ch : shown) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out + cut_mark(text, shown);
}

// How a found value is named in "invalid type" texts; absent for a number that overflowed a
// double, which has no faithful name.
std::optional<std::string> describe(const Scalar& value) {
  switch (value.kind) {
    case json::Token::Null:
      return "null";
    case json::Token::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case json::Token::Integer:
      return "integer `" + format_integer(value.integer) + "`";
    case json::Token::Number:
      if (std::isinf(value.number)) return std::nullopt;
      return "floating point `" + format_float(value.number) + "`";
    case json::Token::String:
      return "string " + quoted(value.text);
    case json::Token::BeginObject:
      return "map";
    case json::Token::BeginArray:
      return "sequence";
    default:
      return "null";
  }
}

constexpr std::string_view kOutOfRange = "number out of range";

std::string invalid_type(const Scalar& value, std::string_view expected) {
  auto found = describe(value);
  if (!found) return std::string(kOutOfRange);
  return "invalid type: " + *found + ", expected " + std::string(expected);
}

// Reads the value whose first token is `first` into a Scalar; arrays and objects are consumed
// whole. Elements of an array are kept when `keep_elements` is set.
std::expected<Held, json::Error> hold_value(json::Reader& reader, json::Token first,
                                            bool keep_elements) {
  Held held;
  held.value.kind = first;
  switch (first) {
    case json::Token::String:
      held.value.text = reader.string();
      break;
    case json::Token::Integer:
      held.value.integer = reader.integer();
      break;
    case json::Token::Number:
      held.value.number = reader.number();
      break;
    case json::Token::Bool:
      held.value.boolean = reader.boolean();
      break;
    case json::Token::BeginArray:
      if (keep_elements) {
        for (;;) {
          auto token = reader.next();
          if (!token) return std::unexpected(token.error());
          if (*token == json::Token::EndArray) break;
          auto element = hold_value(reader, *token, false);
          if (!element) return std::unexpected(element.error());
          held.elements.push_back(std::move(element->value));
        }
        break;
      }
      [[fallthrough]];
    case json::Token::BeginObject:
      if (auto skipped = reader.skip_rest(first); !skipped) return std::unexpected(skipped.error());
      break;
    default:
      break;
  }
  return held;
}

// Conversions of one held value to a member's type; failures are descriptions without position.
std::expected<std::string, std::string> to_string_member(const Scalar& value) {
  if (value.kind != json::Token::String) return std::unexpected(invalid_type(value, "a string"));
  return value.text;
}

std::expected<std::uint64_t, std::string> to_unsigned(const Scalar& value) {
  if (value.kind != json::Token::Integer)
    return std::unexpected(invalid_type(value, kUnsignedName));
  if (value.integer.negative) {
    return std::unexpected("invalid value: integer `" + format_integer(value.integer) +
                           "`, expected " + std::string(kUnsignedName));
  }
  return value.integer.magnitude;
}

std::expected<std::int32_t, std::string> to_signed32(const Scalar& value) {
  if (value.kind != json::Token::Integer) return std::unexpected(invalid_type(value, kSignedName));
  const auto m = value.integer.magnitude;
  if (value.integer.negative ? m > 2147483648u : m > 2147483647u) {
    return std::unexpected("invalid value: integer `" + format_integer(value.integer) +
                           "`, expected " + std::string(kSignedName));
  }
  return value.integer.negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(m))
                                : static_cast<std::int32_t>(m);
}

std::expected<bool, std::string> to_boolean(const Scalar& value) {
  if (value.kind != json::Token::Bool) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

std::expected<std::vector<std::string>, std::string> to_strings(const Held& held) {
  if (held.value.kind != json::Token::BeginArray)
    return std::unexpected(invalid_type(held.value, "a sequence"));
  std::vector<std::string> strings;
  strings.reserve(held.elements.size());
  for (const Scalar& element : held.elements) {
    auto text = to_string_member(element);
    if (!text) return std::unexpected(text.error());
    strings.push_back(std::move(*text));
  }
  return strings;
}

// Names a host may not know yet are skipped: a newer host can ask an older program.
std::expected<Features, std::string> to_features(const Held& held) {
  auto names = to_strings(held);
  if (!names) return std::unexpected(names.error());
  Features features;
  for (const std::string& name : *names) {
    for (std::size_t i = 0; i < std::size(kFeatureNames); ++i) {
      if (kFeatureNames[i] == name) features.add(static_cast<Feature>(i));
    }
  }
  return features;
}

// The text of a failure naming a value that is none of `names`.
std::string unknown_name(std::string_view name, std::span<const std::string_view> names) {
  const std::string_view shown = shown_part(name);
  std::string text =
      "unknown variant `" + std::string(shown) + "`" + cut_mark(name, shown) + ", expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(names[i]) + "`";
  }
  return text;
}

// The index of `value` in `names`, for a member that takes one of a few names.
std::expected<std::size_t, std::string> to_choice(const Scalar& value,
                                                  std::span<const std::string_view> names) {
  auto text = to_string_member(value);
  if (!text) return std::unexpected(text.error());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) return i;
  }
  return std::unexpected(unknown_name(*text, names));
}

constexpr std::string_view kModifierNames[] = {"shift", "alt", "ctrl", "meta"};

std::expected<std::uint8_t, std::string> to_modifiers(const Held& held) {
  if (held.value.kind != json::Token::BeginArray)
    return std::unexpected(invalid_type(held.value, "a sequence"));
  std::uint8_t modifiers = 0;
  for (const Scalar& element : held.elements) {
    auto index = to_choice(element, kModifierNames);
    if (!index) return std::unexpected(index.error());
    modifiers = static_cast<std::uint8_t>(modifiers | (1u << *index));
  }
  return modifiers;
}

constexpr std::string_view kActionNames[] = {"press", "release", "move", "wheel"};
constexpr std::string_view kButtonNames[] = {"left", "middle", "right", "none", "up", "down"};

// The named keys, in the order of KeyCode after Character; "F1" to "F12" are read apart.
constexpr std::string_view kKeyNames[] = {
    "Enter",      "Tab",  "Backspace", "Escape", "ArrowUp",  "ArrowDown", "ArrowLeft",
    "ArrowRight", "Home", "End",       "PageUp", "PageDown", "Insert",    "Delete"};

// The one character `text` encodes, if it is exactly one. `text` is a string the JSON reader
// gave, so it is well-formed UTF-8 already: its lead byte says the length.
std::optional<char32_t> single_character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (length != text.size()) return std::nullopt;
  if (length == 1) return lead;
  char32_t ch = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i)
    ch = (ch << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
  return ch;
}

std::expected<Command::Key, std::string> to_key(const Scalar& value) {
  auto text = to_string_member(value);
  if (!text) return std::unexpected(text.error());
  Command::Key key;
  for (std::size_t i = 0; i < std::size(kKeyNames); ++i) {
    if (kKeyNames[i] == *text) {
      key.code = static_cast<KeyCode>(i + 1);
      return key;
    }
  }
  if (text->size() >= 2 && text->size() <= 3 && (*text)[0] == 'F' && (*text)[1] != '0') {
    int number = 0;
    auto [end, ec] = std::from_chars(text->data() + 1, text->data() + text->size(), number);
    if (ec == std::errc{} && end == text->data() + text->size() && number >= 1 &&
        number <= kFunctionKeys) {
      key.code = static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + number - 1);
      return key;
    }
  }
  // One printable character: no C0 or C1 control, no DEL.
  if (auto ch = single_character(*text); ch && *ch >= 0x20 && !(*ch >= 0x7f && *ch < 0xa0)) {
    key.character = *ch;
    return key;
  }
  return std::unexpected("invalid value: string " + quoted(*text) +
                         ", expected one printable character or a key name");
}

// The members of each variant, in declaration order. `features` exists in the object form only,
// so the array form of a start keeps its five elements.
std::span<const Field> fields_of(Variant variant, bool object_form = false) {
  static constexpr Field kStart[] = {Field::Cwd,     Field::Program, Field::Args,
                                     Field::Columns, Field::Lines,   Field::Features};
  static constexpr Field kInput[] = {Field::Data};
  static constexpr Field kResize[] = {Field::Columns, Field::Lines};
  static constexpr Field kScroll[] = {Field::Delta, Field::ToBottom};
  static constexpr Field kKey[] = {Field::Key, Field::Modifiers};
  static constexpr Field kPaste[] = {Field::Text};
  static constexpr Field kMouse[] = {Field::Action, Field::Button, Field::Row, Field::Column,
                                     Field::Modifiers};
  static constexpr Field kFocus[] = {Field::Focused};
  switch (variant) {
    case Variant::Start:
      return std::span<const Field>(kStart).first(object_form ? 6 : 5);
    case Variant::Key:
      return kKey;
    case Variant::Paste:
      return kPaste;
    case Variant::Mouse:
      return kMouse;
    case Variant::Focus:
      return kFocus;
    case Variant::Input:
      return kInput;
    case Variant::Resize:
      return kResize;
    case Variant::Scroll:
      return kScroll;
    case Variant::Shutdown:
      return {};
  }
  return {};
}

bool has_default(Field field) {
  return field == Field::Args || field == Field::Delta || field == Field::ToBottom ||
         field == Field::Features || field == Field::Modifiers || field == Field::Button;
}

// Whether a mouse event's button fits its action: a wheel turns up or down, a press or release
// names a button, a move names the button held (or none).
bool button_fits(MouseAction action, MouseButton button) {
  const bool wheel_button = button == MouseButton::WheelUp || button == MouseButton::WheelDown;
  switch (action) {
    case MouseAction::Wheel:
      return wheel_button;
    case MouseAction::Move:
      return !wheel_button;
    default:
      return !wheel_button && button != MouseButton::None;
  }
}

// The command being filled while the members are converted.
struct Builder {
  Command::Start start;
  Command::Input input;
  Command::Resize resize;
  Command::Scroll scroll;
  Command::Key key;
  Command::Paste paste;
  Command::Mouse mouse;
  Command::Focus focus;

  std::expected<void, std::string> set(Variant variant, Field field, const Held& held) {
    auto assign = [](auto& target, auto&& converted) -> std::expected<void, std::string> {
      if (!converted) return std::unexpected(std::move(converted.error()));
      target = std::move(*converted);
      return {};
    };
    switch (field) {
      case Field::Cwd:
        return assign(start.cwd, to_string_member(held.value));
      case Field::Program:
        return assign(start.program, to_string_member(held.value));
      case Field::Args:
        return assign(start.args, to_strings(held));
      case Field::Data:
        return assign(input.data, to_string_member(held.value));
      case Field::Columns:
        return assign(variant == Variant::Start ? start.columns : resize.columns,
                      to_unsigned(held.value));
      case Field::Lines:
        return assign(variant == Variant::Start ? start.lines : resize.lines,
                      to_unsigned(held.value));
      case Field::Delta:
        return assign(scroll.delta, to_signed32(held.value));
      case Field::ToBottom:
        return assign(scroll.to_bottom, to_boolean(held.value));
      case Field::Features:
        return assign(start.features, to_features(held));
      case Field::Key: {
        auto named = to_key(held.value);
        if (!named) return std::unexpected(std::move(named.error()));
        key.code = named->code;
        key.character = named->character;
        return {};
      }
      case Field::Modifiers:
        return assign(variant == Variant::Key ? key.modifiers : mouse.modifiers,
                      to_modifiers(held));
      case Field::Text:
        return assign(paste.text, to_string_member(held.value));
      case Field::Action: {
        auto index = to_choice(held.value, kActionNames);
        if (!index) return std::unexpected(std::move(index.error()));
        mouse.action = static_cast<MouseAction>(*index);
        return {};
      }
      case Field::Button: {
        auto index = to_choice(held.value, kButtonNames);
        if (!index) return std::unexpected(std::move(index.error()));
        mouse.button = static_cast<MouseButton>(*index);
        return {};
      }
      case Field::Row:
        return assign(mouse.row, to_unsigned(held.value));
      case Field::Column:
        return assign(mouse.column, to_unsigned(held.value));
      case Field::Focused:
        return assign(focus.focused, to_boolean(held.value));
    }
    return {};
  }

  std::expected<Command, std::string> finish(Variant variant) {
    switch (variant) {
      case Variant::Start:
        return Command{std::move(start)};
      case Variant::Input:
        return Command{std::move(input)};
      case Variant::Resize:
        return Command{resize};
      case Variant::Scroll:
        return Command{scroll};
      case Variant::Shutdown:
        return Command{Command::Shutdown{}};
      case Variant::Key:
        return Command{key};
      case Variant::Paste:
        return Command{std::move(paste)};
      case Variant::Mouse:
        if (!button_fits(mouse.action, mouse.button)) {
          return std::unexpected("invalid value: button `" +
                                 std::string(kButtonNames[static_cast<int>(mouse.button)]) +
                                 "` with action `" +
                                 std::string(kActionNames[static_cast<int>(mouse.action)]) + "`");
        }
        return Command{mouse};
      case Variant::Focus:
        return Command{focus};
    }
    return Command{Command::Shutdown{}};
  }
};

std::string missing_field(Field field) {
  return "missing field `" + std::string(kFieldNames[static_cast<int>(field)]) + "`";
}

// Object form: the kept members are matched by name, in the order they were given.
std::expected<Command, std::string> convert_object(Variant variant,
                                                   const std::vector<Member>& members) {
  const auto fields = fields_of(variant, true);
  Builder builder;
  bool seen[std::size(kFieldNames)] = {};
  for (const Member& member : members) {
    bool belongs = false;
    for (Field f : fields) belongs = belongs || f == member.field;
    if (!belongs) continue;
    auto& was_seen = seen[static_cast<int>(member.field)];
    if (was_seen)
      return std::unexpected("duplicate field `" +
                             std::string(kFieldNames[static_cast<int>(member.field)]) + "`");
    was_seen = true;
    if (auto ok = builder.set(variant, member.field, member.held); !ok)
      return std::unexpected(ok.error());
  }
  for (Field f : fields) {
    if (!seen[static_cast<int>(f)] && !has_default(f)) return std::unexpected(missing_field(f));
  }
  return builder.finish(variant);
}

std::string elements_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

// Array form: the elements after the type are the members in declaration order.
std::expected<Command, std::string> convert_array(Variant variant,
                                                  const std::vector<Held>& elements) {
  const auto fields = fields_of(variant);
  Builder builder;
  const std::size_t given = elements.size();
  for (std::size_t i = 0; i < fields.size() && i < given; ++i) {
    if (auto ok = builder.set(variant, fields[i], elements[i]); !ok)
      return std::unexpected(ok.error());
  }
  const bool rest_has_defaults =
      std::all_of(fields.begin() + static_cast<std::ptrdiff_t>(std::min(given, fields.size())),
                  fields.end(), has_default);
  if (!rest_has_defaults) {
    static constexpr std::string_view kNames[] = {"Start", "Input", "Resize", "Scroll", "Shutdown",
                                                  "Key",   "Paste", "Mouse",  "Focus"};
    return std::unexpected(
        "invalid length " + std::to_string(given) + ", expected struct variant Command::" +
        std::string(kNames[static_cast<int>(variant)]) + " with " + elements_text(fields.size()));
  }
  if (given > fields.size()) {
    return std::unexpected("invalid length " + std::to_string(given) + ", expected " +
                           elements_text(fields.size()) + " in sequence");
  }
  return builder.finish(variant);
}

// Reads the "type" value whose first token is `first` and names its variant.
std::expected<Variant, Failure> read_variant(json::Reader& reader, json::Token first) {
  auto held = hold_value(reader, first, false);
  if (!held) return std::unexpected(Failure{held.error().message, held.error().column});
  const std::size_t column = reader.position();
  if (first != json::Token::String) {
    return std::unexpected(Failure{invalid_type(held->value, "variant identifier"), column});
  }
  auto variant = variant_named(held->value.text);
  if (!variant) {
    // The commands of the host protocol's first form only: a host that never sends the input
    // commands keeps reading the text it always read.
    static constexpr std::string_view kListed[] = {"start", "input", "resize", "scroll",
                                                   "shutdown"};
    return std::unexpected(Failure{unknown_name(held->value.text, kListed), column});
  }
  return *variant;
}

std::expected<Command, Failure> decode_object(json::Reader& reader) {
  std::optional<Variant> variant;
  std::vector<Member> members;
  for (;;) {
    auto token = reader.next();
    if (!token) return std::unexpected(Failure{token.error().message, token.error().column});
    if (*token == json::Token::EndObject) break;
    // A Key: its value follows.
    if (reader.string() == "type") {
      if (variant) return std::unexpected(Failure{"duplicate field `type`", reader.position()});
      auto first = reader.next();
      if (!first) return std::unexpected(Failure{first.error().message, first.error().column});
      auto named = read_variant(reader, *first);
      if (!named) return std::unexpected(named.error());
      variant = *named;
      continue;
    }
    const auto field = field_named(reader.string());
    auto first = reader.next();
    if (!first) return std::unexpected(Failure{first.error().message, first.error().column});
    if (field) {
      auto held = hold_value(reader, *first, is_list(*field));
      if (!held) return std::unexpected(Failure{held.error().message, held.error().column});
      members.push_back(Member{*field, std::move(*held)});
    } else if (auto skipped = reader.skip_rest(*first); !skipped) {
      return std::unexpected(Failure{skipped.error().message, skipped.error().column});
    }
  }
  const std::size_t column = reader.position();
  if (!variant) return std::unexpected(Failure{"missing field `type`", column});
  auto command = convert_object(*variant, members);
  if (!command) return std::unexpected(Failure{std::move(command.error()), column});
  return std::move(*command);
}

std::expected<Command, Failure> decode_array(json::Reader& reader) {
  auto token = reader.next();
  if (!token) return std::unexpected(Failure{token.error().message, token.error().column});
  if (*token == json::Token::EndArray)
    return std::unexpected(Failure{"missing field `type`", reader.position()});
  auto variant = read_variant(reader, *token);
  if (!variant) return std::unexpected(variant.error());
  std::vector<Held> elements;
  for (;;) {
    auto next = reader.next();
    if (!next) return std::unexpected(Failure{next.error().message, next.error().column});
    if (*next == json::Token::EndArray) break;
    auto held = hold_value(reader, *next, true);
    if (!held) return std::unexpected(Failure{held.error().message, held.error().column});
    elements.push_back(std::move(*held));
  }
  const std::size_t column = reader.position();
  auto command = convert_array(*variant, elements);
  if (!command) return std::unexpected(Failure{std::move(command.error()), column});
  return std::move(*command);
}

std::expected<Command, Failure> decode(json::Reader& reader) {
  auto first = reader.next();
  if (!first) return std::unexpected(Failure{first.error().message, first.error().column});
  std::expected<Command, Failure> command = std::unexpected(Failure{});
  if (*first == json::Token::BeginObject) {
    command = decode_object(reader);
  } else if (*first == json::Token::BeginArray) {
    command = decode_array(reader);
  } else {
    auto held = hold_value(reader, *first, false);
    return std::unexpected(
        Failure{invalid_type(held->value, "internally tagged enum Command"), reader.position()});
  }
  if (!command) return command;
  auto end = reader.next();
  if (!end) return std::unexpected(Failure{end.error().message, end.error().column});
  return command;
}

}  // namespace

std::expected<Command, std::string> decode_command(std::string_view line) {
  json::Reader reader(line);
  auto command = decode(reader);
  if (!command) {
    // A line that is not JSON at all is reported as such, even where a member or the type
    // already failed earlier in it: read on to the end and let a syntax error win.
    Failure failure = std::move(command.error());
    for (;;) {
      auto token = reader.next();
      if (!token) {
        failure = Failure{token.error().message, token.error().column};
        break;
      }
      if (*token == json::Token::End) break;
    }
    return std::unexpected(failure.text + position_suffix(failure.column));
  }
  return std::move(*command);
}

}  // namespace host
