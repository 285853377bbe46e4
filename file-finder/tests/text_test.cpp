// Tests of the Unicode helpers: lossy UTF-8, validation, case mappings and properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/unicode.hpp"

namespace {

using ff::text::lossy_utf8;

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct LossyCase {
  std::string input;
  std::string expected;
};

// The examples of "U+FFFD substitution of maximal subparts" (Unicode chapter 3) and a few more.
TEST(LossyUtf8, OneReplacementPerMaximalSubpart) {
  const std::vector<LossyCase> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      // 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kR + kR + kR + "b" + kR + "c" + kR + kR + "d"},
      // Non-shortest forms: every byte on its own.
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", kR + kR + kR + kR + kR + kR + kR + kR + "A"},
      // Surrogates encoded in UTF-8.
      {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", kR + kR + kR + kR + kR + kR + kR + kR + "A"},
      // Beyond U+10FFFF and bytes that never occur.
      {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", kR + kR + kR + kR + kR + "A" + kR + kR + "B"},
      // Truncated sequences, each cut short by the next lead byte.
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", kR + kR + kR + kR + "A"},
      // Truncated at the end of the input.
      {"ab\xF0\x9F\x98", "ab" + kR},
      {"\xC3", kR},
      // Largest valid values next to the invalid ones.
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xEF\xBF\xBF\xED\x9F\xBF", "\xEF\xBF\xBF\xED\x9F\xBF"},
      {"\xF5\x80", kR + kR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << "input bytes: " << c.input.size();
    EXPECT_TRUE(ff::text::is_valid_utf8(lossy_utf8(c.input)));
    EXPECT_EQ(ff::text::is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(LossyUtf8, DecodeAndEncodeRoundTrip) {
  const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\x7F";
  std::vector<char32_t> cps;
  ff::text::decode_utf8(text, cps);
  EXPECT_EQ(cps, (std::vector<char32_t>{'a', 0xE9, 0x65E5, 0x1F600, 0x7F}));
  std::string back;
  for (char32_t c : cps) ff::text::append_utf8(back, c);
  EXPECT_EQ(back, text);
}

std::vector<char32_t> lower_char(char32_t c) {
  std::vector<char32_t> out;
  ff::text::append_lower_char(c, out);
  return out;
}

TEST(LowerChar, FullMappingWithoutContext) {
  EXPECT_EQ(lower_char('A'), std::vector<char32_t>{'a'});
  EXPECT_EQ(lower_char('z'), std::vector<char32_t>{'z'});
  EXPECT_EQ(lower_char('_'), std::vector<char32_t>{'_'});
  EXPECT_EQ(lower_char(0x130), (std::vector<char32_t>{0x69, 0x307}));  // İ: two code points
  EXPECT_EQ(lower_char(0x3A3), std::vector<char32_t>{0x3C3});          // Σ: never final sigma
  EXPECT_EQ(lower_char(0x3C2), std::vector<char32_t>{0x3C2});
  EXPECT_EQ(lower_char(0xC9), std::vector<char32_t>{0xE9});
  EXPECT_EQ(lower_char(0x212A), std::vector<char32_t>{'k'});       // Kelvin sign
  EXPECT_EQ(lower_char(0x1E9E), std::vector<char32_t>{0xDF});      // capital sharp s
  EXPECT_EQ(lower_char(0x1C5), std::vector<char32_t>{0x1C6});      // titlecase dž
  EXPECT_EQ(lower_char(0x10400), std::vector<char32_t>{0x10428});  // Deseret, outside the BMP
  // Asking twice gives the same answer (the second comes from the cache).
  EXPECT_EQ(lower_char(0x130), (std::vector<char32_t>{0x69, 0x307}));
}

TEST(LowerString, WholeStringWithFinalSigma) {
  EXPECT_EQ(ff::text::lower_string("README.Md"), "readme.md");
  EXPECT_EQ(ff::text::lower_string("\xCE\x91\xCE\xA3"), "\xCE\xB1\xCF\x82");  // ΑΣ -> ας
  EXPECT_EQ(ff::text::lower_string("\xCE\x91\xCE\xA3\xCE\x91"), "\xCE\xB1\xCF\x83\xCE\xB1");
  EXPECT_EQ(ff::text::lower_string("\xCE\xA3"), "\xCF\x83");  // a lone sigma is not final
  EXPECT_EQ(ff::text::lower_string("\xCE\x91\xCE\xA3/b"), "\xCE\xB1\xCF\x82/b");
  EXPECT_EQ(ff::text::lower_string("\xC4\xB0x"), "i\xCC\x87x");  // İx
  EXPECT_EQ(ff::text::lower_string("caf\xC3\x89"), "caf\xC3\xA9");
}

TEST(Properties, MatchTheCharacterDatabase) {
  for (char32_t c :
       std::initializer_list<char32_t>{0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(ff::text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U'_', U'\u200B', U'\uFEFF', U'\u180E'})
    EXPECT_FALSE(ff::text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);

  EXPECT_TRUE(ff::text::is_lowercase('q'));
  EXPECT_FALSE(ff::text::is_lowercase('Q'));
  EXPECT_TRUE(ff::text::is_lowercase(0xE9));
  EXPECT_TRUE(ff::text::is_lowercase(0xAA));  // feminine ordinal: Other_Lowercase
  EXPECT_TRUE(ff::text::is_uppercase(0xC9));
  EXPECT_TRUE(ff::text::is_uppercase(0x2160));  // Roman numeral one: Other_Uppercase
  EXPECT_FALSE(ff::text::is_uppercase(0x1C5));  // titlecase is neither
  EXPECT_FALSE(ff::text::is_lowercase(0x1C5));
  EXPECT_TRUE(ff::text::is_alphabetic('x'));
  EXPECT_FALSE(ff::text::is_alphabetic('7'));
  EXPECT_TRUE(ff::text::is_alphabetic(0x65E5));
  EXPECT_FALSE(ff::text::is_alphabetic(0x301));  // combining acute accent
  EXPECT_TRUE(ff::text::is_alphabetic(0x345));   // combining ypogegrammeni is Alphabetic
}

}  // namespace
