// Standard Base64 (RFC 4648 alphabet, padded output, strict canonical decoding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

std::string base64_encode(std::string_view bytes);
// Appends the encoding of `bytes` to `out` (no allocation beyond growing `out`).
void base64_encode_to(std::string& out, std::string_view bytes);
// Absent for anything but canonical padded Base64 of the standard alphabet.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace host
