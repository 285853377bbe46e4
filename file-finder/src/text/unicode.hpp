// Unicode helpers of the finder: lossy UTF-8, code-point decoding, per-character and
// whole-string lower-casing, and the character properties the scorer needs (ICU underneath).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ff::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// True when every byte is below 0x80.
bool is_ascii(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the bytes to out as valid UTF-8: valid sequences unchanged, every maximal invalid
// subsequence (the longest prefix of a well-formed sequence, or one lone byte) replaced by one
// U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view bytes);
std::string lossy_utf8(std::string_view bytes);

// Decodes text that is already valid UTF-8 into code points, appending them to out.
void decode_utf8(std::string_view utf8, std::vector<char32_t>& out);

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

bool is_white_space(char32_t cp);
bool is_lowercase(char32_t cp);
bool is_uppercase(char32_t cp);
bool is_alphabetic(char32_t cp);

// Appends the full lower-case mapping of the character on its own, without context rules:
// U+0130 gives U+0069 U+0307 and capital sigma always gives U+03C3.
void append_lower_char(char32_t cp, std::vector<char32_t>& out);

// The full lower-case mapping of a whole UTF-8 string, including the Final_Sigma rule.
std::string lower_string(std::string_view utf8);

// ASCII lower-casing of one byte; other bytes unchanged.
inline constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace ff::text
