// Base64 of the finder's wire format: a lenient-padding decoder for the query field and the
// standard padded encoder for reply fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ff {

// Decodes groups of four characters of the standard alphabet. The third and fourth character
// of any group may be '=' (value 0, and that byte is then not produced); padded groups may
// stand anywhere, not only at the end. Absent when the field is not of this form.
std::optional<std::string> decode_base64(std::string_view field);

// Standard Base64 (RFC 4648 alphabet), padded with '=' to a multiple of four characters.
std::string encode_base64(std::string_view bytes);
void append_base64(std::string& out, std::string_view bytes);

}  // namespace ff
