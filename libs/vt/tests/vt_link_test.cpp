// Hyperlinks (OSC 8) kept with the cells they cover, and rows read back as style runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt_script.hpp"

namespace vt::test {
namespace {

std::string open_link(std::string_view uri, std::string_view params = "") {
  return "\x1b]8;" + std::string(params) + ";" + std::string(uri) + "\x1b\\";
}
const std::string kClose = "\x1b]8;;\x1b\\";

// The URI of each cell of a line, "" for none.
std::vector<std::string> uris(const Script& s, std::int64_t line) {
  std::vector<std::string> out;
  for (const Cell& c : s.term.line(line)) out.emplace_back(s.term.link(c.link).uri);
  return out;
}

TEST(Links, CoverTheCellsPrintedUnderThem) {
  Script s(6, 2);
  s.feed("a" + open_link("http://x/1", "id=one") + "b\xe4\xb8\xad" + kClose + "c");
  EXPECT_EQ(uris(s, 0),
            (std::vector<std::string>{"", "http://x/1", "http://x/1", "http://x/1", "", ""}));
  const Link link = s.term.link(s.cell(0, 1).link);
  EXPECT_EQ(link.uri, "http://x/1");
  EXPECT_EQ(link.id, "one");
  EXPECT_EQ(s.row(0), "ab\xe4\xb8\xad c");  // the link changes no character
  EXPECT_EQ(s.term.link(kNoLink).uri, "");
  EXPECT_TRUE(s.rec.events.empty());
}

TEST(Links, SameUriAndIdShareANumber) {
  Script s(20, 2);
  s.feed(open_link("http://a", "id=1") + "x" + open_link("http://b") + "y" +
         open_link("http://a", "foo=bar:id=1:z=2") + "z" + open_link("http://a", "id=2") + "w" +
         open_link("http://b") + "v");
  const auto link = [&](std::size_t x) { return s.cell(0, x).link; };
  EXPECT_EQ(link(0), link(2));  // id found among other parameters
  EXPECT_NE(link(0), link(3));  // another id: another link
  EXPECT_EQ(link(1), link(4));  // no id: the same URI is the same link
  EXPECT_NE(link(0), link(1));
  EXPECT_EQ(s.term.link(link(3)).id, "2");
}

TEST(Links, WhatEndsOrKeepsALink) {
  const struct {
    const char* name;
    std::string input;  // printed after "ab" under a link, cursor then at column 2
    std::vector<std::string> expected;
  } cases[] = {
      {"EmptyUriEnds", kClose + "c", {"L", "L", "", ""}},
      {"SgrResetKeeps", "\x1b[1;31m\x1b[mc\x1b[0mc", {"L", "L", "L", "L"}},
      {"DecstrKeeps", "\x1b[!pc", {"L", "L", "L", ""}},
      {"RisEnds",
       "\x1b"
       "c"
       "abc",
       {"", "", "", ""}},
      {"EraseClears", "\x1b[1K", {"", "", "", ""}},
      {"EraseCharactersClears", "\x1b[H\x1b[X", {"", "L", "", ""}},
      {"OverwriteWithoutLinkClears", kClose + "\x1b[Hz", {"", "L", "", ""}},
      {"OverwriteWithAnotherLink", open_link("http://other") + "\x1b[Hz", {"O", "L", "", ""}},
      {"MalformedChangesNothing", "\x1b]8;http://other\x1b\\c", {"L", "L", "L", ""}},
      {"TooLongUriStartsNone",
       open_link(std::string(kMaxLinkUri + 1, 'u')) + "c",
       {"L", "L", "", ""}},
      {"TooLongIdStartsNone",
       open_link("http://other", "id=" + std::string(kMaxLinkId + 1, 'i')) + "c",
       {"L", "L", "", ""}},
      {"LongestUriIsKept",
       open_link("http://" + std::string(kMaxLinkUri - 7, 'u')) + "c",
       {"L", "L", "O", ""}},
      {"SavedWithTheCursor",
       "\x1b"
       "7" +
           kClose +
           "\x1b"
           "8c",
       {"L", "L", "L", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s(4, 2);
    s.feed(open_link("http://l") + "ab" + c.input);
    std::vector<std::string> got;
    for (const std::string& uri : uris(s, 0))
      got.push_back(uri.empty() ? "" : uri == "http://l" ? "L" : "O");
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Links, SurviveScrollingAndReflow) {
  Script s(6, 2);
  s.feed(open_link("http://w") + "abcdefgh" + kClose + "\r\nx\r\ny");
  ASSERT_EQ(s.term.history_size(), 2u);
  EXPECT_EQ(s.term.link(s.cell(-2, 0).link).uri, "http://w");  // in the scrollback
  EXPECT_EQ(s.term.link(s.cell(-1, 1).link).uri, "http://w");
  EXPECT_EQ(s.cell(-1, 2).link, kNoLink);
  s.term.resize(10, 2);  // the wrapped line joins again
  ASSERT_EQ(s.history(), (Rows{"abcdefgh"}));
  for (std::size_t x = 0; x < 10; ++x)
    EXPECT_EQ(s.cell(-1, x).link != kNoLink, x < 8) << "column " << x;
  s.term.resize(3, 2);                                         // and splits
  EXPECT_EQ(s.term.link(s.cell(-1, 1).link).uri, "http://w");  // "gh"
}

// Numbers are bounded: with every number held by some cell new links are refused, and once
// cells let go of them, numbers are handed out again.
TEST(Links, NumbersAreBoundedAndReused) {
  Script s(100, 25);
  std::string out;
  for (std::size_t i = 0; i < kMaxLinks; ++i)
    out += open_link("http://n/" + std::to_string(i)) + "x";
  s.feed(out);
  EXPECT_EQ(s.term.link(s.cell(20, 46).link).uri, "http://n/2046");
  s.feed(open_link("http://one-too-many") + "y");
  EXPECT_EQ(s.cell(20, 47).link, kNoLink);
  EXPECT_EQ(s.term.link(s.cell(0, 0).link).uri, "http://n/0");

  s.feed(kClose + "\x1b[2J\x1b[3J\x1b[H");
  // A refused link may hold off the next few scans for numbers; one gets through soon.
  LinkId got = kNoLink;
  for (int i = 0; i < 8 && got == kNoLink; ++i) {
    s.feed(open_link("http://again/" + std::to_string(i)) + "z");
    got = s.cell(0, static_cast<std::size_t>(i)).link;
  }
  ASSERT_NE(got, kNoLink);
  EXPECT_TRUE(s.term.link(got).uri.starts_with("http://again/"));
}

struct RunCase {
  std::size_t begin;
  std::size_t end;
  std::size_t plain_end;
  Style style;
  friend bool operator==(const RunCase&, const RunCase&) = default;
};
void PrintTo(const RunCase& r, std::ostream* os) {
  *os << "[" << r.begin << "," << r.end << ") plain to " << r.plain_end << " flags "
      << r.style.flags << " link " << r.style.link;
}

// The runs of the top line, with the ASCII text next() writes for their plain cells.
std::vector<RunCase> runs(const Script& s, RunLinks links, std::string& ascii) {
  std::vector<RunCase> out;
  StyleRuns r(s.term.line(0), links);
  char buffer[64];
  for (StyleRun run; r.next(run, buffer);) {
    out.push_back({run.begin, run.end, run.plain_end, run.style});
    ascii.append(buffer, run.plain_end - run.begin);
  }
  // Without the text the runs are the same, with nothing said about plain cells.
  StyleRuns bare(s.term.line(0), links);
  std::size_t i = 0;
  for (StyleRun run; bare.next(run); ++i) {
    EXPECT_LT(i, out.size());
    if (i >= out.size()) break;
    EXPECT_EQ((RunCase{run.begin, run.end, run.plain_end, run.style}),
              (RunCase{out[i].begin, out[i].end, out[i].begin, out[i].style}));
  }
  EXPECT_EQ(i, out.size());
  return out;
}

TEST(StyleRuns, SplitRowsByStyleAndOptionallyByLink) {
  Script s(12, 1);
  // Red: "ab", "cd" under a link, "e", "é" (not plain), "f"; then in the default style a
  // wide character and its spacer, "g" under another link and two blanks.
  s.feed("\x1b[31mab" + open_link("http://r") + "cd" + kClose +
         "e\xc3\xa9"
         "f\x1b[m\xe4\xb8\xad" +
         open_link("http://d") + "g");
  const Style red{Color::named(1)};
  const Style red_r{Color::named(1), Color::named(kDefaultBackground), 0, s.cell(0, 2).link};
  const Style wide{.flags = flag::kWide};
  const Style spacer{.flags = flag::kWideSpacer};
  const Style linked{.link = s.cell(0, 9).link};

  // Links ignored: a cell of another link within a run ends its plain part, nothing else.
  std::string ascii;
  EXPECT_EQ(runs(s, RunLinks::Ignore, ascii),
            (std::vector<RunCase>{
                {0, 7, 2, red}, {7, 8, 7, wide}, {8, 9, 9, spacer}, {9, 12, 10, Style{}}}));
  EXPECT_EQ(ascii, "ab g");

  ascii.clear();
  EXPECT_EQ(runs(s, RunLinks::Break, ascii), (std::vector<RunCase>{{0, 2, 2, red},
                                                                   {2, 4, 4, red_r},
                                                                   {4, 7, 5, red},
                                                                   {7, 8, 7, wide},
                                                                   {8, 9, 9, spacer},
                                                                   {9, 10, 10, linked},
                                                                   {10, 12, 12, Style{}}}));
  EXPECT_EQ(ascii, "abcde g  ");
}

}  // namespace
}  // namespace vt::test
