// Tests of the wire pieces: Base64 both ways, limits, excluded names, request lines and reply
// lines.
#include "main/protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/base64.hpp"

namespace {

struct DecodeCase {
  std::string field;
  std::optional<std::string> expected;
};

TEST(DecodeBase64, StrictLayoutLenientPadding) {
  using S = std::string;
  const std::vector<DecodeCase> cases = {
      {"", S{}},
      {"Zm9v", S{"foo"}},
      {"Zm9vYmFy", S{"foobar"}},
      {"Zg==", S{"f"}},
      {"Zm8=", S{"fo"}},
      {"+/+/", S{"\xFB\xFF\xBF"}},
      // A padded group in the middle: the groups' bytes are concatenated.
      {"Zg==Zm8=Zm9v", S{"ffofoo"}},
      // Third '=' with a real fourth character: the high and the low byte.
      {"QQ=B", S{"A\x01"}},
      // '=' counts as 0 but suppresses its byte; padding bits need not be zero.
      {"Zh==", S{"f"}},
      {"Zm9=", S{"fo"}},
      // Unpadded or otherwise not a multiple of four.
      {"Zg", std::nullopt},
      {"Zm9vY", std::nullopt},
      {"Zm9vYg=", std::nullopt},
      // '=' in the first two places of a group.
      {"=Zm9", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zm9v=Zm9", std::nullopt},
      // Characters outside the alphabet.
      {"Zm9 ", std::nullopt},
      {"Zm9v\r\n==", std::nullopt},
      {"Zm-_", std::nullopt},
      {"Zm9\xC3", std::nullopt},
      {"Zm9\t", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ff::decode_base64(c.field), c.expected) << c.field;
}

TEST(EncodeBase64, StandardPadded) {
  EXPECT_EQ(ff::encode_base64(""), "");
  EXPECT_EQ(ff::encode_base64("f"), "Zg==");
  EXPECT_EQ(ff::encode_base64("fo"), "Zm8=");
  EXPECT_EQ(ff::encode_base64("foo"), "Zm9v");
  EXPECT_EQ(ff::encode_base64("foob"), "Zm9vYg==");
  EXPECT_EQ(ff::encode_base64("\xFB\xFF\xBF"), "+/+/");
  EXPECT_EQ(ff::encode_base64("missing workspace root"), "bWlzc2luZyB3b3Jrc3BhY2Ugcm9vdA==");
  // Every byte value survives the round trip through our own decoder.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= all.size(); n += 37)
    EXPECT_EQ(ff::decode_base64(ff::encode_base64(all.substr(0, n))), all.substr(0, n));
}

TEST(ParseLimit, OptionalPlusThenDigitsBelowTwoToThe64) {
  struct Case {
    std::optional<std::string> field;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 80},
      {"5", 5},
      {"+5", 5},
      {"0", 0},
      {"+0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"000018446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 80},
      {"99999999999999999999", 80},
      {"", 80},
      {"+", 80},
      {"-", 80},
      {"-5", 80},
      {"-0", 80},
      {"5x", 80},
      {" 5", 80},
      {"5 ", 80},
      {"++5", 80},
      {"0x10", 80},
      {"\xD9\xA5", 80},  // ARABIC-INDIC DIGIT FIVE is not an ASCII digit
  };
  for (const auto& c : cases)
    EXPECT_EQ(ff::parse_limit(c.field ? std::optional<std::string_view>(*c.field) : std::nullopt),
              c.expected)
        << (c.field ? *c.field : "(absent)");
}

TEST(SplitExcluded, DropsEmptyPiecesKeepsBlanksAndOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ff::split_excluded(""), V{});
  EXPECT_EQ(ff::split_excluded(","), V{});
  EXPECT_EQ(ff::split_excluded("node_modules,target"), (V{"node_modules", "target"}));
  EXPECT_EQ(ff::split_excluded(",a,,b,"), (V{"a", "b"}));
  EXPECT_EQ(ff::split_excluded(" a , b"), (V{" a ", " b"}));
  EXPECT_EQ(ff::split_excluded("z,a,z"), (V{"z", "a", "z"}));
}

TEST(ParseRequest, CommandsAndFields) {
  auto query = [](std::string_view line) -> std::optional<ff::Request::Query> {
    ff::Request r = ff::parse_request(line);
    if (auto* q = std::get_if<ff::Request::Query>(&r.value)) return *q;
    return std::nullopt;
  };
  auto is_exit = [](std::string_view line) {
    return std::holds_alternative<ff::Request::Exit>(ff::parse_request(line).value);
  };
  auto is_invalid = [](std::string_view line) {
    return std::holds_alternative<ff::Request::Invalid>(ff::parse_request(line).value);
  };
  auto is_watch = [](std::string_view line) {
    return std::holds_alternative<ff::Request::Watch>(ff::parse_request(line).value);
  };
  EXPECT_TRUE(is_exit("X"));
  EXPECT_TRUE(is_exit("X\tanything\there"));
  EXPECT_TRUE(is_watch("W"));
  EXPECT_TRUE(is_watch("W\tignored"));
  for (std::string_view bad :
       {"", "q", "x", "QQ", "Q ", "Q\r", " Q", "XX", "X ", "QUERY\tZm9v", "w", "WW", "W "})
    EXPECT_TRUE(is_invalid(bad)) << bad;

  auto q = query("Q");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->text, "");
  EXPECT_EQ(q->limit, 80u);
  q = query("Q\t");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->text, "");
  EXPECT_EQ(q->limit, 80u);
  q = query("Q\tZm9v\t+5\tignored");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->text, "foo");
  EXPECT_EQ(q->limit, 5u);
  q = query("Q\tZm9v\t");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->limit, 80u);
  // Not Base64, or not UTF-8 once decoded: an empty query, no error.
  for (std::string_view unusable : {"Q\tZm9", "Q\tZm9v \t3", "Q\t/w==\t3", "Q\tZm9v\r"}) {
    q = query(unusable);
    ASSERT_TRUE(q) << unusable;
    EXPECT_EQ(q->text, "") << unusable;
  }
  EXPECT_EQ(query("Q\t/w==\t3")->limit, 3u);
}

TEST(NextLine, LineEndsAndTheLastLine) {
  std::string_view input = "a\nb\r\nc\rd\n\r\nlast\r";
  std::vector<std::string> lines;
  while (auto line = ff::next_line(input, false)) lines.emplace_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c\rd", ""}));
  EXPECT_EQ(input, "last\r");
  // Without the end of input an unfinished line waits; at the end it is a request as it is.
  EXPECT_FALSE(ff::next_line(input, false));
  auto last = ff::next_line(input, true);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "last\r");
  EXPECT_FALSE(ff::next_line(input, true));
}

TEST(ReplyLines, Format) {
  std::string out;
  ff::append_ready_line(out, 12345);
  EXPECT_EQ(out, "READY\t12345\n");
  out.clear();
  ff::append_hit_line(out, ff::SearchHit{"src/a\tb", "a\tb", {0, 2, 10}, -7});
  EXPECT_EQ(out, "M\t-7\tc3JjL2EJYg==\tYQli\t0,2,10\n");
  out.clear();
  ff::append_hit_line(out, ff::SearchHit{"x", "x", {}, 2});
  EXPECT_EQ(out, "M\t2\teA==\teA==\t\n");
  out.clear();
  ff::append_error_line(out, "invalid command");
  EXPECT_EQ(out, "E\taW52YWxpZCBjb21tYW5k\n");
  out.clear();
  ff::append_update_line(out, 0);
  EXPECT_EQ(out, "U\t0\n");
}

}  // namespace
