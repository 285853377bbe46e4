// Texts the program sends in its output (titles, links, directories) are bytes; a JSON event
// line must be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace host {

bool valid_utf8(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace host
