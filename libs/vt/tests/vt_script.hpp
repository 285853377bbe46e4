// Test helper: a terminal with a processor and a recording listener, fed with byte strings and
// read back as rows of text, so that tests read as "bytes in, screen and replies out".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vt/terminal.hpp"

namespace vt::test {

inline std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xc0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xe0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (c & 0x3f));
  }
  return s;
}

struct Recorder : Listener {
  std::vector<std::pair<EventKind, std::string>> events;
  void on_event(const Event& e) override { events.emplace_back(e.kind, std::string(e.text)); }

  // Concatenated PtyWrite texts since the last call.
  std::string take_replies() {
    std::string out;
    std::vector<std::pair<EventKind, std::string>> rest;
    for (auto& [kind, text] : events) {
      if (kind == EventKind::PtyWrite)
        out += text;
      else
        rest.emplace_back(kind, text);
    }
    events = std::move(rest);
    return out;
  }
  int count(EventKind kind) const {
    int n = 0;
    for (const auto& e : events) n += e.first == kind;
    return n;
  }
};

struct Script {
  Recorder rec;
  Terminal term;
  Processor proc;

  Script(std::size_t columns, std::size_t lines) : term(columns, lines, &rec) {}

  Script& feed(std::string_view bytes) {
    proc.advance(term, bytes);
    return *this;
  }

  // Text of a line (base characters and zero-width ones), trailing spaces removed.
  std::string row(std::int64_t line) const {
    std::string s;
    const auto cells = term.line(line);
    for (std::size_t x = 0; x < cells.size(); ++x) {
      s += utf8(cells[x].ch);
      for (char32_t z : term.zero_width(line, x)) s += utf8(z);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // The live screen's rows, trailing empty rows removed.
  std::vector<std::string> screen() const {
    std::vector<std::string> rows;
    for (std::size_t y = 0; y < term.screen_lines(); ++y)
      rows.push_back(row(static_cast<std::int64_t>(y)));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  // What a viewer shows: rows shifted by the display offset.
  std::vector<std::string> view() const {
    std::vector<std::string> rows;
    const auto d = static_cast<std::int64_t>(term.display_offset());
    for (std::int64_t y = 0; y < static_cast<std::int64_t>(term.screen_lines()); ++y)
      rows.push_back(row(y - d));
    return rows;
  }
  std::vector<std::string> history() const {
    std::vector<std::string> rows;
    for (std::int64_t y = -static_cast<std::int64_t>(term.history_size()); y < 0; ++y)
      rows.push_back(row(y));
    return rows;
  }
  const Cell& cell(std::int64_t line, std::size_t column) const { return term.line(line)[column]; }
  std::uint16_t flags(std::int64_t line, std::size_t column) const {
    return cell(line, column).flags;
  }
  std::pair<std::int64_t, std::size_t> cursor() const {
    return {term.cursor().line, term.cursor().column};
  }
  std::string replies() { return rec.take_replies(); }
};

using Rows = std::vector<std::string>;

// One row of a table test: bytes fed to a fresh terminal, the screen and cursor they leave.
struct ScreenCase {
  const char* name;
  std::size_t columns;
  std::size_t lines;
  std::string input;
  Rows rows;
  std::int64_t cursor_line;
  std::size_t cursor_column;
};

inline void expect_screen(const ScreenCase& c) {
  Script s(c.columns, c.lines);
  s.feed(c.input);
  EXPECT_EQ(s.screen(), c.rows);
  EXPECT_EQ(s.cursor(), std::make_pair(c.cursor_line, c.cursor_column));
}

}  // namespace vt::test
