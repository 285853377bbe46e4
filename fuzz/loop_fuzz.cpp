// Fuzz target of the terminal-host loop: the input is a script of steps that a hostile host and
// a scripted child play against the real Engine, one thread, no processes. Steps queue command
// lines (made by the makers of kCommandMakers, mangled or raw), queue child output chunks (bytes
// and pieces of escape sequences from kOutputPieces), make the child exit, fail or stop taking
// input, move the clock, and run turns of the loop.
//
// The oracle runs beside the engine: it knows what was queued, keeps a second terminal that gets
// the same output and sizes, and from the loop's documented rules works out every line and every
// write to the child that a turn must produce, in order. After every turn the recorded lines are
// read back with the JSON reader and compared with it, and each frame is checked on its own
// (rows, cells, cursor, scrolling state, style runs, the cell budget). Bounds are checked as the
// channels and the input buffer are filled.
//
// Each input builds two terminals and two processors: their large blocks are kept for the next
// input (block_cache.hpp), which makes the target several times faster under ASan.
//
// Input format: one byte chooses the step (its value modulo the number of step kinds, see
// run_step), and the step reads what it needs from the bytes that follow; bytes past the end
// read as 0.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base64.hpp"
#include "block_cache.hpp"
#include "engine/frame.hpp"
#include "engine/input_encoding.hpp"
#include "engine/utf8.hpp"
#include "helpers/scripted_session.hpp"
#include "json/json.hpp"
#include "vt/terminal.hpp"

namespace {

using host::Command;
using host::CommandMessage;
using host::PtyMessage;
using host::testing::Entry;

// The checks are the oracle, not code under test: coverage feedback from them only costs time.
#if defined(__clang__)
#define LOOP_FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define LOOP_FUZZ_NO_COVERAGE
#endif

LOOP_FUZZ_NO_COVERAGE void check(bool ok) {
  if (!ok) __builtin_trap();
}

// ---------------------------------------------------------------------------------------------
// Reading the script.

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  // Up to `n` raw bytes of the script.
  std::string_view take(std::size_t n) {
    n = std::min(n, size_ - pos_);
    std::string_view out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Sizes as programs meet them for most codes, and the odd ones for the rest: 0, the limits of
// the pseudo-terminal's 16 bits, and values only a hostile host sends.
constexpr std::uint64_t kOddSizes[] = {
    0,         1, 65535, 65536, 70000, 10000000, std::uint64_t{1} << 32, std::uint64_t{1} << 63,
    UINT64_MAX};
std::uint64_t columns_from(std::uint8_t b) {
  if (b < 160) return b;
  if (b < 247) return 160 + (b - 160) * 12u;
  return kOddSizes[b - 247];
}
std::uint64_t lines_from(std::uint8_t b) {
  if (b < 180) return b / 3u;
  if (b < 247) return 60 + (b - 180) * 7u;
  return kOddSizes[b - 247];
}

// Cells a screen of that size holds once the terminal has clamped it to its budget (a line
// without columns counting as one cell).
std::uint64_t cells_of(std::uint64_t columns, std::uint64_t lines) {
  const std::uint64_t width = std::max<std::uint64_t>(columns, 1);
  if (lines == 0) return 0;
  if (width > vt::kMaxCells || lines > vt::kMaxCells / width) return vt::kMaxCells;
  return width * lines;
}

// ---------------------------------------------------------------------------------------------
// Command lines. Every command of the protocol has makers here, in the object and the array
// form; a new command gets its makers appended to kCommandMakers and nothing else changes.

std::string quoted(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// Input bytes are capital letters A to M, which no reply of the terminal contains, so a write
// to the child that mixes the two is easy to read; the engine treats them as any other bytes.
std::string input_bytes(Script& s) {
  const std::uint8_t code = s.byte();
  // Mostly a few bytes; now and then up to 1 MiB, so that the input buffer's bound is met.
  std::size_t n = code < 240 ? code % 48 : (std::size_t{1} << (code - 240 + 6));
  if (code == 255) n = host::kPendingInputBytes / 2 + 1;
  std::string bytes(n, 'A');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('A' + (i * 7 + code) % 13);
  return bytes;
}

std::string input_data(Script& s) {
  const std::uint8_t how = s.byte();
  if (how < 8) return "not base64!";
  if (how < 16) return "";
  if (how < 20) return "QQ";  // unpadded
  return host::base64_encode(input_bytes(s));
}

// A JSON array of names picked from `names` (the first `valid` of them are those the command
// knows), `count` of them; a byte of 255 gives a value that is no array of strings.
std::string name_list(Script& s, std::span<const std::string_view> names, std::size_t valid) {
  const std::uint8_t how = s.byte();
  if (how == 255) return s.byte() & 1 ? R"("ctrl")" : "[1]";
  std::string out = "[";
  for (int i = 0; i < how % 11; ++i) {
    const std::uint8_t b = s.byte();
    // Mostly names it knows, repeats included.
    const std::size_t pick = b < 224 ? b % valid : valid + b % (names.size() - valid);
    if (i > 0) out += ',';
    out += quoted(names[pick]);
  }
  return out + "]";
}

// The features as the table of the ready event orders them, then names no table has.
constexpr std::string_view kFeatureWords[] = {"cursor", "modes",    "title",     "bell",
                                              "cwd",    "links",    "clipboard", "coalesce",
                                              "Cursor", "nonsense", ""};

std::string make_start(Script& s) {
  const std::uint64_t columns = columns_from(s.byte());
  const std::uint64_t lines = lines_from(s.byte());
  const std::uint8_t shape = s.byte();
  std::string args = shape & 1 ? R"(["-c","x"])" : "[]";
  // The features member on half of the starts, where the order of members allows it.
  const std::string features =
      shape & 4 ? R"(,"features":)" + name_list(s, kFeatureWords, std::size(host::kFeatureNames))
                : "";
  // Members in another order now and then, and one the command does not have.
  if (shape & 2) {
    return R"({"lines":)" + number(lines) + R"(,"args":)" + args + R"(,"extra":null,"columns":)" +
           number(columns) + features + R"(,"program":"sh","type":"start","cwd":"/"})";
  }
  return R"({"type":"start","cwd":"/","program":"sh","args":)" + args + features +
         R"(,"columns":)" + number(columns) + R"(,"lines":)" + number(lines) + "}";
}

std::string make_start_array(Script& s) {
  const std::uint64_t columns = columns_from(s.byte());
  const std::uint64_t lines = lines_from(s.byte());
  return R"(["start","","sh",[],)" + number(columns) + "," + number(lines) + "]";
}

std::string make_input(Script& s) {
  return R"({"type":"input","data":)" + quoted(input_data(s)) + "}";
}

std::string make_input_array(Script& s) { return R"(["input",)" + quoted(input_data(s)) + "]"; }

std::string make_resize(Script& s) {
  const std::uint64_t columns = columns_from(s.byte());
  const std::uint64_t lines = lines_from(s.byte());
  return R"({"type":"resize","columns":)" + number(columns) + R"(,"lines":)" + number(lines) + "}";
}

std::string make_resize_array(Script& s) {
  const std::uint64_t columns = columns_from(s.byte());
  const std::uint64_t lines = lines_from(s.byte());
  return R"(["resize",)" + number(columns) + "," + number(lines) + "]";
}

std::string scroll_delta(Script& s) {
  const std::uint8_t b = s.byte();
  if (b == 255) return "2147483647";
  if (b == 254) return "-2147483648";
  return std::to_string(static_cast<int>(static_cast<std::int8_t>(b)) * ((b & 1) ? 1 : 40));
}

std::string make_scroll(Script& s) {
  const std::string delta = scroll_delta(s);
  const std::uint8_t how = s.byte();
  if (how < 64) return R"({"type":"scroll","to_bottom":true,"delta":)" + delta + "}";
  if (how < 96) return R"({"type":"scroll"})";
  return R"({"type":"scroll","delta":)" + delta + "}";
}

std::string make_scroll_array(Script& s) {
  const std::string delta = scroll_delta(s);
  return s.byte() & 1 ? R"(["scroll",)" + delta + ",true]" : R"(["scroll",)" + delta + "]";
}

std::string make_shutdown(Script& s) {
  return s.byte() & 1 ? R"({"type":"shutdown","now":[1,2]})" : R"(["shutdown"])";
}

// The key names a key command knows, then names and characters it must refuse.
constexpr std::string_view kKeyNames[] = {
    "a", "A", "z", " ", "@", "[", "\\", "]", "^", "_", "?", "/", "2", "3", "7", "8", "~",
    "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "Enter", "Tab", "Backspace", "Escape",
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown",
    "Insert", "Delete", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    // Refused.
    "", "ab", "F0", "F13", "arrowup", "Shift", "\x01", "\x7f", "e\xcc\x81", "Unidentified"};
constexpr std::size_t kValidKeys = 46;
static_assert(kKeyNames[kValidKeys - 1] == "F12");

constexpr std::string_view kModifierWords[] = {"shift", "alt", "ctrl", "meta", "Shift", "super"};

std::string make_key(Script& s) {
  const std::uint8_t b = s.byte();
  const std::size_t pick =
      b < 232 ? b % kValidKeys : kValidKeys + b % (std::size(kKeyNames) - kValidKeys);
  std::string line = R"({"type":"key","key":)" + quoted(kKeyNames[pick]);
  const std::uint8_t how = s.byte();
  if (how < 32) return line + "}";
  if (how < 36) return R"({"type":"key","key":7})";
  return line + R"(,"modifiers":)" + name_list(s, kModifierWords, 4) + "}";
}

// Pieces of pasted text: line breaks of all kinds, the bracket's end mark and its ESC.
constexpr std::string_view kPastePieces[] = {
    "ls -l", "\r\n", "\n", "\r", "\x1b[201~", "\x1b", "\xe4\xb8\xad", "\x1b[200~", "\t", "\x03"};

std::string make_paste(Script& s) {
  const std::uint8_t code = s.byte();
  if (code >= 250) return code & 1 ? R"({"type":"paste"})" : R"({"type":"paste","text":[]})";
  std::string text;
  if (code >= 240) {
    // Long enough to meet the bounds of the command channel and the input buffer.
    text.assign(std::size_t{1} << (code - 240 + 10), 'p');
  } else {
    for (int i = 0; i < code % 12; ++i) {
      const std::uint8_t b = s.byte();
      text += b < 200 ? kPastePieces[b % std::size(kPastePieces)] : s.take(b - 199);
    }
  }
  return R"({"type":"paste","text":)" + quoted(text) + "}";
}

// Cells of mouse events: the screen's corner, the limits of the three encodings' forms, and
// beyond all of them.
constexpr std::string_view kMouseCells[] = {"0",
                                            "1",
                                            "2",
                                            "5",
                                            "30",
                                            "79",
                                            "94",
                                            "95",
                                            "222",
                                            "223",
                                            "224",
                                            "2014",
                                            "2015",
                                            "2016",
                                            "9999",
                                            "65535",
                                            "18446744073709551615",
                                            "-1",
                                            "1.5",
                                            "\"3\""};
constexpr std::size_t kValidCells = 17;
constexpr std::string_view kMouseActions[] = {"press", "release", "move", "wheel", "click"};
constexpr std::string_view kMouseButtons[] = {"left", "middle", "right", "none",
                                              "up",   "down",   "back"};
// The buttons each action takes: kMouseButtons[first + (pick % count)].
constexpr std::pair<std::size_t, std::size_t> kActionButtons[] = {{0, 3}, {0, 3}, {0, 4}, {4, 2}};

std::string mouse_cell(Script& s) {
  const std::uint8_t b = s.byte();
  return std::string(
      kMouseCells[b < 240 ? b % kValidCells
                          : kValidCells + b % (std::size(kMouseCells) - kValidCells)]);
}

std::string make_mouse(Script& s) {
  const std::uint8_t b = s.byte();
  const std::uint8_t invalid = s.byte();
  const std::string_view action = kMouseActions[invalid < 248 ? b % 4 : 4];
  // Mostly a button the action takes; now and then one it refuses or one there is not.
  const auto [first, count] = kActionButtons[b % 4];
  const std::string_view button = kMouseButtons[invalid == 247   ? 6
                                                : invalid == 245 ? (b >> 2) % 6
                                                                 : first + (b >> 2) % count];
  const std::string row = mouse_cell(s);
  const std::string column = mouse_cell(s);
  std::string line = R"({"type":"mouse","action":)" + quoted(action) + R"(,"button":)" +
                     quoted(button) + R"(,"row":)" + row;
  if (invalid == 246) return line + "}";  // no column
  line += R"(,"column":)" + column;
  if (b & 0x80) line += R"(,"modifiers":)" + name_list(s, kModifierWords, 4);
  return line + "}";
}

std::string make_focus(Script& s) {
  switch (s.byte() % 8) {
    case 0:
      return R"({"type":"focus","focused":1})";
    case 1:
      return R"({"type":"focus"})";
    case 2:
    case 3:
    case 4:
      return R"({"type":"focus","focused":false})";
    default:
      return R"({"type":"focus","focused":true})";
  }
}

// Lines that are no command: raw bytes of the script, or a long value where a short one belongs.
std::string make_raw(Script& s) { return std::string(s.take(s.byte())); }

std::string make_long(Script& s) {
  const std::size_t n = (std::size_t{1} << (s.byte() % 17)) + 3;
  switch (s.byte() % 4) {
    case 0:
      return R"({"type":")" + std::string(n, 'q') + R"("})";
    case 1:
      return R"({"type":"resize","columns":")" + std::string(n, '7') + R"(","lines":1})";
    case 2:
      return R"({"type":"start","cwd":"/","program":"sh","args":[)" + std::string(n, '[') + "}";
    default:
      return R"({"type":"input","data":")" + std::string(n & ~std::size_t{3}, 'Q') +
             R"(","pad":")" + std::string(n, ' ') + R"("})";
  }
}

struct CommandMaker {
  const char* name;
  std::string (*make)(Script&);
};

// The table of command makers. Every command type of the protocol, in both forms, and the
// lines that are none. A new command needs its makers here, its rule in Loop::expect_turn
// (what it writes, in order) and, when it carries strings, its share in Loop::weight_of.
constexpr CommandMaker kCommandMakers[] = {
    {"start", make_start},       {"start array", make_start_array},
    {"input", make_input},       {"input array", make_input_array},
    {"resize", make_resize},     {"resize array", make_resize_array},
    {"scroll", make_scroll},     {"scroll array", make_scroll_array},
    {"shutdown", make_shutdown}, {"raw", make_raw},
    {"long", make_long},         {"key", make_key},
    {"paste", make_paste},       {"mouse", make_mouse},
    {"focus", make_focus},
};
constexpr std::size_t kShutdownMaker = 8;
static_assert(std::string_view(kCommandMakers[kShutdownMaker].name) == "shutdown");

// A line made by a maker, then now and then mangled: a byte changed, cut short, or doubled.
std::string make_line(Script& s) {
  std::uint8_t pick = s.byte();
  // Shutdown ends an input's session at once: one pick in 256.
  std::size_t maker = pick % std::size(kCommandMakers);
  if (maker == kShutdownMaker && pick < 240) maker = 0;
  std::string line = kCommandMakers[maker].make(s);
  const std::uint8_t mangle = s.byte();
  if (line.empty() || mangle < 200) return line;
  const std::size_t at = s.u16() % line.size();
  switch (mangle % 4) {
    case 0:
      line[at] = static_cast<char>(s.byte());
      break;
    case 1:
      line.resize(at);
      break;
    case 2:
      line += line;
      break;
    default:
      line.insert(at, "\r\n");
      break;
  }
  return line;
}

// ---------------------------------------------------------------------------------------------
// Child output: raw script bytes and pieces of what programs write.

constexpr std::string_view kOutputPieces[] = {
    "\x1b[?1049h",
    "\x1b[?1049l",
    "\x1b[?47h",
    "\x1b[?47l",
    "\x1b[2;4r",
    "\x1b[r",
    "\x1b[5n",
    "\x1b[6n",
    "\x1b[c",
    "\x1b[>c",
    "\x1b[18t",
    "\x1b[?25$p",
    "\x1b[4$p",
    "\x1b[?2026h",
    "\x1b[?2026l",
    "\xe4\xb8\x96",      // a wide character
    "e\xcc\x81",         // e and a combining accent
    "\xf0\x9f\x98\x80",  // above U+FFFF, wide
    "\xff",
    "\xc3",
    "\xed\xa0\x80",
    "\xe4\xb8",  // not UTF-8, or cut short
    "\r\n",
    "\n\n\n\n\n\n\n\n",
    "\x1b[1;31m",
    "\x1b[38;5;1m",
    "\x1b[48;2;1;2;3m",
    "\x1b[0m",
    "\x1b[7;4:3m",
    "\x1b[2J",
    "\x1b[H",
    "\x1b[30;90H",
    "\x1b[K",
    "\t",
    "\x1b#8",
    "\x1b"
    "c",
    "\x1b[3S",
    "\x1b[2T",
    "\x1b[2L",
    "\x1b[2M",
    "\x1b[4@",
    "\x1b[3P",
    "\x1b]0;title\x07",
    "\x1b]52;c;?\x07",
    "\x1b[?7l",
    "\x1b[?7h",
    "\x1b[4h",
    "\x1b[4l",
    "\x1b[?6h",
    "\x1b"
    "7",
    "\x1b"
    "8",
    "\x1b"
    "D",
    "\x1b"
    "M",
    "\x1b[",
    "\x1b",
    "hello world",
};

// What programs write for the input modes, the cursor's style and the events a host may
// switch on; chunks of these come from their own step, so that the pieces above keep their codes.
constexpr std::string_view kFeaturePieces[] = {"\x1b[?1h",
                                               "\x1b[?1l",
                                               "\x1b=",
                                               "\x1b>",
                                               "\x1b[?66h",
                                               "\x1b[?2004h",
                                               "\x1b[?2004l",
                                               "\x1b[?9h",
                                               "\x1b[?1000h",
                                               "\x1b[?1002h",
                                               "\x1b[?1003h",
                                               "\x1b[?1000l",
                                               "\x1b[?1005h",
                                               "\x1b[?1006h",
                                               "\x1b[?1015h",
                                               "\x1b[?1006l",
                                               "\x1b[?1004h",
                                               "\x1b[?1004l",
                                               "\x1b[?1007h",
                                               "\x1b[?1007l",
                                               "\x1b[20h",
                                               "\x1b[20l",
                                               "\x1b[?12h",
                                               "\x1b[?12l",
                                               "\x1b[?25l",
                                               "\x1b[?25h",
                                               "\x1b[0 q",
                                               "\x1b[2 q",
                                               "\x1b[3 q",
                                               "\x1b[6 q",
                                               "\x1b[?1049h",
                                               "\x1b[?1049l",
                                               "\x07",
                                               "\x1b]2;t\xff\x07",
                                               "\x1b]0;\x07",
                                               "\x1b]2;\xe4\xb8\xad\x1b\\",
                                               "\x1b]7;file://h/tmp\x07",
                                               "\x1b]7;file://h/\xff\x07",
                                               "\x1b]8;;http://x/\x1b\\",
                                               "\x1b]8;id=1;file:///a\x07",
                                               "\x1b]8;;\x1b\\",
                                               "\x1b]52;c;aGk=\x07",
                                               "\x1b]52;p;\x07",
                                               "\x1b]52;c;!!\x07",
                                               "\x1b]52;c;?\x07",
                                               "\x1b[1;31m",
                                               "\x1b[0m",
                                               "link text",
                                               "\x1b]2;\x07\x07"};

std::string make_feature_chunk(Script& s) {
  std::string chunk;
  const int pieces = s.byte() % 12 + 1;
  for (int i = 0; i < pieces; ++i) {
    const std::uint8_t b = s.byte();
    chunk += b < 192 ? kFeaturePieces[b % std::size(kFeaturePieces)] : s.take(b - 191);
  }
  return chunk;
}

std::string make_chunk(Script& s) {
  const std::uint8_t code = s.byte();
  std::string chunk;
  if (code >= 250) {
    // A flood: one piece repeated up to the largest chunk.
    std::string_view piece = kOutputPieces[s.byte() % std::size(kOutputPieces)];
    while (chunk.size() + piece.size() <= host::kPtyChunkSize) chunk += piece;
  } else {
    for (int i = 0; i < code % 16 + 1; ++i) {
      const std::uint8_t b = s.byte();
      if (b < 128)
        chunk += kOutputPieces[b % std::size(kOutputPieces)];
      else
        chunk += s.take(b - 127);
    }
  }
  if (chunk.size() > host::kPtyChunkSize) chunk.resize(host::kPtyChunkSize);
  if (chunk.empty()) chunk = "x";
  return chunk;
}

// ---------------------------------------------------------------------------------------------
// What the engine writes, read back.

// A JSON value as the reader gives it, members in their order.
struct Value {
  json::Token kind = json::Token::Null;
  std::string text;  // String
  json::Integer integer;
  bool boolean = false;
  std::vector<std::string> keys;  // BeginObject: the members' names, in order
  std::vector<Value> items;       // BeginArray: the elements; BeginObject: the members' values
};

LOOP_FUZZ_NO_COVERAGE Value read_value(json::Reader& reader, json::Token first) {
  Value v;
  v.kind = first;
  switch (first) {
    case json::Token::BeginObject:
      for (;;) {
        auto t = reader.next();
        check(t.has_value());
        if (*t == json::Token::EndObject) break;
        check(*t == json::Token::Key);
        std::string key = reader.string();
        auto value_token = reader.next();
        check(value_token.has_value());
        v.keys.push_back(std::move(key));
        v.items.push_back(read_value(reader, *value_token));
      }
      break;
    case json::Token::BeginArray:
      for (;;) {
        auto t = reader.next();
        check(t.has_value());
        if (*t == json::Token::EndArray) break;
        v.items.push_back(read_value(reader, *t));
      }
      break;
    case json::Token::String:
      v.text = reader.string();
      break;
    case json::Token::Integer:
      v.integer = reader.integer();
      break;
    case json::Token::Bool:
      v.boolean = reader.boolean();
      break;
    default:
      check(first == json::Token::Null);
  }
  return v;
}

// One whole line: exactly one JSON value, no raw control byte (a line feed would split it).
LOOP_FUZZ_NO_COVERAGE Value parse_line(std::string_view line) {
  for (char c : line) check(static_cast<unsigned char>(c) >= 0x20);
  json::Reader reader(line);
  auto first = reader.next();
  check(first.has_value());
  Value v = read_value(reader, *first);
  auto end = reader.next();
  check(end.has_value() && *end == json::Token::End);
  return v;
}

// The members of an object, which must be exactly `names` in that order.
LOOP_FUZZ_NO_COVERAGE const Value& member(const Value& object, std::size_t i,
                                          std::string_view name) {
  check(object.kind == json::Token::BeginObject && i < object.keys.size());
  check(object.keys[i] == name);
  return object.items[i];
}

LOOP_FUZZ_NO_COVERAGE std::uint64_t unsigned_of(const Value& v) {
  check(v.kind == json::Token::Integer && !v.integer.negative);
  return v.integer.magnitude;
}

// Code points of a UTF-8 text (the reader has checked that it is UTF-8), and UTF-16 units.
LOOP_FUZZ_NO_COVERAGE bool is_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

constexpr std::uint16_t kUnderlines = 8 | 2048 | 4096 | 8192 | 16384;

LOOP_FUZZ_NO_COVERAGE void check_color(const Value& color) {
  check(color.keys.size() == 2);
  const std::string& kind = member(color, 0, "kind").text;
  const Value& value = member(color, 1, "value");
  if (kind == "rgb") {
    check(value.items.size() == 3);
    for (const Value& c : value.items) check(unsigned_of(c) <= 255);
  } else {
    check(kind == "named" || kind == "indexed");
    check(unsigned_of(value) <= (kind == "named" ? 257u : 255u));
  }
}

LOOP_FUZZ_NO_COVERAGE bool is_default_style(const Value& span) {
  auto named = [](const Value& c, std::uint64_t n) {
    return member(c, 0, "kind").text == "named" && member(c, 1, "value").integer.magnitude == n;
  };
  return named(member(span, 2, "foreground"), vt::kDefaultForeground) &&
         named(member(span, 3, "background"), vt::kDefaultBackground) &&
         member(span, 4, "flags").integer.magnitude == 0;
}

LOOP_FUZZ_NO_COVERAGE bool same_value(const Value& a, const Value& b) {
  if (a.kind != b.kind || a.text != b.text || a.integer.negative != b.integer.negative ||
      a.integer.magnitude != b.integer.magnitude || a.boolean != b.boolean || a.keys != b.keys ||
      a.items.size() != b.items.size())
    return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same_value(a.items[i], b.items[i])) return false;
  }
  return true;
}

// (row, zero-width characters on it) for the rows of a screen that have any.
using RowMarks = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A frame on its own: nine members in order; `lines` rows of `columns` cells each (a cell is
// one character plus the zero-width characters attached to it, `marks` per row as the mirror
// terminal holds them); the cursor on the screen; the offset within the history; style runs in
// order, inside the text, never across a row's end, never of the default style, never two that
// should have been one.
constexpr std::string_view kTrackingNames[] = {"none", "x10", "normal", "button", "any"};
constexpr std::string_view kEncodingNames[] = {"default", "utf8", "sgr", "urxvt"};

// The input modes as the frame's `modes` member must show them, in its order.
std::string modes_text(const vt::InputModes& m) {
  auto flag = [](bool on) { return on ? "1," : "0,"; };
  return std::string(flag(m.application_cursor)) + flag(m.application_keypad) +
         flag(m.bracketed_paste) + std::string(kTrackingNames[static_cast<int>(m.mouse_tracking)]) +
         "," + std::string(kEncodingNames[static_cast<int>(m.mouse_encoding)]) + "," +
         flag(m.focus_events) + flag(m.alternate_scroll);
}

LOOP_FUZZ_NO_COVERAGE void check_frame(const Value& frame, const RowMarks& marks,
                                       host::Features features, std::string_view modes_wanted) {
  using host::Feature;
  const bool links = features.has(Feature::Links);
  // The members the host switched on follow the nine, in this order, and only those.
  std::size_t next = 9;
  if (features.has(Feature::Cursor)) {
    const Value& cursor = member(frame, next++, "cursor");
    check(cursor.keys.size() == 3);
    check(member(cursor, 0, "visible").kind == json::Token::Bool);
    const std::string& shape = member(cursor, 1, "shape").text;
    check(shape == "block" || shape == "underline" || shape == "bar");
    check(member(cursor, 2, "blinking").kind == json::Token::Bool);
  }
  if (features.has(Feature::Modes)) {
    const Value& modes = member(frame, next++, "modes");
    check(modes.keys.size() == 7);
    for (std::size_t i : {0, 1, 2, 5, 6}) check(modes.items[i].kind == json::Token::Bool);
    check(modes.keys[0] == "application_cursor" && modes.keys[1] == "application_keypad" &&
          modes.keys[2] == "bracketed_paste" && modes.keys[5] == "focus_events" &&
          modes.keys[6] == "alternate_scroll");
    auto flag = [&](std::size_t i) { return modes.items[i].boolean ? "1," : "0,"; };
    const std::string shown = std::string(flag(0)) + flag(1) + flag(2) +
                              member(modes, 3, "mouse_tracking").text + "," +
                              member(modes, 4, "mouse_encoding").text + "," + flag(5) + flag(6);
    check(shown == modes_wanted);
  }
  check(frame.keys.size() == next);
  const std::uint64_t columns = unsigned_of(member(frame, 0, "columns"));
  const std::uint64_t lines = unsigned_of(member(frame, 1, "lines"));
  const std::string& text = member(frame, 2, "text").text;
  const Value& spans = member(frame, 3, "spans");
  const std::uint64_t cursor_row = unsigned_of(member(frame, 4, "cursor_row"));
  const std::uint64_t cursor_column = unsigned_of(member(frame, 5, "cursor_column"));
  const std::uint64_t offset = unsigned_of(member(frame, 6, "display_offset"));
  const std::uint64_t history = unsigned_of(member(frame, 7, "history_size"));
  const Value& alt = member(frame, 8, "alt_screen");
  check(alt.kind == json::Token::Bool && spans.kind == json::Token::BeginArray);

  check(cells_of(columns, lines) <= vt::kMaxCells);
  check(offset <= history && history <= vt::kHistoryLimit);
  if (alt.boolean) check(history == 0);
  if (lines == 0) check(text.empty());
  if (columns == 0) {
    // Rows without cells: the text is the line feeds between them, however many (a huge line
    // count is clamped to the cell budget, a line counting as one cell).
    check(spans.items.empty() && marks.empty());
    check(text.size() == (lines == 0 ? 0 : lines - 1));
    check(std::count(text.begin(), text.end(), '\n') == static_cast<std::ptrdiff_t>(text.size()));
    return;
  }
  if (columns > 0 && lines > 0) {
    check(cursor_row >= offset && cursor_row < offset + lines);
    check(cursor_column < columns);
  }

  // The style runs: in order, not overlapping, not of the default style, and two that meet
  // differ in style.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // (start, end) in UTF-16 units
  const Value* previous = nullptr;
  for (const Value& span : spans.items) {
    // A link, with the feature, after the flags: linked text in the default style has a run.
    const bool linked = span.keys.size() == 6;
    check(span.keys.size() == 5 || (links && linked));
    if (linked) check(!member(span, 5, "link").text.empty());
    const std::uint64_t start = unsigned_of(member(span, 0, "start"));
    const std::uint64_t length = unsigned_of(member(span, 1, "length"));
    check_color(member(span, 2, "foreground"));
    check_color(member(span, 3, "background"));
    const std::uint64_t flags = unsigned_of(member(span, 4, "flags"));
    check(flags <= 0xFFFF && std::popcount(flags & kUnderlines) <= 1);
    check(length > 0 && length <= UINT32_MAX && start <= UINT64_MAX - length);
    check(linked || !is_default_style(span));
    if (previous != nullptr) {
      check(start >= runs.back().second);
      if (start == runs.back().second) {
        bool same = previous->keys.size() == span.keys.size();
        for (std::size_t m = 2; same && m < span.keys.size(); ++m)
          same = same_value(previous->items[m], span.items[m]);
        check(!same);
      }
    }
    runs.emplace_back(start, start + length);
    previous = &span;
  }

  // The rows, walked with the runs: each row's characters, and no run over a row's end.
  std::uint64_t units = 0;
  std::uint64_t chars = 0;
  std::uint64_t row = 0;
  std::size_t next_marks = 0;
  std::size_t run = 0;
  auto end_row = [&] {
    std::uint64_t row_marks = 0;
    if (next_marks < marks.size() && marks[next_marks].first == row)
      row_marks = marks[next_marks++].second;
    check(chars == columns + row_marks);
    while (run < runs.size() && runs[run].second <= units) ++run;
    check(run == runs.size() || runs[run].first > units);
    chars = 0;
    ++row;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      end_row();
      ++units;
      continue;
    }
    check(c >= 0x20 || c == '\t');
    if (is_lead(c)) {
      ++chars;
      units += c >= 0xF0 ? 2 : 1;
    }
  }
  if (lines > 0) end_row();
  check(row == lines && next_marks == marks.size());
  check(runs.empty() || runs.back().second <= units);
}

// ---------------------------------------------------------------------------------------------
// The harness: the engine with a scripted child, and a sink that writes every event as the
// program would, as one JSON line.

class LineSink final : public host::EventSink {
 public:
  explicit LineSink(std::vector<Entry>& transcript) : transcript_(transcript) {}
  void write(const host::Event& event) override {
    std::string line;
    host::serialize_event(line, event);
    transcript_.emplace_back(kinds_[event.value.index()], std::move(line));
  }
  void write_output(std::string_view bytes) override {
    std::string line;
    host::serialize_output_event(line, bytes);
    transcript_.emplace_back(Entry::Kind::Output, std::move(line));
  }

 private:
  static constexpr Entry::Kind kinds_[] = {
      Entry::Kind::Ready,  Entry::Kind::Output, Entry::Kind::Frame,
      Entry::Kind::Exit,   Entry::Kind::Error,  Entry::Kind::Notice,
      Entry::Kind::Notice, Entry::Kind::Notice, Entry::Kind::Notice};
  static_assert(std::size(kinds_) == std::variant_size_v<decltype(host::Event::value)>);
  std::vector<Entry>& transcript_;
};

// Collects what the mirror terminal wants to write to the child, and as "title <text>",
// "bell", "cwd <uri>" and "clipboard <bytes>" the events the host switched on.
class ReplyList final : public vt::Listener {
 public:
  explicit ReplyList(host::Features features) : features_(features) {}
  void on_event(const vt::Event& event) override {
    using host::Feature;
    switch (event.kind) {
      case vt::EventKind::PtyWrite:
        replies.emplace_back(event.text);
        break;
      case vt::EventKind::Title:
        if (features_.has(Feature::Title))
          notices.push_back("title " + host::lossy_utf8(event.text));
        break;
      case vt::EventKind::ResetTitle:
        if (features_.has(Feature::Title)) notices.emplace_back("title ");
        break;
      case vt::EventKind::Bell:
        if (features_.has(Feature::Bell)) notices.emplace_back("bell");
        break;
      case vt::EventKind::WorkingDirectory:
        if (features_.has(Feature::Cwd) && host::is_valid_utf8(event.text))
          notices.push_back("cwd " + std::string(event.text));
        break;
      case vt::EventKind::ClipboardStore:
        if (features_.has(Feature::Clipboard))
          notices.push_back("clipboard " + std::string(event.text));
        break;
      default:
        break;
    }
  }
  std::vector<std::string> replies;
  std::vector<std::string> notices;

 private:
  host::Features features_;
};

// What one turn must produce: "ready", "output <bytes>", "frame" (with the line expected),
// "child <bytes>", "error <message>", "exit <code>".
struct Expected {
  std::string what;
  std::string frame_line;
  RowMarks marks;     // frames
  std::string modes;  // frames: modes_text of the terminal's input modes
};

// An expected line or write that is no frame.
Expected plain(std::string what) {
  Expected e;
  e.what = std::move(what);
  return e;
}

// The zero-width characters on each visible row of `terminal`, for the rows that have any.
LOOP_FUZZ_NO_COVERAGE RowMarks row_marks(const vt::Terminal& terminal) {
  RowMarks marks;
  const auto offset = static_cast<std::int64_t>(terminal.display_offset());
  if (terminal.columns() == 0) return marks;
  for (std::size_t r = 0; r < terminal.screen_lines(); ++r) {
    const std::int64_t line = static_cast<std::int64_t>(r) - offset;
    const auto cells = terminal.line(line);
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (cells[k].extra != 0) n += terminal.zero_width(line, k).size();
    }
    if (n != 0) marks.emplace_back(r, n);
  }
  return marks;
}

// Screens above kCheapCells cells cost milliseconds a frame and a grid under the sanitizers: an
// input gets one such size, of at most kBigCells. Sizes that the terminal clamps to its cell
// budget are left out (a grid of 128 MiB, or without columns frames of 8 Mi line feeds, take
// seconds an input under ASan and coverage, tens of seconds on a loaded machine) except with 0
// lines, which hold no cells.
constexpr std::uint64_t kCheapCells = std::uint64_t{1} << 17;
constexpr std::uint64_t kBigCells = std::uint64_t{1} << 20;
// Cells an input's frames may hold in all (a line without columns counting as one): steps that
// would make frames beyond it are skipped. A thousand frames of a common screen, or one of the
// largest.
constexpr std::uint64_t kFrameCells = std::uint64_t{1} << 21;
// A resize to another size builds the grids anew (twice: the engine's terminal and the
// mirror), the costliest step there is; an input gets a few.
constexpr int kResizes = 4;

class Loop {
 public:
  Loop() {
    auto [sender, receiver] = host::make_command_channel(wakeup_);
    commands_.emplace(std::move(sender));
    launcher_.child->transcript = &transcript_;
    engine_.emplace(wakeup_, std::move(receiver), sink_, launcher_, clock_.clock());
  }

  bool stopped() const { return stopped_; }

  // Queues a line as the stdin reader would (its limits included), unless its cost rules it out.
  void send_line(std::string line) {
    if (!commands_ || stopped_) return;
    CommandMessage message = host::line_message(line);
    if (const auto* command = std::get_if<Command>(&message); command && !affordable(*command))
      return;
    const std::size_t weight = weight_of(message);
    CommandMessage copy = message;
    const bool sent = commands_->try_send(message);
    // The channel's bound: refused only when something waits and this would pass the bound.
    check(sent == (queued_weight_ == 0 || queued_weight_ + weight <= host::kCommandChannelBytes));
    if (!sent) return;
    queued_weight_ += weight;
    queued_commands_.push_back(std::move(copy));
  }

  void child_writes(std::string chunk) {
    if (!launcher_.output || stopped_) return;
    if (frame_cells_ + screen_cells() > kFrameCells) return;
    frame_cells_ += screen_cells();
    PtyMessage message{PtyMessage::Output{chunk}};
    const bool sent = launcher_.output->try_send(message);
    check(sent == (queued_output_bytes_ == 0 ||
                   queued_output_bytes_ + chunk.size() <= host::kOutputChannelBytes));
    if (!sent) return;
    queued_output_bytes_ += chunk.size();
    queued_output_.push_back(PtyMessage{PtyMessage::Output{std::move(chunk)}});
  }

  void child_message(PtyMessage message) {
    if (!launcher_.output || stopped_) return;
    PtyMessage copy = message;
    check(launcher_.output->try_send(message));
    queued_output_.push_back(std::move(copy));
  }

  host::testing::ChildScript& child() { return *launcher_.child; }
  // Cells of the screen as it stands, as the frames of queued output will hold them.
  std::uint64_t screen_cells() const {
    return mirror_ ? cells_of(mirror_->terminal.columns(), mirror_->terminal.screen_lines()) : 0;
  }
  void set_room(std::size_t room) { child().room = room_ = room; }
  void fail_next_launch(std::string text) {
    launcher_.failure = text;
    launch_failure_ = std::move(text);
  }
  void advance_clock(std::chrono::milliseconds by) { clock_.advance(by); }
  void close_input() {
    commands_.reset();
    input_closed_ = true;
  }

  void turn() {
    {
      std::lock_guard lock(wakeup_->mutex);
      if (!stopped_) {
        // The real loop sleeps unless the engine says there is work: queued work must say so.
        const bool work = !queued_commands_.empty() || !queued_output_.empty() || input_closed_;
        check(engine_->has_work_locked() == work);
      }
    }
    const std::size_t before = transcript_.size();
    std::vector<Expected> expected;
    const bool stop = expect_turn(expected);
    const auto next = engine_->turn();
    check((next == host::Engine::Next::Stop) == stop);
    compare(before, expected);
    if (!stopped_) check(engine_->pending_input_bytes() == pending_size_);
    // Input waits up to the bound, beyond it only as the one input taken while nothing waited.
    check(pending_size_ <= std::max(host::kPendingInputBytes, largest_alone_));
  }

 private:
  static std::size_t weight_of(const CommandMessage& message) {
    std::size_t weight = host::kCommandOverhead;
    if (const auto* failure = std::get_if<host::CommandFailure>(&message))
      return weight + failure->text.size();
    const Command& command = std::get<Command>(message);
    if (const auto* start = std::get_if<Command::Start>(&command.value)) {
      weight += start->cwd.size() + start->program.size();
      for (const auto& arg : start->args) weight += host::kCommandOverhead / 2 + arg.size();
    } else if (const auto* input = std::get_if<Command::Input>(&command.value)) {
      weight += input->data.size();
    } else if (const auto* paste = std::get_if<Command::Paste>(&command.value)) {
      weight += paste->text.size();
    }
    return weight;
  }

  // A start or resize to a screen of many cells is taken once an input, a few resizes in all,
  // and nothing that makes frames once the input's frames are all spent.
  bool affordable(const Command& command) {
    const bool frames = std::holds_alternative<Command::Start>(command.value) ||
                        std::holds_alternative<Command::Resize>(command.value) ||
                        std::holds_alternative<Command::Scroll>(command.value);
    if (frames && frame_cells_ >= kFrameCells) return false;
    std::uint64_t cells = 0;
    if (const auto* start = std::get_if<Command::Start>(&command.value)) {
      cells = cells_of(start->columns, start->lines);
    } else if (const auto* resize = std::get_if<Command::Resize>(&command.value)) {
      if (resizes_ == kResizes) return false;
      ++resizes_;
      cells = cells_of(resize->columns, resize->lines);
    }
    if (cells <= kCheapCells) return true;
    if (big_used_ || cells > kBigCells) return false;
    big_used_ = true;
    return true;
  }

  // ---- the oracle: one turn by the rules.

  void expect_error(std::vector<Expected>& out, std::string message) {
    out.push_back(plain("error " + std::move(message)));
  }

  void expect_frame(std::vector<Expected>& out) {
    host::Frame frame = host::build_frame(mirror_->terminal, features_);
    std::string line;
    host::Event event{host::Event::FrameEvent{&frame}};
    host::serialize_event(line, event);
    out.push_back({"frame", std::move(line), row_marks(mirror_->terminal),
                   modes_text(mirror_->terminal.input_modes())});
    frame_cells_ += cells_of(frame.columns, frame.lines);
  }

  static std::string_view prefix_of(bool reply) {
    return reply ? "terminal response failed: " : "terminal input failed: ";
  }

  // Writes as much of `bytes` as the child takes now; false when the write failed.
  bool write_now(std::vector<Expected>& out, bool reply, std::string_view& bytes) {
    while (!bytes.empty()) {
      if (child().write_error) {
        expect_error(out,
                     std::string(prefix_of(reply)) + pty::OsError{*child().write_error}.text());
        return false;
      }
      const std::size_t taken = std::min(bytes.size(), room_);
      if (taken == 0) break;
      room_ -= taken;
      out.push_back(plain("child " + std::string(bytes.substr(0, taken))));
      bytes.remove_prefix(taken);
    }
    return true;
  }

  void flush_pending(std::vector<Expected>& out) {
    while (!pending_.empty()) {
      auto& [reply, bytes] = pending_.front();
      std::string_view rest = bytes;
      const std::size_t before = rest.size();
      const bool ok = write_now(out, reply, rest);
      pending_size_ -= ok ? before - rest.size() : before;
      if (ok && !rest.empty()) {
        bytes = std::string(rest);
        return;
      }
      pending_.pop_front();
    }
  }

  // Bytes for the child are taken behind those that wait, refused whole when they would pass
  // the bound while anything waits.
  void submit(std::vector<Expected>& out, bool reply, std::string_view bytes) {
    if (!pending_.empty()) {
      if (pending_size_ + bytes.size() > host::kPendingInputBytes) {
        expect_error(out, std::string(prefix_of(reply)) + host::input_buffer_full(pending_size_));
        return;
      }
      flush_pending(out);
    }
    if (pending_.empty()) {
      if (!write_now(out, reply, bytes) || bytes.empty()) return;
      largest_alone_ = std::max(largest_alone_, bytes.size());
    }
    pending_.emplace_back(reply, std::string(bytes));
    pending_size_ += bytes.size();
  }

  // "ready", or "ready [names]" when the start had the features member: those on, in the
  // table's order.
  static std::string ready_of(const std::optional<host::Features>& features) {
    if (!features) return "ready";
    std::string out = "ready [";
    for (std::size_t f = 0; f < std::size(host::kFeatureNames); ++f) {
      if (features->has(static_cast<host::Feature>(f))) {
        out += host::kFeatureNames[f];
        out += ',';
      }
    }
    return out + "]";
  }

  void submit_input(std::vector<Expected>& out, std::string_view bytes) {
    if (!bytes.empty()) submit(out, false, bytes);
  }

  // A key without modifiers as xterm sends it; with modifiers the engine's encoder says.
  std::string key_bytes(const Command::Key& key) const {
    const vt::InputModes modes = mirror_->terminal.input_modes();
    if (key.modifiers != 0) return host::encode_key(key, modes);
    using host::KeyCode;
    const std::string csi = "\x1b[";
    const std::string cursor = modes.application_cursor ? "\x1bO" : csi;
    switch (key.code) {
      case KeyCode::Character:
        return utf8_of(key.character);
      case KeyCode::Enter:
        return modes.newline ? "\r\n" : "\r";
      case KeyCode::Tab:
        return "\t";
      case KeyCode::Backspace:
        return "\x7f";
      case KeyCode::Escape:
        return "\x1b";
      case KeyCode::ArrowUp:
        return cursor + 'A';
      case KeyCode::ArrowDown:
        return cursor + 'B';
      case KeyCode::ArrowRight:
        return cursor + 'C';
      case KeyCode::ArrowLeft:
        return cursor + 'D';
      case KeyCode::Home:
        return cursor + 'H';
      case KeyCode::End:
        return cursor + 'F';
      case KeyCode::PageUp:
        return csi + "5~";
      case KeyCode::PageDown:
        return csi + "6~";
      case KeyCode::Insert:
        return csi + "2~";
      case KeyCode::Delete:
        return csi + "3~";
      default: {
        // F1 to F4 as SS3 P to S, the others with the numbers of the VT220's keyboard.
        static constexpr int kNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
        const int f = static_cast<int>(key.code) - static_cast<int>(KeyCode::F1);
        check(f >= 0 && f < host::kFunctionKeys);
        if (f < 4) return std::string("\x1bO") + static_cast<char>('P' + f);
        return csi + std::to_string(kNumbers[f - 4]) + "~";
      }
    }
  }

  static std::string utf8_of(char32_t c) {
    char buf[4];
    return std::string(buf, host::write_utf8(buf, c));
  }

  // A paste as the child must get it: under bracketed paste without any ESC and between the
  // bracket's marks; CR LF and LF as CR.
  std::string paste_bytes(std::string_view text) const {
    const bool bracketed = mirror_->terminal.input_modes().bracketed_paste;
    constexpr std::string_view kOpen = "\x1b[200~";
    constexpr std::string_view kClose = "\x1b[201~";
    // One pass into a buffer sized up front: pastes run to hundreds of kilobytes.
    std::string out(text.size() + kOpen.size() + kClose.size(), '\0');
    char* w = out.data();
    if (bracketed) w = std::ranges::copy(kOpen, w).out;
    bool after_cr = false;  // the last byte kept was a CR of the text
    for (const char c : text) {
      if (bracketed && c == '\x1b') continue;
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      *w++ = c == '\n' ? '\r' : c;
    }
    if (bracketed) w = std::ranges::copy(kClose, w).out;
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
  }

  // A mouse event as xterm reports it under the program's tracking and encoding. Without
  // tracking only a wheel on the alternate screen under alternate scroll writes: three cursor
  // keys.
  std::string mouse_bytes(const Command::Mouse& mouse) const {
    using host::MouseAction;
    using host::MouseButton;
    using Tracking = vt::MouseTracking;
    const vt::Terminal& t = mirror_->terminal;
    const vt::InputModes modes = t.input_modes();
    const Tracking tracking = modes.mouse_tracking;
    if (tracking == Tracking::None) {
      if (mouse.action != MouseAction::Wheel || !modes.alternate_scroll || !t.alt_screen())
        return "";
      std::string key = modes.application_cursor ? "\x1bO" : "\x1b[";
      key += mouse.button == MouseButton::WheelUp ? 'A' : 'B';
      return key + key + key;
    }
    const bool reported = mouse.action == MouseAction::Press ||
                          (tracking != Tracking::X10 && mouse.action != MouseAction::Move) ||
                          tracking == Tracking::Any ||
                          (tracking == Tracking::Button && mouse.button != MouseButton::None);
    if (!reported || t.columns() == 0 || t.screen_lines() == 0) return "";
    const bool sgr = modes.mouse_encoding == vt::MouseEncoding::Sgr;
    std::uint64_t b = mouse.button == MouseButton::WheelUp     ? 64
                      : mouse.button == MouseButton::WheelDown ? 65
                                                               : static_cast<int>(mouse.button);
    if (mouse.action == MouseAction::Release && !sgr) b = 3;
    if (mouse.action == MouseAction::Move) b += 32;
    if (tracking != Tracking::X10) {
      if (mouse.modifiers & host::modifier::kShift) b += 4;
      if (mouse.modifiers & (host::modifier::kAlt | host::modifier::kMeta)) b += 8;
      if (mouse.modifiers & host::modifier::kCtrl) b += 16;
    }
    const std::uint64_t x = std::min<std::uint64_t>(mouse.column, t.columns() - 1) + 1;
    const std::uint64_t y = std::min<std::uint64_t>(mouse.row, t.screen_lines() - 1) + 1;
    const std::string numbers = ";" + std::to_string(x) + ";" + std::to_string(y);
    switch (modes.mouse_encoding) {
      case vt::MouseEncoding::Sgr:
        return "\x1b[<" + std::to_string(b) + numbers +
               (mouse.action == MouseAction::Release ? "m" : "M");
      case vt::MouseEncoding::Urxvt:
        return "\x1b[" + std::to_string(32 + b) + numbers + "M";
      case vt::MouseEncoding::Utf8:
        if (32 + x > 2047 || 32 + y > 2047) return "";
        return "\x1b[M" + utf8_of(static_cast<char32_t>(32 + b)) +
               utf8_of(static_cast<char32_t>(32 + x)) + utf8_of(static_cast<char32_t>(32 + y));
      default:
        if (32 + x > 255 || 32 + y > 255) return "";
        return std::string("\x1b[M") + static_cast<char>(32 + b) + static_cast<char>(32 + x) +
               static_cast<char>(32 + y);
    }
  }

  // Returns true for a turn that ends the loop.
  bool expect_turn(std::vector<Expected>& out) {
    if (stopped_) return true;
    if (running_) flush_pending(out);
    if (queued_commands_.empty() && input_closed_) return stop();
    std::deque<CommandMessage> commands;
    commands.swap(queued_commands_);
    queued_weight_ = 0;
    for (CommandMessage& message : commands) {
      if (auto* failure = std::get_if<host::CommandFailure>(&message)) {
        expect_error(out, "invalid terminal command: " + failure->text);
        continue;
      }
      Command& command = std::get<Command>(message);
      if (auto* start = std::get_if<Command::Start>(&command.value)) {
        if (running_) {
          expect_error(out, "terminal is already running");
        } else if (launch_failure_) {
          expect_error(out, *std::exchange(launch_failure_, std::nullopt));
        } else {
          running_ = true;
          features_ = start->features.value_or(host::Features{});
          mirror_.emplace(static_cast<std::size_t>(start->columns),
                          static_cast<std::size_t>(start->lines), features_);
          out.push_back(plain(ready_of(start->features)));
        }
      } else if (auto* input = std::get_if<Command::Input>(&command.value)) {
        auto bytes = host::base64_decode(input->data);
        if (bytes && running_ && !bytes->empty()) submit(out, false, *bytes);
      } else if (auto* resize = std::get_if<Command::Resize>(&command.value)) {
        if (!running_) continue;
        if (child().resize_error)
          expect_error(out, "terminal resize failed: " + *child().resize_error);
        mirror_->terminal.resize(static_cast<std::size_t>(resize->columns),
                                 static_cast<std::size_t>(resize->lines));
        expect_frame(out);
      } else if (auto* scroll = std::get_if<Command::Scroll>(&command.value)) {
        if (!mirror_) continue;
        vt::Terminal& t = mirror_->terminal;
        const std::size_t before = t.display_offset();
        if (scroll->to_bottom) {
          // Nothing at all when the offset already shows 0 (a screen of 0 lines shows 0 and
          // keeps the offset it had for when it comes back).
          if (before != 0) t.scroll_to_bottom();
        } else if (scroll->delta != 0 && !t.alt_screen()) {
          t.scroll_lines(scroll->delta);
        }
        if (t.display_offset() != before) expect_frame(out);
      } else if (std::holds_alternative<Command::Shutdown>(command.value)) {
        return stop();  // what follows it is never handled
      } else if (auto* key = std::get_if<Command::Key>(&command.value)) {
        if (running_) submit_input(out, key_bytes(*key));
      } else if (auto* paste = std::get_if<Command::Paste>(&command.value)) {
        if (running_) submit_input(out, paste_bytes(paste->text));
      } else if (auto* mouse = std::get_if<Command::Mouse>(&command.value)) {
        if (running_) submit_input(out, mouse_bytes(*mouse));
      } else if (auto* focus = std::get_if<Command::Focus>(&command.value)) {
        // Reported only when the program asked for it.
        if (running_ && mirror_->terminal.input_modes().focus_events)
          submit_input(out, focus->focused ? "\x1b[I" : "\x1b[O");
      } else {
        // A command this oracle has no rule for: it cannot tell what the turn must write.
        check(false);
      }
    }
    if (running_) {
      std::deque<PtyMessage> output;
      output.swap(queued_output_);
      queued_output_bytes_ = 0;
      // Coalescing: the chunks of a turn share one frame, after the last of them (and after
      // anything else the turn's output brought).
      const bool coalesce = features_.has(host::Feature::Coalesce);
      bool frame_due = false;
      for (PtyMessage& message : output) {
        if (auto* chunk = std::get_if<PtyMessage::Output>(&message.value)) {
          if (exit_code_) output_after_exit_ += chunk->bytes.size();
          out.push_back(plain("output " + chunk->bytes));
          mirror_->processor.advance(mirror_->terminal, chunk->bytes);
          std::vector<std::string> replies;
          replies.swap(mirror_->listener.replies);
          for (const std::string& reply : replies) submit(out, true, reply);
          // The events the chunk raised: after its replies, before its frame.
          for (std::string& notice : mirror_->listener.notices)
            out.push_back(plain(std::move(notice)));
          mirror_->listener.notices.clear();
          if (coalesce) {
            frame_due = true;
          } else {
            expect_frame(out);
          }
        } else if (auto* failed = std::get_if<PtyMessage::Failed>(&message.value)) {
          expect_error(out, failed->text);
          pty_finished_ = true;
        } else {
          pty_finished_ = true;
        }
      }
      if (frame_due) expect_frame(out);
      return expect_exit_check(out);
    }
    return false;
  }

  bool expect_exit_check(std::vector<Expected>& out) {
    if (!exit_code_) {
      const host::ExitCheck check_result = child().next_check;
      if (const auto* failed = std::get_if<host::CheckFailed>(&check_result)) {
        expect_error(out, "terminal exit check failed: " + failed->text);
        return false;
      }
      if (std::holds_alternative<host::StillRunning>(check_result)) return false;
      exit_code_ = std::get<host::Exited>(check_result).code;
      exit_seen_ = clock_.now();
    }
    // The exit event waits for output on its way, up to the grace when none is known to be,
    // and never for more than kExitOutputBytes of output after the child ended.
    if (!pty_finished_ && output_after_exit_ <= host::kExitOutputBytes &&
        (child().output_in_flight || clock_.now() < exit_seen_ + host::kExitGrace))
      return false;
    out.push_back(plain("exit " + std::to_string(*exit_code_)));
    return stop();
  }

  bool stop() {
    stopped_ = true;
    pending_.clear();
    pending_size_ = 0;
    queued_commands_.clear();
    queued_output_.clear();
    return true;
  }

  // What the turn wrote, read back line by line, against what it had to write.
  LOOP_FUZZ_NO_COVERAGE void compare(std::size_t before, const std::vector<Expected>& expected) {
    check(transcript_.size() - before == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Entry& entry = transcript_[before + i];
      const Expected& want = expected[i];
      if (entry.kind == Entry::Kind::ToChild) {
        check(want.what == "child " + entry.text);
        continue;
      }
      const Value event = parse_line(entry.text);
      check(!event.keys.empty());
      const std::string& type = member(event, 0, "type").text;
      if (type == "ready") {
        std::string ready = "ready";
        if (event.keys.size() == 2) {
          ready += " [";
          for (const Value& name : member(event, 1, "features").items) {
            check(name.kind == json::Token::String);
            ready += name.text + ",";
          }
          ready += "]";
        } else {
          check(event.keys.size() == 1);
        }
        check(want.what == ready);
      } else if (type == "output") {
        check(event.keys.size() == 2);
        auto bytes = host::base64_decode(member(event, 1, "data").text);
        check(bytes.has_value() && want.what == "output " + *bytes);
      } else if (type == "frame") {
        check(event.keys.size() == 2 && want.what == "frame");
        // One start per input: every frame carries the features it asked for.
        check_frame(member(event, 1, "frame"), want.marks, features_, want.modes);
        check(entry.text == want.frame_line);
      } else if (type == "exit") {
        check(event.keys.size() == 2);
        const Value& code = member(event, 1, "code");
        check(code.kind == json::Token::Integer);
        const std::int64_t value = code.integer.negative
                                       ? -static_cast<std::int64_t>(code.integer.magnitude)
                                       : static_cast<std::int64_t>(code.integer.magnitude);
        check(want.what == "exit " + std::to_string(value));
      } else if (type == "title" || type == "cwd") {
        check(event.keys.size() == 2);
        check(want.what == type + " " + member(event, 1, type == "title" ? "title" : "uri").text);
      } else if (type == "bell") {
        check(event.keys.size() == 1 && want.what == "bell");
      } else if (type == "clipboard") {
        check(event.keys.size() == 2);
        auto bytes = host::base64_decode(member(event, 1, "data").text);
        check(bytes.has_value() && want.what == "clipboard " + *bytes);
      } else {
        check(type == "error" && event.keys.size() == 2);
        const std::string& message = member(event, 1, "message").text;
        check(want.what == "error " + message);
        // Failure texts quote at most a short prefix of what they complain about.
        check(message.size() <= 512);
      }
    }
  }

  struct Mirror {
    Mirror(std::size_t columns, std::size_t lines, host::Features features)
        : listener(features), terminal(columns, lines, &listener) {}
    ReplyList listener;
    vt::Terminal terminal;
    vt::Processor processor;
  };

  std::vector<Entry> transcript_;
  LineSink sink_{transcript_};
  std::shared_ptr<host::Wakeup> wakeup_ = std::make_shared<host::Wakeup>();
  std::optional<host::CommandSender> commands_;
  host::testing::ScriptedLauncher launcher_;
  host::testing::ManualClock clock_;
  std::optional<host::Engine> engine_;

  // The oracle's state.
  std::deque<CommandMessage> queued_commands_;
  std::size_t queued_weight_ = 0;
  std::deque<PtyMessage> queued_output_;
  std::size_t queued_output_bytes_ = 0;
  bool input_closed_ = false;
  bool running_ = false;
  bool stopped_ = false;
  host::Features features_;  // what the start that succeeded switched on
  std::optional<Mirror> mirror_;
  std::deque<std::pair<bool, std::string>> pending_;  // (is a reply, bytes not yet written)
  std::size_t pending_size_ = 0;
  std::size_t largest_alone_ = 0;
  std::size_t room_ = SIZE_MAX;
  bool pty_finished_ = false;
  std::optional<std::int32_t> exit_code_;
  std::chrono::steady_clock::time_point exit_seen_;
  std::size_t output_after_exit_ = 0;
  bool big_used_ = false;
  std::uint64_t frame_cells_ = 0;
  int resizes_ = 0;
  std::optional<std::string> launch_failure_;
};

// ---------------------------------------------------------------------------------------------
// The steps.

void run_step(Loop& loop, Script& s) {
  const std::uint8_t op = s.byte();
  switch (op % 16) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
      loop.send_line(make_line(s));
      break;
    case 5:
    case 6:
    case 7:
      loop.child_writes(make_chunk(s));
      break;
    case 8:
    case 9:
    case 10:
      loop.turn();
      break;
    case 11: {  // the child stops taking input, takes a little, or takes all again
      const std::uint8_t b = s.byte();
      loop.set_room(b < 64 ? 0 : b < 192 ? b : SIZE_MAX);
      break;
    }
    case 12: {  // the clock moves on
      loop.advance_clock(std::chrono::milliseconds(s.byte()));
      break;
    }
    case 13: {  // the child ends, with or without output still on its way
      const std::uint8_t b = s.byte();
      loop.child().next_check = host::Exited{static_cast<std::int32_t>(b) - 1};
      loop.child().output_in_flight = (b & 3) == 0;
      if (b & 4) loop.child_message(PtyMessage{PtyMessage::Eof{}});
      break;
    }
    case 14: {  // failures: of the next launch, of writes, of resizes, of reads and checks
      const std::uint8_t b = s.byte();
      switch (b % 8) {
        case 0:
          loop.fail_next_launch("Unable to spawn sh because it does not exist");
          break;
        case 1:
          loop.child().write_error = 5;  // EIO
          break;
        case 2:
          loop.child().write_error.reset();
          break;
        case 3:
          loop.child().resize_error = "failed to ioctl(TIOCSWINSZ): boom";
          break;
        case 4:
          loop.child().resize_error.reset();
          break;
        case 5:
          loop.child_message(
              PtyMessage{PtyMessage::Failed{"terminal read failed: Input/output error"}});
          break;
        case 6:
          loop.child().next_check = host::CheckFailed{"No child processes (os error 10)"};
          break;
        default:
          loop.child().next_check = host::StillRunning{};
          break;
      }
      break;
    }
    default: {  // the host goes away, now and then; else the child sets modes and raises events
      const std::uint8_t b = s.byte();
      if (b < 16) loop.close_input();
      if (b >= 128) loop.child_writes(make_feature_chunk(s));
      break;
    }
  }
}

constexpr int kMaxSteps = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script(data, size);
  Loop loop;
  for (int steps = 0; !script.done() && steps < kMaxSteps && !loop.stopped(); ++steps)
    run_step(loop, script);
  // The host goes away: the loop ends at once, and nothing comes after its end.
  if (!loop.stopped()) loop.close_input();
  loop.turn();
  loop.turn();
  check(loop.stopped());
  return 0;
}
