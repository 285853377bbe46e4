// The scorer specialised for ASCII candidates and an ASCII prepared query. For such inputs the
// lower-cased candidate has one byte per character as written, so the byte index is the
// position; the results equal score_code_points on the decoded texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ff {

// `query` holds the prepared query: lower-case ASCII, not empty.
std::optional<std::int32_t> ascii_score(std::string_view candidate, std::string_view query,
                                        std::vector<std::size_t>* positions);

}  // namespace ff
