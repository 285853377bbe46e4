// The finder's line protocol.
#include "main/protocol.hpp"

#include <charconv>
#include <limits>

#include "main/base64.hpp"
#include "text/unicode.hpp"

namespace ff {

std::vector<std::string> split_excluded(std::string_view word) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Looping while start is at most the size also visits the piece after the last comma, and comma
  // > start drops empty pieces, so "a,,b," gives "a" and "b", and an empty word gives no names.
  while (start <= word.size()) {
    std::size_t comma = word.find(',', start);
    if (comma == std::string_view::npos) comma = word.size();
    if (comma > start) names.emplace_back(word.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

std::size_t parse_limit(std::optional<std::string_view> field) {
  if (!field) return kDefaultLimit;
  std::string_view digits = *field;
  // A lone "+" leaves no digits and falls back to the default, as an empty field does.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultLimit;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultLimit;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Adding the digit would pass the 64-bit maximum exactly when value exceeds (max - d) / 10, so
    // such a number gives the default instead of wrapping.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return kDefaultLimit;
    value = value * 10 + d;
  }
  return static_cast<std::size_t>(value);
}

Request parse_request(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Splitting at every tab leaves at least one field even for an empty line, so fields[0] can
  // always be read; fields past the third are ignored.
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  // The whole first field must equal the command, so "X" followed by a tab and more still exits,
  // while "Qx" is invalid.
  if (fields[0] == "X") return {Request::Exit{}};
  if (fields[0] == "W") return {Request::Watch{}};
  if (fields[0] != "Q") return {Request::Invalid{}};
  Request::Query q;
  if (fields.size() >= 2) {
    // A field that is not Base64, or whose bytes are not UTF-8, is an empty query.
    std::optional<std::string> decoded = decode_base64(fields[1]);
    if (decoded && text::is_valid_utf8(*decoded)) q.text = std::move(*decoded);
  }
  // A missing third field and an empty one both give kDefaultLimit.
  q.limit =
      parse_limit(fields.size() >= 3 ? std::optional<std::string_view>(fields[2]) : std::nullopt);
  return {std::move(q)};
}

std::optional<std::string_view> next_line(std::string_view& input, bool at_end) {
  const std::size_t lf = input.find('\n');
  // Without a LF and before the end, input is left untouched so that the caller can read more and
  // ask again.
  if (lf == std::string_view::npos) {
    if (!at_end || input.empty()) return std::nullopt;
    // A last line without LF keeps everything, a trailing CR included.
    const std::string_view line = input;
    input = {};
    return line;
  }
  std::string_view line = input.substr(0, lf);
  input.remove_prefix(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void append_ready_line(std::string& out, std::size_t count) {
  out.append("READY\t");
  out.append(std::to_string(count));
  out.push_back('\n');
}

void append_update_line(std::string& out, std::size_t count) {
  out.append("U\t");
  out.append(std::to_string(count));
  out.push_back('\n');
}

void append_hit_line(std::string& out, const SearchHit& hit) {
  out.append("M\t");
  out.append(std::to_string(hit.score));
  out.push_back('\t');
  append_base64(out, hit.path);
  out.push_back('\t');
  append_base64(out, hit.name);
  out.push_back('\t');
  // With no positions the last field stays empty, but the tab before it is still written.
  for (std::size_t i = 0; i < hit.positions.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(std::to_string(hit.positions[i]));
  }
  out.push_back('\n');
}

void append_error_line(std::string& out, std::string_view message) {
  out.append("E\t");
  append_base64(out, message);
  out.push_back('\n');
}

}  // namespace ff
