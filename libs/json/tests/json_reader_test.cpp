// The JSON reader: the public conformance cases, the tokens and values it reports, the
// failures and their positions, and the writer helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace {

// The conformance cases come from one directory under TW_SOURCE_DIR; each file's name prefix says
// what answer is expected: "y_" must be accepted, "n_" rejected, any other may go either way.
const std::filesystem::path kSuite = TW_SOURCE_DIR "/libs/json/tests/data";

// Binary mode keeps the bytes exactly as stored, so the stream translates no line endings and the
// reader sees each case byte for byte.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rejections must report a column inside the text, and the lower bounds on the three counts keep a
// nearly empty or misplaced directory from passing with no cases checked.
TEST(JsonSuite, AcceptsEveryValidAndRejectsEveryInvalidCase) {
  ASSERT_TRUE(std::filesystem::is_directory(kSuite)) << kSuite;
  int accepted = 0, rejected = 0, other = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string text = read_file(entry.path());
    auto result = json::validate(text);
    if (name.starts_with("y_")) {
      EXPECT_TRUE(result.has_value())
          << name << ": " << result.error().message << " at " << result.error().column;
      ++accepted;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(result.has_value()) << name;
      if (!result) {
        // LE rather than LT, because an error found at the end of input reports the column just
        // past the last byte, which equals text.size().
        EXPECT_LE(result.error().column, text.size()) << name;
      }
      ++rejected;
    } else {
      // Implementation-defined: any clean answer, with a position inside the text.
      if (!result) {
        EXPECT_LE(result.error().column, text.size()) << name;
      }
      ++other;
    }
  }
  EXPECT_GT(accepted, 90);
  EXPECT_GT(rejected, 180);
  EXPECT_GT(other, 10);
}

// Every token of a text, with the value of each scalar as a short string.
std::vector<std::string> tokens_of(std::string_view text) {
  // Pulls tokens until End or the first error; an error entry carries its column and ends the
  // list, and End itself adds no entry.
  json::Reader reader(text);
  std::vector<std::string> out;
  for (;;) {
    auto token = reader.next();
    if (!token) {
      out.push_back("error " + token.error().message + " @" + std::to_string(token.error().column));
      return out;
    }
    switch (*token) {
      case json::Token::BeginObject:
        out.push_back("{");
        break;
      case json::Token::EndObject:
        out.push_back("}");
        break;
      case json::Token::BeginArray:
        out.push_back("[");
        break;
      case json::Token::EndArray:
        out.push_back("]");
        break;
      case json::Token::Key:
        out.push_back("key " + reader.string());
        break;
      case json::Token::String:
        out.push_back("str " + reader.string());
        break;
      case json::Token::Integer:
        out.push_back(std::string("int ") + (reader.integer().negative ? "-" : "") +
                      std::to_string(reader.integer().magnitude));
        break;
      case json::Token::Number: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "num %.17g", reader.number());
        out.push_back(buffer);
        break;
      }
      case json::Token::Bool:
        out.push_back(reader.boolean() ? "true" : "false");
        break;
      case json::Token::Null:
        out.push_back("null");
        break;
      case json::Token::End:
        return out;
    }
    // The position after a token is one past its last byte: in " {" the '{' sits at index 1, so
    // the entry reads "{ @2".
    out.back() += " @" + std::to_string(reader.position());
  }
}

using Tokens = std::vector<std::string>;

TEST(JsonReader, TokensEndWhereTheirLastByteIs) {
  EXPECT_EQ(tokens_of(R"( {"a" : [1, -2, true], "b":{}} )"),
            (Tokens{"{ @2", "key a @5", "[ @9", "int 1 @10", "int -2 @14", "true @20", "] @21",
                    "key b @26", "{ @28", "} @29", "} @30"}));
  EXPECT_EQ(tokens_of("null"), (Tokens{"null @4"}));
}

// A value with no fraction or exponent stays an Integer while its magnitude fits 64 bits with a
// sign flag, from -9223372036854775808 to 18446744073709551615; one step past either end becomes a
// double Number, and "-0" reads as integer 0 without the negative flag.
TEST(JsonReader, IntegersAreToldApartFromNumbers) {
  EXPECT_EQ(tokens_of("[0,-0,18446744073709551615,-9223372036854775808,18446744073709551616,-"
                      "9223372036854775809]"),
            (Tokens{"[ @1", "int 0 @2", "int 0 @5", "int 18446744073709551615 @26",
                    "int -9223372036854775808 @47", "num 1.8446744073709552e+19 @68",
                    "num -9.2233720368547758e+18 @89", "] @90"}));
  // Any fraction or exponent makes a Number, even when the value is whole, as "1.0" and "1e2"
  // show.
  EXPECT_EQ(tokens_of("[1.0,1e2,1E-2,-0.5e+1]"),
            (Tokens{"[ @1", "num 1 @4", "num 100 @8", "num 0.01 @13", "num -5 @21", "] @22"}));
  // Too large or too small for a double: still read, as infinity and zero.
  EXPECT_EQ(tokens_of("[1e999,-1e999,1e-999]"),
            (Tokens{"[ @1", "num inf @6", "num -inf @13", "num 0 @20", "] @21"}));
}

TEST(JsonReader, StringsResolveEveryEscape) {
  EXPECT_EQ(tokens_of(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000")"),
            (Tokens{std::string("str \"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") + '\0' +
                    " @54"}));
  // Raw UTF-8 passes through unchanged, including F4 8F BF BF, the highest code point; the text is
  // 13 bytes long.
  EXPECT_EQ(tokens_of("\"raw \xc3\xa9 \xf4\x8f\xbf\xbf\""),
            (Tokens{"str raw \xc3\xa9 \xf4\x8f\xbf\xbf @13"}));
}

// Only the final entry is compared, so any tokens read before the failure don't matter; a leading
// byte-order mark is rejected at column 1 and a vertical tab after a value counts as trailing
// characters, not whitespace.
TEST(JsonReader, FailuresAndTheirColumns) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value @0"},
      {"  ", "EOF while parsing a value @2"},
      {"[1,]", "trailing comma @4"},
      {"{\"a\":1,}", "trailing comma @8"},
      {"{\"a\" 1}", "expected `:` @6"},
      {"{1:1}", "key must be a string @2"},
      {"[1 2]", "expected `,` or `]` @4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` @8"},
      {"{\"a\":1", "EOF while parsing an object @6"},
      {"[1", "EOF while parsing a list @2"},
      {"[1,", "EOF while parsing a value @3"},
      {"\"abc", "EOF while parsing a string @4"},
      {"\"\\x\"", "invalid escape @3"},
      {"\"\\u00g0\"", "invalid escape @6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string @3"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape @8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape @13"},
      {"\"\\udfff\"", "lone trailing surrogate in hex escape @7"},
      {"\"\xc0\xaf\"", "invalid unicode code point @2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point @3"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point @3"},
      {"\"\xe2\x82\"", "invalid unicode code point @4"},
      {"\"\xff\"", "invalid unicode code point @2"},
      {"01", "invalid number @2"},
      {"-a", "invalid number @2"},
      {"1.e1", "invalid number @3"},
      {"1e", "EOF while parsing a value @2"},
      {".5", "expected value @1"},
      {"tRue", "expected ident @2"},
      {"nul", "EOF while parsing a value @3"},
      {"1 2", "trailing characters @3"},
      {"{} \x0b", "trailing characters @4"},
      {"\xef\xbb\xbf{}", "expected value @1"},
  };
  for (const auto& [text, expected] : cases) {
    auto tokens = tokens_of(text);
    EXPECT_EQ(tokens.back(), "error " + expected) << text;
  }
}

TEST(JsonReader, NestingIsLimitedWithoutRecursion) {
  // 128 nested arrays are accepted and the 129th '[' is refused, with the column just past it.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::validate(ok).has_value());
  auto deep = json::validate(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_EQ(deep.error().column, 129u);
  // Far deeper than any native stack would take with one frame per level.
  auto huge = json::validate(std::string(1'000'000, '{'), 2'000'000);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message, "key must be a string");
  auto mixed = json::validate(std::string(100, '[') + std::string(28, '{'), 128);
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error().message, "key must be a string");
}

// skip_rest takes the token just read and consumes through its matching close: the object opened
// at index 1 ends with the '}' at index 18, hence position 19, and the following comma is consumed
// by the next call.
TEST(JsonReader, SkipRestConsumesOneWholeValue) {
  json::Reader reader(R"([{"a":[1,{"b":[]}]},2])");
  ASSERT_EQ(reader.next(), json::Token::BeginArray);
  auto first = reader.next();
  ASSERT_EQ(first, json::Token::BeginObject);
  ASSERT_TRUE(reader.skip_rest(*first).has_value());
  EXPECT_EQ(reader.position(), 19u);
  EXPECT_EQ(reader.next(), json::Token::Integer);
  EXPECT_EQ(reader.integer().magnitude, 2u);
  EXPECT_EQ(reader.next(), json::Token::EndArray);
  EXPECT_EQ(reader.next(), json::Token::End);
}

TEST(JsonWriter, EscapesExactlyQuotesBackslashesAndControlBytes) {
  std::string out;
  json::append_string(out, std::string("a\"b\\c/d\x7f\xc3\xa9\x1b\x01\b\t\n\f\r", 17) + '\0');
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\x7f\xc3\xa9\\u001b\\u0001\\b\\t\\n\\f\\r\\u0000\"");
  out.clear();
  // INT64_MIN has no positive counterpart, UINT64_MAX is the longest unsigned form at 20 digits,
  // and 0 goes through write_unsigned's one-digit path.
  json::append_integer(out, INT64_MIN);
  out += ',';
  json::append_integer(out, -1);
  out += ',';
  json::append_unsigned(out, UINT64_MAX);
  out += ',';
  json::append_unsigned(out, 0);
  EXPECT_EQ(out, "-9223372036854775808,-1,18446744073709551615,0");
}

TEST(JsonWriter, WrittenStringsReadBack) {
  std::string text;
  // Every ASCII byte, NUL and DEL included, plus two- and four-byte UTF-8, must read back exactly
  // as written.
  for (int c = 0; c < 0x80; ++c) text.push_back(static_cast<char>(c));
  text += "\xc3\xa9\xf0\x9f\x98\x80";
  std::string encoded;
  json::append_string(encoded, text);
  json::Reader reader(encoded);
  ASSERT_EQ(reader.next(), json::Token::String);
  EXPECT_EQ(reader.string(), text);
  EXPECT_EQ(reader.next(), json::Token::End);
}

// The pointer form copies eight plain bytes at a time: every byte value, at every position of
// such a block and in the tail, between plain ASCII or between UTF-8 lead bytes, must come out
// exactly as the byte-wise appending form writes it.
TEST(JsonWriter, PointerFormMatchesAppendFormAtEveryPosition) {
  // The 0xC3 filler gives every surrounding byte a set high bit, which the word-at-a-time test in
  // write_string must not mistake for an escape; lengths 1 and 7 never fill a block, while 8, 9,
  // 16 and 19 cross block edges and leave tails.
  for (const char filler : {'a', '\xc3'}) {
    for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 19u}) {
      for (std::size_t at = 0; at < length; ++at) {
        for (int c = 0; c < 256; ++c) {
          std::string text(length, filler);
          text[at] = static_cast<char>(c);
          std::string expected;
          json::append_string(expected, text);
          // write_string writes through a raw pointer, so the buffer is sized by max_string_size
          // first and then cut back to the end pointer it returns.
          std::string written(json::max_string_size(text.size()), '\0');
          written.resize(
              static_cast<std::size_t>(json::write_string(written.data(), text) - written.data()));
          ASSERT_EQ(written, expected) << "byte " << c << " at " << at << " of " << length;
        }
      }
    }
  }
  // An empty text still writes both quotes, so max_string_size(0) must leave room for them.
  std::string empty(json::max_string_size(0), '\0');
  EXPECT_EQ(std::string(empty.data(), json::write_string(empty.data(), "")), "\"\"");
}

}  // namespace
