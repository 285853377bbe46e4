// Command decoding: accepted lines in both forms, and every failure with its exact text and
// the column at which it is detected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/command.hpp"

namespace host {
namespace {

// These helpers build the expected Command values that decoded lines are compared against with ==.
Command start(std::string cwd, std::string program, std::vector<std::string> args,
              std::uint64_t columns, std::uint64_t lines) {
  return Command{
      Command::Start{std::move(cwd), std::move(program), std::move(args), columns, lines}};
}
Command input(std::string data) { return Command{Command::Input{std::move(data)}}; }
Command resize(std::uint64_t columns, std::uint64_t lines) {
  return Command{Command::Resize{columns, lines}};
}
Command scroll(std::int32_t delta, bool to_bottom) {
  return Command{Command::Scroll{delta, to_bottom}};
}
Command shutdown() { return Command{Command::Shutdown{}}; }

// A line paired with the exact Command it must decode to.
struct Accepted {
  std::string line;
  Command command;
};

// The object form may put "type" anywhere, ignores unknown or repeated unknown members, and
// defaults absent scroll members to 0 and false and absent args to empty. The array form is
// positional, and scroll's trailing elements may be left off. "-0" is accepted as the u64 value 0,
// and input data is kept as the text given.
TEST(DecodeCommand, AcceptsBothFormsWithDefaultsAndIgnoredMembers) {
  const Accepted cases[] = {
      {R"({"type":"resize","columns":80,"lines":24})", resize(80, 24)},
      // Free order, "type" last, and an ignored member holding nested arrays and objects.
      {R"({"lines":24,"extra":[1,{"a":[null,{}],"b":"x"}],"columns":80,"type":"resize"})",
       resize(80, 24)},
      {R"(["resize",80,24])", resize(80, 24)},
      {R"( ["resize" , 80 ,	24 ] )", resize(80, 24)},
      {R"({"type":"scroll"})", scroll(0, false)},
      {R"({"type":"scroll","delta":-3})", scroll(-3, false)},
      {R"({"to_bottom":true,"type":"scroll"})", scroll(0, true)},
      {R"({"type":"scroll","delta":-2147483648,"to_bottom":false})", scroll(-2147483648, false)},
      {R"({"type":"scroll","delta":2147483647})", scroll(2147483647, false)},
      {R"(["scroll"])", scroll(0, false)},
      {R"(["scroll",-3])", scroll(-3, false)},
      {R"(["scroll",5,true])", scroll(5, true)},
      {R"({"type":"shutdown"})", shutdown()},
      {R"({"type":"shutdown","columns":"not a number","x":1,"x":[2],"data":null})", shutdown()},
      {R"(["shutdown"])", shutdown()},
      {R"({"type":"start","cwd":"/tmp","program":"sh","columns":80,"lines":24})",
       start("/tmp", "sh", {}, 80, 24)},
      {R"({"type":"start","cwd":"/","program":"sh","args":["-c","echo \"hi\"\\\n\u00e9\ud83d\ude00"],"columns":1,"lines":2})",
       start("/", "sh", {"-c", "echo \"hi\"\\\n\xc3\xa9\xf0\x9f\x98\x80"}, 1, 2)},
      {R"(["start","/w","bash",["-l"],132,43])", start("/w", "bash", {"-l"}, 132, 43)},
      {R"({"type":"input","data":""})", input("")},
      {R"({"type":"input","data":"aGk="})", input("aGk=")},
      {R"(["input","AA=="])", input("AA==")},
      // Variant names compare after unescaping.
      {R"({"type":"r\u0065size","columns":0,"lines":0})", resize(0, 0)},
      {R"({"type":"resize","columns":18446744073709551615,"lines":-0})",
       resize(18446744073709551615u, 0)},
      // Members that are not converted may hold any valid JSON, even numbers no double holds.
      {R"({"type":"shutdown","big":1e999,"small":-1e-999,"huge":123456789012345678901234567890})",
       shutdown()},
      {"\t\r\n {\"type\":\"shutdown\"} \r\n\t", shutdown()},
  };
  for (const auto& c : cases) {
    auto decoded = decode_command(c.line);
    // ASSERT stops at the first line that fails and prints the decoder's error text beside it.
    ASSERT_TRUE(decoded.has_value()) << c.line << " -> " << decoded.error();
    EXPECT_EQ(*decoded, c.command) << c.line;
  }
}

// Example: {"columns":1,"lines":2} is 23 bytes long, so kAtEnd means column 23.
constexpr int kAtEnd = -1;  // the column is the length of the line: detected at its closing bracket

struct Rejected {
  std::string line;
  std::string text;  // without the position
  int column;
};

// The column counts bytes from 1 and names the last byte read when the failure is found. In
// {"type":5} that is the 5 at column 9. An empty line reports column 0.
void expect_failures(const std::vector<Rejected>& cases) {
  for (const auto& c : cases) {
    auto decoded = decode_command(c.line);
    ASSERT_FALSE(decoded.has_value()) << c.line;
    const std::size_t column =
        c.column == kAtEnd ? c.line.size() : static_cast<std::size_t>(c.column);
    EXPECT_EQ(decoded.error(), c.text + " at line 1 column " + std::to_string(column)) << c.line;
  }
}

// The suffix of every unknown-variant message. It lists the five accepted names in a fixed order.
constexpr const char* kVariants =
    ", expected one of `start`, `input`, `resize`, `scroll`, `shutdown`";

// A bad type value is reported at its last byte, before any later member is read. For
// {"type":{"a":1},"x":1} that is the map's closing brace at column 15. A second "type" key fails
// at the key's closing quote (column 23), before its value is looked at. Names are case-sensitive,
// so "Start" and the event name "ready" are both unknown. A missing type can only be known once
// the object or array closes.
TEST(DecodeCommand, VariantFailuresAreDetectedWhereTheTypeIsRead) {
  expect_failures({
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier", 9},
      {R"({"type":{"a":1},"x":1})", "invalid type: map, expected variant identifier", 15},
      {R"({"type":[],"x":1})", "invalid type: sequence, expected variant identifier", 10},
      {R"({"type":null})", "invalid type: null, expected variant identifier", 12},
      {R"({"type":"stop"})", std::string("unknown variant `stop`") + kVariants, 14},
      {R"({"type":"Start","cwd":"/"})", std::string("unknown variant `Start`") + kVariants, 15},
      {R"({"type":"ready"})", std::string("unknown variant `ready`") + kVariants, 15},
      {R"({"columns":1,"type":""})", std::string("unknown variant ``") + kVariants, 22},
      {R"(["stop",1])", std::string("unknown variant `stop`") + kVariants, 7},
      {R"([5])", "invalid type: integer `5`, expected variant identifier", 2},
      {R"({"type":"resize","type":"x"})", "duplicate field `type`", 23},
      {R"({"type":"resize","type":5})", "duplicate field `type`", 23},
      {R"({})", "missing field `type`", 2},
      {R"({"columns":1,"lines":2})", "missing field `type`", kAtEnd},
      {R"([])", "missing field `type`", 2},
      {R"( [ ] )", "missing field `type`", 4},
  });
}

// A top-level value that is not an object or array is reported at its last byte, after any leading
// blanks. In "  false " that is column 7, and the trailing blank is never reached. A blank line
// runs out at its length.
TEST(DecodeCommand, LinesThatAreNotObjectsOrArrays) {
  expect_failures({
      {"true", "invalid type: boolean `true`, expected internally tagged enum Command", 4},
      {"  false ", "invalid type: boolean `false`, expected internally tagged enum Command", 7},
      {"null", "invalid type: null, expected internally tagged enum Command", 4},
      {"12", "invalid type: integer `12`, expected internally tagged enum Command", 2},
      {"-7", "invalid type: integer `-7`, expected internally tagged enum Command", 2},
      {"1.5", "invalid type: floating point `1.5`, expected internally tagged enum Command", 3},
      {R"("start")", "invalid type: string \"start\", expected internally tagged enum Command", 7},
      {"", "EOF while parsing a value", 0},
      {"   ", "EOF while parsing a value", 3},
  });
}

// These conversions are judged once the whole object has been read, which is why every column here
// is the line's length. Floats are quoted in a normalized form rather than as written: 1e5 becomes
// 100000.0 and -12.5e20 becomes -1.25e21. 2^64 no longer fits a u64, so it is read as a float.
// Integers are never taken as booleans. A number too large for a double, used as the type, fails
// at its own last digit (column 13). Ignored members may hold such numbers, as the accepting test
// shows.
TEST(DecodeCommand, MemberFailuresAreDetectedWhenTheObjectCloses) {
  expect_failures({
      {R"({"type":"resize","columns":80})", "missing field `lines`", 30},
      {R"({"type":"resize","lines":80})", "missing field `columns`", kAtEnd},
      {R"({"type":"start","program":"sh","columns":1,"lines":1})", "missing field `cwd`", kAtEnd},
      {R"({"type":"start","cwd":"/","columns":1,"lines":1})", "missing field `program`", kAtEnd},
      {R"({"type":"start","cwd":"/","program":"sh","lines":1})", "missing field `columns`", kAtEnd},
      {R"({"type":"input"})", "missing field `data`", 16},
      {R"({"type":"input","data":null})", "invalid type: null, expected a string", kAtEnd},
      {R"({"type":"resize","columns":80,"lines":24,"lines":25})", "duplicate field `lines`",
       kAtEnd},
      {R"({"type":"start","cwd":"/","cwd":"/","program":"sh","columns":1,"lines":1})",
       "duplicate field `cwd`", kAtEnd},
      {R"({"type":"scroll","to_bottom":true,"to_bottom":true})", "duplicate field `to_bottom`",
       kAtEnd},
      // Members are converted in the order given, so the first problem in the line wins.
      {R"({"type":"resize","lines":true,"lines":5,"columns":1})",
       "invalid type: boolean `true`, expected u64", kAtEnd},
      {R"({"lines":5,"type":"resize","lines":true,"columns":1})", "duplicate field `lines`",
       kAtEnd},
      {R"({"type":"resize","columns":80.0,"lines":24})",
       "invalid type: floating point `80.0`, expected u64", kAtEnd},
      {R"({"type":"resize","columns":1e5,"lines":24})",
       "invalid type: floating point `100000.0`, expected u64", kAtEnd},
      {R"({"type":"resize","columns":-1,"lines":24})", "invalid value: integer `-1`, expected u64",
       kAtEnd},
      {R"({"type":"resize","columns":-9223372036854775808,"lines":1})",
       "invalid value: integer `-9223372036854775808`, expected u64", kAtEnd},
      {R"({"type":"resize","columns":18446744073709551616,"lines":1})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64", kAtEnd},
      {R"({"type":"resize","columns":true,"lines":24})",
       "invalid type: boolean `true`, expected u64", kAtEnd},
      {R"({"type":"resize","columns":null,"lines":24})", "invalid type: null, expected u64",
       kAtEnd},
      {R"({"type":"resize","columns":"80","lines":24})",
       "invalid type: string \"80\", expected u64", kAtEnd},
      {R"({"type":"resize","columns":"a\"b\\c\n","lines":24})",
       R"(invalid type: string "a\"b\\c\n", expected u64)", kAtEnd},
      {R"({"type":"resize","columns":[80],"lines":24})", "invalid type: sequence, expected u64",
       kAtEnd},
      {R"({"type":"resize","columns":{},"lines":24})", "invalid type: map, expected u64", kAtEnd},
      {R"({"type":"scroll","delta":2147483648})",
       "invalid value: integer `2147483648`, expected i32", kAtEnd},
      {R"({"type":"scroll","delta":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32", kAtEnd},
      {R"({"type":"scroll","delta":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i32", kAtEnd},
      {R"({"type":"scroll","delta":true})", "invalid type: boolean `true`, expected i32", kAtEnd},
      {R"({"type":"scroll","delta":1.5})", "invalid type: floating point `1.5`, expected i32",
       kAtEnd},
      {R"({"type":"scroll","delta":-0.0})", "invalid type: floating point `-0.0`, expected i32",
       kAtEnd},
      {R"({"type":"scroll","delta":1E-7})", "invalid type: floating point `1e-7`, expected i32",
       kAtEnd},
      {R"({"type":"scroll","delta":0.00025})",
       "invalid type: floating point `0.00025`, expected i32", kAtEnd},
      {R"({"type":"scroll","delta":1e16})", "invalid type: floating point `1e16`, expected i32",
       kAtEnd},
      {R"({"type":"scroll","delta":-12.5e20})",
       "invalid type: floating point `-1.25e21`, expected i32", kAtEnd},
      {R"({"type":"scroll","delta":null})", "invalid type: null, expected i32", kAtEnd},
      {R"({"type":"scroll","to_bottom":1})", "invalid type: integer `1`, expected a boolean",
       kAtEnd},
      {R"({"type":"scroll","to_bottom":"true"})",
       "invalid type: string \"true\", expected a boolean", kAtEnd},
      {R"({"type":"start","cwd":"/","program":7,"columns":1,"lines":1})",
       "invalid type: integer `7`, expected a string", kAtEnd},
      {R"({"type":"start","cwd":"/","program":"sh","args":null,"columns":1,"lines":1})",
       "invalid type: null, expected a sequence", kAtEnd},
      {R"({"type":"start","cwd":"/","program":"sh","args":"-l","columns":1,"lines":1})",
       "invalid type: string \"-l\", expected a sequence", kAtEnd},
      {R"({"type":"start","cwd":"/","program":"sh","args":["a",5],"columns":1,"lines":1})",
       "invalid type: integer `5`, expected a string", kAtEnd},
      {R"({"type":"start","cwd":"/","program":"sh","args":[["a"]],"columns":1,"lines":1})",
       "invalid type: sequence, expected a string", kAtEnd},
      // A number no double can hold cannot be named, only refused.
      {R"({"type":"resize","columns":1e999,"lines":1})", "number out of range", kAtEnd},
      {R"({"type":"scroll","delta":-1e400})", "number out of range", kAtEnd},
      {R"({"type":1e999,"columns":1})", "number out of range", 13},
      {"1e999", "number out of range", 5},
  });
}

// kQuotedPrefixBytes is 64 here: a 64-byte value is quoted whole, and a 65-byte one is cut to 64
// bytes and followed by its full length. In "wide" the two-byte é straddles byte 64, so the cut
// backs off to 63 bytes. The total is 63 + 2 + 3 = 68 bytes.
TEST(DecodeCommand, LongOffendingValuesAreQuotedInPart) {
  const std::string exactly(kQuotedPrefixBytes, 'a');
  const std::string longer = exactly + "b";
  // 63 ASCII bytes, then "é" (2 bytes) across the cut and "€" (3 bytes): no character is split.
  const std::string wide = std::string(63, 'a') + "\xc3\xa9\xe2\x82\xac";
  const std::string huge(1 << 20, 'x');
  // columns comes after lines, so the string value is the only offending member and the column is
  // the line's end.
  const std::string resize_with = R"({"type":"resize","lines":1,"columns":")";
  expect_failures({
      {resize_with + exactly + "\"}", "invalid type: string \"" + exactly + "\", expected u64",
       kAtEnd},
      {resize_with + longer + "\"}",
       "invalid type: string \"" + exactly + "\"... (65 bytes), expected u64", kAtEnd},
      {resize_with + wide + "\"}",
       "invalid type: string \"" + wide.substr(0, 63) + "\"... (68 bytes), expected u64", kAtEnd},
      {resize_with + huge + "\"}",
       "invalid type: string \"" + huge.substr(0, 64) + "\"... (1048576 bytes), expected u64",
       kAtEnd},
      {R"({"type":")" + huge + "\"}",
       "unknown variant `" + huge.substr(0, 64) + "`... (1048576 bytes)" + kVariants,
       static_cast<int>(huge.size()) + 10},
  });
}

// The counts exclude the variant name. Too few elements produce "expected struct variant … with K
// elements", and too many produce "expected K elements in sequence". ["resize",true] reports the
// boolean rather than the short length. In ["resize",1,2,null] the extra null is never converted,
// so the length is reported.
TEST(DecodeCommand, ArrayFormLengths) {
  expect_failures({
      {R"(["resize",80])",
       "invalid length 1, expected struct variant Command::Resize with 2 elements", 13},
      {R"(["resize"])", "invalid length 0, expected struct variant Command::Resize with 2 elements",
       10},
      {R"(["resize",80,24,1])", "invalid length 3, expected 2 elements in sequence", 18},
      {R"(["start","/"])",
       "invalid length 1, expected struct variant Command::Start with 5 elements", kAtEnd},
      {R"(["start","/","sh",[],80])",
       "invalid length 4, expected struct variant Command::Start with 5 elements", kAtEnd},
      {R"(["start","/","sh",[],80,24,0])", "invalid length 6, expected 5 elements in sequence",
       kAtEnd},
      {R"(["input"])", "invalid length 0, expected struct variant Command::Input with 1 element",
       9},
      {R"(["input","a","b"])", "invalid length 2, expected 1 element in sequence", kAtEnd},
      {R"(["scroll",1,true,3])", "invalid length 3, expected 2 elements in sequence", kAtEnd},
      {R"(["shutdown",1])", "invalid length 1, expected 0 elements in sequence", kAtEnd},
      // Elements are converted before the length is judged.
      {R"(["resize",true])", "invalid type: boolean `true`, expected u64", kAtEnd},
      {R"(["resize",1,2,null])", "invalid length 3, expected 2 elements in sequence", kAtEnd},
  });
}

TEST(DecodeCommand, SyntaxFailuresCountTheOffendingByte) {
  // One object plus 127 arrays makes 128 levels of nesting, which is accepted. One more array
  // crosses the limit, and the error is reported at that 128th '['.
  const std::string deep_ok = std::string(R"({"type":"shutdown","x":)") + std::string(127, '[') +
                              std::string(127, ']') + "}";
  ASSERT_TRUE(decode_command(deep_ok).has_value());
  const std::string prefix = R"({"type":"shutdown","x":)";
  expect_failures({
      {R"({"type":"shutdown"} x)", "trailing characters", 21},
      {R"({"type":"shutdown"}{"type":"shutdown"})", "trailing characters", 20},
      // A syntax error anywhere in the line wins over a failure of the type or of a member.
      {R"({"type":"resize","columns":80} x)", "trailing characters", 32},
      {R"({"type":5,"columns":})", "expected value", 21},
      {R"({"type":"stop", garbage)", "key must be a string", 17},
      {R"([1 true])", "expected `,` or `]`", 4},
      {R"({"type":"resize","type":"x",})", "trailing comma", 29},
      {R"({"type":"resize",})", "trailing comma", 18},
      {R"(["resize",80,24,])", "trailing comma", 17},
      {R"({"type" "resize"})", "expected `:`", 9},
      {R"({type:"resize"})", "key must be a string", 2},
      {R"({"type":"shutdown",5:1})", "key must be a string", 20},
      {R"({"type":"resize" "columns":1})", "expected `,` or `}`", 18},
      {R"(["resize" 80])", "expected `,` or `]`", 11},
      {R"({"type":"resize","columns":80,"lines":24)", "EOF while parsing an object", kAtEnd},
      {R"(["resize",80)", "EOF while parsing a list", kAtEnd},
      {R"({"type":"resize","columns":)", "EOF while parsing a value", kAtEnd},
      {R"({"type":"resi)", "EOF while parsing a string", kAtEnd},
      {R"({"type":"in\put"})", "invalid escape", 13},
      {R"({"type":"shutdown","x":"\u12G4"})", "invalid escape", 29},
      {"{\"type\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string",
       11},
      {R"({"type":"shutdown","x":"\ud800"})", "lone leading surrogate in hex escape", 31},
      {R"({"type":"shutdown","x":"\udc00"})", "lone trailing surrogate in hex escape", 30},
      {R"({"type":"shutdown","x":01})", "invalid number", 25},
      {R"({"type":"shutdown","x":-})", "invalid number", 25},
      {R"({"type":"shutdown","x":1.})", "invalid number", 26},
      {R"({"type":"shutdown","x":1e+})", "invalid number", 27},
      {R"({"type":"shutdown","x":+1})", "expected value", 24},
      {R"({"type":"shutdown","x":tru})", "expected ident", 27},
      {R"({"type":"shutdown","x":nul)", "EOF while parsing a value", kAtEnd},
      {R"({"type":"shutdown","x":'a'})", "expected value", 24},
      {prefix + std::string(128, '[') + std::string(128, ']') + "}", "recursion limit exceeded",
       static_cast<int>(prefix.size()) + 128},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded", 129},
      {std::string(100000, '['), "recursion limit exceeded", 129},
  });
}

}  // namespace
}  // namespace host
