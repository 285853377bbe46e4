// Fuzz target for the finder's outside input: request lines (Base64 query, limit) and the
// scoring of arbitrary names against arbitrary queries. The input is a request line and a
// candidate name separated by the first NUL byte. Checks: the lossy conversion always gives
// valid UTF-8, every match's positions ascend and stay inside the lower-cased candidate, and
// the ASCII fast path agrees with the general scorer. The candidate's lines also make a small
// index, on which the request loop's search (in its vector and its plain form) must equal
// ranking every hit and cutting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "main/base64.hpp"
#include "main/fast_match.hpp"
#include "main/fuzzy.hpp"
#include "main/protocol.hpp"
#include "main/ranking.hpp"
#include "main/scan.hpp"
#include "main/search.hpp"
#include "text/unicode.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string_view line = input.substr(0, split);
  std::string_view raw_name =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  ff::Request request = ff::parse_request(line);
  std::string query;
  if (auto* q = std::get_if<ff::Request::Query>(&request.value)) {
    check(ff::text::is_valid_utf8(q->text));
    query = q->text;
  } else {
    query = ff::text::lossy_utf8(line);
  }

  std::string name = ff::text::lossy_utf8(raw_name);
  check(ff::text::is_valid_utf8(name));

  auto match = ff::fuzzy_score(name, query);
  std::vector<char32_t> prepared = ff::prepare_query(query);
  if (match) {
    std::size_t lowered = ff::lower_code_points(name).size();
    check(match->positions.size() == prepared.size());
    for (std::size_t i = 0; i < match->positions.size(); ++i) {
      check(match->positions[i] < lowered);
      if (i > 0) check(match->positions[i - 1] < match->positions[i]);
    }
  }

  if (!prepared.empty() && ff::text::is_ascii(name)) {
    std::string ascii_query;
    bool query_ascii = true;
    for (char32_t c : prepared) {
      if (c >= 0x80) query_ascii = false;
      ascii_query.push_back(static_cast<char>(c));
    }
    if (query_ascii) {
      std::vector<std::size_t> positions;
      auto fast = ff::ascii_score(name, ascii_query, &positions);
      check(fast.has_value() == match.has_value());
      if (fast) {
        check(*fast == match->score);
        check(positions == match->positions);
      }
    }
  }

  // The lines as paths of an index, each named by its last component.
  std::vector<ff::IndexEntry> entries;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('\n', start);
    if (end == std::string::npos) end = name.size();
    std::string path = name.substr(start, end - start);
    while (!path.empty() && path.back() == '/') path.pop_back();
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (!path.empty()) {
      const std::size_t slash = path.rfind('/');
      entries.push_back({path, slash == std::string::npos ? path : path.substr(slash + 1)});
    }
    start = end + 1;
  }
  if (!entries.empty()) {
    ff::Index index = ff::Index::from_entries(entries);
    index.sort_by_lower_path();
    const std::size_t limit = 1 + size % 5;
    const ff::SearchIndex side(index);
    const std::vector<ff::SearchHit> hits = ff::search(index, side, query, limit);
    check(hits == ff::rank_hits(ff::collect_hits(index, query), limit));
    check(hits == ff::search_plain(index, side, query, limit));
  }

  // Base64 round trip of the name: the encoder's output always decodes back.
  auto decoded = ff::decode_base64(ff::encode_base64(name));
  check(decoded.has_value() && *decoded == name);
  return 0;
}
