// Base64: the standard vectors, round trips over every byte value, and the strict decoder's
// refusals of everything the encoder would not have written.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "main/base64.hpp"

namespace host {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xfb\xef\xbe", "++++"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64, EncodeToAppends) {
  std::string out = "x:";
  base64_encode_to(out, "hi");
  EXPECT_EQ(out, "x:aGk=");
}

TEST(Base64, RoundTripsEveryByteValueAtEveryRemainder) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 300; ++length) {
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RejectsAnythingButCanonicalText) {
  const char* cases[] = {
      "Zg",        // not a multiple of four
      "Zg=",       // padding cut short
      "Zm9vY",     // five characters
      "Zh==",      // low bits of the last data character not zero
      "Zm9=",      // likewise with one padding character
      "Zg==Zg==",  // padding inside the text
      "=Zg=",      // padding first
      "Z===",      // three padding characters
      "====",      // padding only
      "Zm9v====",  // a whole group of padding
      "Zg=a",      // data after padding
      "Zm9v\n",    // line break
      " Zm9",      // blank
      "Zm-v",      // URL-safe alphabet
      "Zm_v",     "Zm9v\xc3\xa9==",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
  EXPECT_FALSE(base64_decode(std::string("Zm9\0", 4)).has_value());
  EXPECT_EQ(base64_decode(""), std::string());
}

}  // namespace
}  // namespace host
