// Strict JSON (RFC 8259): a pull reader that reports the byte position of every failure, and
// the helpers of the compact writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// Arrays and objects may nest this deep; the next opening bracket is a failure.
inline constexpr std::size_t kDefaultMaxDepth = 128;

struct Error {
  std::string message;
  // Bytes read when the problem was found, the offending byte included; the whole text's
  // length when it ended too early.
  std::size_t column = 0;
};

enum class Token : std::uint8_t {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Key,      // an object member's name: string()
  String,   // string()
  Integer,  // integer(): no fraction or exponent, and within the 64-bit signed or unsigned range
  Number,   // number(): every other number; infinite when it overflows a double
  Bool,     // boolean()
  Null,
  End,  // the text is done: one value and nothing but whitespace after it
};

// An integer as read: its sign and magnitude, so that both -2^63 and 2^64-1 fit.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Reads one JSON text token by token. After a failure the reader is done: every further call
// returns the same failure.
class Reader {
 public:
  explicit Reader(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

  std::expected<Token, Error> next();

  // Having just read `first`, reads the rest of that value (nothing for a scalar).
  std::expected<void, Error> skip_rest(Token first);

  // Bytes consumed so far: after a value token, the position just past its last byte.
  std::size_t position() const { return pos_; }
  std::size_t depth() const { return stack_.size(); }

  // The unescaped text of the last Key or String token.
  const std::string& string() const { return string_; }
  Integer integer() const { return integer_; }
  double number() const { return number_; }
  bool boolean() const { return boolean_; }

 private:
  enum class State : std::uint8_t {
    Value,
    Colon,
    ObjectFirst,
    ObjectNext,
    ArrayFirst,
    ArrayNext,
    Done,
    Finished,
    Failed
  };

  std::expected<Token, Error> fail(std::string message, std::size_t column);
  std::expected<Token, Error> value();
  std::expected<Token, Error> after_value(Token token);
  std::expected<Token, Error> in_container(bool object, bool first);
  std::expected<Token, Error> key();
  std::expected<void, Error> read_string();
  std::expected<Token, Error> read_number();
  std::expected<Token, Error> read_literal(std::string_view word, Token token, bool flag);
  void skip_blanks();
  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  State state_ = State::Value;
  std::vector<bool> stack_;  // true for an object, false for an array
  Error error_;
  std::string string_;
  Integer integer_;
  double number_ = 0;
  bool boolean_ = false;
};

// Reads the whole text and reports its first failure, if any.
std::expected<void, Error> validate(std::string_view text,
                                    std::size_t max_depth = kDefaultMaxDepth);

// Compact writing. Strings escape exactly the quotation mark, the backslash and the bytes below
// 0x20 (\b \t \n \f \r by name, the rest as \u00xx); every other byte is copied as it is.
void append_string(std::string& out, std::string_view text);
void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);

// The same forms for writers that make room first and fill it through a pointer: each writes
// at `out` and returns the end of what it wrote.
inline constexpr std::size_t kMaxIntegerSize = 20;
constexpr std::size_t max_string_size(std::size_t text_size) { return 6 * text_size + 2; }
char* write_string(char* out, std::string_view text);
char* write_integer(char* out, std::int64_t value);
char* write_unsigned(char* out, std::uint64_t value);

}  // namespace json
