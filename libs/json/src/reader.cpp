// The pull reader: a state machine over the text with an explicit stack of open containers, so
// that nesting costs no native recursion.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "json/json.hpp"

namespace json {
namespace {

// End-of-text failures report the text's length as their column.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";

// Only the four JSON whitespace bytes count as blanks; form feed and vertical tab do not.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, which read_hex4 turns into an "invalid escape"
// failure.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as 1 to 4 UTF-8 bytes. For example, 0xE9 becomes 0xC3 (0xc0 | 0xE9 >> 6)
// and 0xA9 (0x80 | 0x29). The escapes reach it only with values up to 0x10FFFF, surrogates
// excluded.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

}  // namespace

Reader::Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

// Moves the reader to Failed, so every later next() returns this stored error. Callers pass pos_ +
// 1 so that the column counts the offending byte.
std::expected<Token, Error> Reader::fail(std::string message, std::size_t column) {
  state_ = State::Failed;
  error_ = Error{std::move(message), column};
  return std::unexpected(error_);
}

void Reader::skip_blanks() {
  while (!at_end() && is_blank(peek())) ++pos_;
}

// Inside an object or array, before its first member or element (`first`) or after one: the
// closing bracket, or (after a comma when not first) the next key or value.
std::expected<Token, Error> Reader::in_container(bool object, bool first) {
  const char close = object ? '}' : ']';
  const std::string_view eof = object ? kEofObject : kEofList;
  skip_blanks();
  if (at_end()) return fail(std::string(eof), text_.size());
  if (peek() == close) {
    ++pos_;
    // The stack is popped before after_value so that after_value chooses the state of the
    // enclosing container, or Done at the top level.
    stack_.pop_back();
    return after_value(object ? Token::EndObject : Token::EndArray);
  }
  if (!first) {
    if (peek() != ',')
      return fail(object ? "expected `,` or `}`" : "expected `,` or `]`", pos_ + 1);
    ++pos_;
    skip_blanks();
    // After a comma, end of text in an array reports a missing value, while in an object it
    // reports an unfinished object.
    if (at_end()) return fail(std::string(object ? kEofObject : kEofValue), text_.size());
    // For "[1,]" this fails at the closing bracket with column 4.
    if (peek() == close) return fail("trailing comma", pos_ + 1);
  }
  // Here blanks are skipped and the text is not at its end, which is what value() requires.
  if (!object) return value();
  if (peek() != '"') return fail("key must be a string", pos_ + 1);
  return key();
}

std::expected<Token, Error> Reader::next() {
  switch (state_) {
    case State::Value:
      skip_blanks();
      if (at_end()) return fail(std::string(kEofValue), text_.size());
      return value();

    // Reached only after a Key token: reads the colon, then the member's value.
    case State::Colon:
      skip_blanks();
      if (at_end()) return fail(std::string(kEofObject), text_.size());
      if (peek() != ':') return fail("expected `:`", pos_ + 1);
      ++pos_;
      skip_blanks();
      if (at_end()) return fail(std::string(kEofValue), text_.size());
      return value();

    case State::ObjectFirst:
      return in_container(/*object=*/true, /*first=*/true);
    case State::ObjectNext:
      return in_container(/*object=*/true, /*first=*/false);
    case State::ArrayFirst:
      return in_container(/*object=*/false, /*first=*/true);
    case State::ArrayNext:
      return in_container(/*object=*/false, /*first=*/false);

    // After the top-level value only blanks may follow. For example, "1 2" fails with "trailing
    // characters" at column 3.
    case State::Done:
      skip_blanks();
      if (!at_end()) return fail("trailing characters", pos_ + 1);
      state_ = State::Finished;
      return Token::End;

    case State::Finished:
      return Token::End;

    case State::Failed:
      return std::unexpected(error_);
  }
  return std::unexpected(error_);
}

// When read_string fails, it has already moved the reader to Failed.
std::expected<Token, Error> Reader::key() {
  if (auto ok = read_string(); !ok) return std::unexpected(ok.error());
  // The colon is left for the next call, so that position() ends at the key's closing quote.
  state_ = State::Colon;
  return Token::Key;
}

// The state after a complete value depends on the container it sits in.
std::expected<Token, Error> Reader::after_value(Token token) {
  if (stack_.empty()) {
    state_ = State::Done;
  } else {
    state_ = stack_.back() ? State::ObjectNext : State::ArrayNext;
  }
  return token;
}

std::expected<Token, Error> Reader::value() {
  // Called with pos_ at the first byte of a value (blanks skipped, not at the end).
  switch (peek()) {
    case '{':
    case '[': {
      // The check comes before the push, so with the default of 128, 128 open containers are
      // accepted and the 129th bracket fails. With a limit of 0, every container fails.
      if (stack_.size() >= max_depth_) return fail("recursion limit exceeded", pos_ + 1);
      const bool object = peek() == '{';
      ++pos_;
      stack_.push_back(object);
      state_ = object ? State::ObjectFirst : State::ArrayFirst;
      return object ? Token::BeginObject : Token::BeginArray;
    }
    case '"':
      if (auto ok = read_string(); !ok) return std::unexpected(ok.error());
      return after_value(Token::String);
    case 't':
      return read_literal("true", Token::Bool, true);
    case 'f':
      return read_literal("false", Token::Bool, false);
    case 'n':
      return read_literal("null", Token::Null, false);
    default:
      if (peek() == '-' || is_digit(peek())) return read_number();
      return fail("expected value", pos_ + 1);
  }
}

// Compares the word byte by byte. "nul" fails at end of text with column 3, and "nulx" fails at
// the x. Text that runs on after the word, as in "truex", is left to the following call to reject.
// Null also resets boolean_ to false.
std::expected<Token, Error> Reader::read_literal(std::string_view word, Token token, bool flag) {
  for (char expected : word) {
    if (at_end()) return fail(std::string(kEofValue), text_.size());
    if (text_[pos_] != expected) return fail("expected ident", pos_ + 1);
    ++pos_;
  }
  boolean_ = flag;
  return after_value(token);
}

std::expected<Token, Error> Reader::read_number() {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) ++pos_;
  auto need_digit = [&]() -> std::expected<Token, Error> {
    if (at_end()) return fail(std::string(kEofValue), text_.size());
    return fail("invalid number", pos_ + 1);
  };
  // A lone "-" or a minus sign followed by anything but a digit fails here.
  if (at_end() || !is_digit(peek())) return need_digit();

  // Integer part, accumulated while it fits in 64 bits.
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero must stand alone: "01" fails with column 2.
  if (peek() == '0') {
    ++pos_;
    if (!at_end() && is_digit(peek())) return fail("invalid number", pos_ + 1);
  } else {
    while (!at_end() && is_digit(peek())) {
      const unsigned digit = peek() - '0';
      // The check tests whether magnitude * 10 + digit would pass 2^64 - 1. For example,
      // 1844674407370955161 followed by 5 still fits, but followed by 6 it overflows. Once
      // overflow is set, the wrapped magnitude is never used, because the number goes the double
      // path.
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++pos_;
    }
  }
  bool integral = true;
  if (!at_end() && peek() == '.') {
    integral = false;
    ++pos_;
    // A fraction needs at least one digit, so "1." and "1.e5" fail.
    if (at_end() || !is_digit(peek())) return need_digit();
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    integral = false;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    // An exponent needs a digit after its optional sign, so "1e" and "1e+" fail.
    if (at_end() || !is_digit(peek())) return need_digit();
    while (!at_end() && is_digit(peek())) ++pos_;
  }

  constexpr std::uint64_t kMinInt64Magnitude = std::uint64_t{1} << 63;
  // Negative integers are accepted down to -2^63, and "-0" is stored as non-negative zero. An
  // integer beyond either bound, such as -9223372036854775809, is read as a double.
  if (integral && !overflow && (!negative || magnitude <= kMinInt64Magnitude)) {
    integer_ = Integer{negative && magnitude != 0, magnitude};
    return after_value(Token::Integer);
  }

  // Every other number is a double; one too large for a double is kept as infinite and one too
  // small as zero, so that the text still reads (the caller decides whether it can use it).
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  double value = 0;
  // from_chars parses exactly the span the scan accepted. On result_out_of_range it leaves value
  // unchanged, so strtod, which needs a null-terminated copy, supplies the infinite or zero
  // result.
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    std::string copy(first, last);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != last) {
    return fail("invalid number", pos_);
  }
  number_ = value;
  return after_value(Token::Number);
}

// string_ is cleared first, so after a failure it holds only the part read before the failure.
std::expected<void, Error> Reader::read_string() {
  // pos_ is at the opening quote.
  ++pos_;
  string_.clear();
  // Turns fail()'s Token-typed error into this function's void result, while still moving the
  // reader to Failed.
  auto failed = [&](std::string message, std::size_t column) -> std::expected<void, Error> {
    return std::unexpected(fail(std::move(message), column).error());
  };
  // Accepts upper- and lowercase hex digits. For example, "00e9" gives 233.
  auto read_hex4 = [&](std::uint32_t& out) -> std::expected<void, Error> {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return failed(std::string(kEofString), text_.size());
      const int h = hex_value(peek());
      if (h < 0) return failed("invalid escape", pos_ + 1);
      out = out * 16 + static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return {};
  };

  for (;;) {
    // Copy the longest run of bytes that need no attention in one go.
    const std::size_t run = pos_;
    while (!at_end()) {
      const unsigned char c = peek();
      // The plain run stops at a control byte, a quote, a backslash or any non-ASCII byte, and
      // each of these is handled below.
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++pos_;
    }
    string_.append(text_.data() + run, pos_ - run);
    if (at_end()) return failed(std::string(kEofString), text_.size());

    const unsigned char c = peek();
    if (c == '"') {
      ++pos_;
      return {};
    }
    // Raw control bytes, tab included, must be escaped inside a string.
    if (c < 0x20)
      return failed("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);

    if (c >= 0x80) {
      // One UTF-8 sequence: no overlong forms, no surrogates, nothing above U+10FFFF.
      std::size_t need = 0;
      // Only the second byte has narrower bounds. After E0 it must be A0 to BF (no overlong
      // forms), after ED 80 to 9F (no surrogates), after F0 90 to BF, and after F4 80 to 8F
      // (nothing above U+10FFFF). C0, C1, F5 to FF and stray continuation bytes fail.
      unsigned char lo = 0x80, hi = 0xbf;
      if (c >= 0xc2 && c <= 0xdf) {
        need = 1;
      } else if (c >= 0xe0 && c <= 0xef) {
        need = 2;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
      } else if (c >= 0xf0 && c <= 0xf4) {
        need = 3;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
      } else {
        return failed("invalid unicode code point", pos_ + 1);
      }
      for (std::size_t i = 1; i <= need; ++i) {
        // A sequence cut off by the end of the text counts as an unterminated string.
        if (pos_ + i >= text_.size()) return failed(std::string(kEofString), text_.size());
        const auto b = static_cast<unsigned char>(text_[pos_ + i]);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : ((b & 0xc0) == 0x80);
        if (!ok) return failed("invalid unicode code point", pos_ + i + 1);
      }
      // A valid sequence is copied unchanged, not decoded and encoded again.
      string_.append(text_.data() + pos_, need + 1);
      pos_ += need + 1;
      continue;
    }

    // A backslash escape.
    ++pos_;
    if (at_end()) return failed(std::string(kEofString), text_.size());
    const unsigned char e = peek();
    ++pos_;
    switch (e) {
      case '"':
        string_.push_back('"');
        break;
      case '\\':
        string_.push_back('\\');
        break;
      case '/':
        string_.push_back('/');
        break;
      case 'b':
        string_.push_back('\b');
        break;
      case 'f':
        string_.push_back('\f');
        break;
      case 'n':
        string_.push_back('\n');
        break;
      case 'r':
        string_.push_back('\r');
        break;
      case 't':
        string_.push_back('\t');
        break;
      case 'u': {
        std::uint32_t cp = 0;
        if (auto ok = read_hex4(cp); !ok) return ok;
        // A trailing surrogate on its own is rejected. Its column is that of its last hex digit.
        if (cp >= 0xdc00 && cp <= 0xdfff)
          return failed("lone trailing surrogate in hex escape", pos_);
        if (cp >= 0xd800 && cp <= 0xdbff) {
          // A leading surrogate must be followed at once by an escaped trailing one.
          if (pos_ + 1 >= text_.size()) return failed(std::string(kEofString), text_.size());
          if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return failed("lone leading surrogate in hex escape", pos_ + 1);
          }
          pos_ += 2;
          std::uint32_t low = 0;
          if (auto ok = read_hex4(low); !ok) return ok;
          if (low < 0xdc00 || low > 0xdfff)
            return failed("lone leading surrogate in hex escape", pos_);
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(string_, cp);
        break;
      }
      default:
        // Any other escaped byte, such as \x or \', fails.
        return failed("invalid escape", pos_);
    }
  }
}

// Must be called right after next() returned first. The container it opened has just been pushed,
// so outer is the depth around it. Inner containers close at deeper levels: in "[[1],2]" the inner
// bracket leaves depth 1, and only the last one brings it back to 0.
std::expected<void, Error> Reader::skip_rest(Token first) {
  if (first != Token::BeginObject && first != Token::BeginArray) return {};
  const std::size_t outer = stack_.size() - 1;
  for (;;) {
    auto token = next();
    if (!token) return std::unexpected(token.error());
    if ((*token == Token::EndObject || *token == Token::EndArray) && stack_.size() == outer)
      return {};
  }
}

// Stops at the first failure, or once the End token confirms one complete value with only blanks
// after it.
std::expected<void, Error> validate(std::string_view text, std::size_t max_depth) {
  Reader reader(text, max_depth);
  for (;;) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (*token == Token::End) return {};
  }
}

}  // namespace json
