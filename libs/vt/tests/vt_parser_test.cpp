// The processor must give the same result however its input is cut into chunks.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "vt_script.hpp"

namespace vt::test {
namespace {

// Everything observable: every line with its cells and marks, cursor, offsets, events.
std::string snapshot(const Script& s) {
  std::ostringstream out;
  auto colour = [&](const Color& c) {
    out << static_cast<int>(c.kind) << ',' << int{c.a} << ',' << int{c.b} << ',' << int{c.c};
  };
  const auto history = static_cast<std::int64_t>(s.term.history_size());
  for (std::int64_t y = -history; y < static_cast<std::int64_t>(s.term.screen_lines()); ++y) {
    const auto cells = s.term.line(y);
    for (std::size_t x = 0; x < cells.size(); ++x) {
      const Cell& c = cells[x];
      out << utf8(c.ch);
      for (char32_t z : s.term.zero_width(y, x)) out << utf8(z);
      out << '|';
      colour(c.fg);
      out << '/';
      colour(c.bg);
      out << '/' << c.flags << ' ';
    }
    out << '\n';
  }
  out << "cursor " << s.term.cursor().line << ',' << s.term.cursor().column << " alt "
      << s.term.alt_screen();
  for (const auto& [kind, text] : s.rec.events)
    out << "\nevent " << static_cast<int>(kind) << ' ' << text;
  return out.str();
}

std::string corpus() {
  std::string s;
  s += "plain ascii text that wraps around the right margin of the screen\r\n";
  s += "\x1b[1;31mbold red\x1b[0m \x1b[38;2;1;2;3mrgb\x1b[38:5:200m idx\x1b[4:3m curly\x1b[m\r\n";
  s += "wide \xe4\xb8\xad\xe6\x96\x87 emoji \xf0\x9f\x98\x80 e\xcc\x81 zwj "
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\r\n";
  s += "bad \xff\xc0\xaf\xe4\xb8 utf8 \xed\xa0\x80\r\n";
  s += "\x1b]2;a title\x07\x1b]0;other\x1b\\\x1b]52;c;aGk=\x07\x1bP1$qm\x1b\\\x1b_apc\x1b\\";
  s += "\x1b[5n\x1b[6n\x1b[c\x1b[>c\x1b[?1049$p\x1b[18t";
  s += "\ttab\t\x1b[3g\x1b(0lqqk\x1b(B\x1b)0\x0ex\x0f\r\n";
  s += "\x1b[2;5r\x1b[5;1H1\n2\n3\n4\n5\n\x1b[r\x1b[10;1H";
  for (int i = 0; i < 30; ++i)
    s += "line " + std::to_string(i) + " \x1b[3" + std::to_string(i % 8) + "mcolour\x1b[m\r\n";
  s += "\x1b[?1049h\x1b[2J\x1b[Halt screen\x1b[5;5H\x1b[2@\x1b[P\x1b[3X\x1b[L\x1b[M\x1b[?1049l";
  s += "\x1b[?2026hheld\x1b[6n\x1b[?2026lreleased";
  s += "\x1b[4hins\x1b[4l\x1b[20h\n\x1b[20l\x1b#8\x1b[Hafter align\x1b[3b\x1b[99;99H\x1b[6n\x1b"
       "c";
  return s;
}

TEST(Chunking, OneByteAtATimeEqualsWhole) {
  const std::string input = corpus();
  Script whole(24, 8);
  whole.feed(input);
  Script bytes(24, 8);
  for (char c : input) bytes.feed(std::string_view(&c, 1));
  EXPECT_EQ(snapshot(bytes), snapshot(whole));
}

TEST(Chunking, RandomSplitsEqualWhole) {
  const std::string input = corpus();
  Script whole(24, 8);
  whole.feed(input);
  const std::string expected = snapshot(whole);
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    Script split(24, 8);
    std::size_t pos = 0;
    while (pos < input.size()) {
      const std::size_t n = std::min<std::size_t>(input.size() - pos, 1 + rng() % 17);
      split.feed(std::string_view(input).substr(pos, n));
      pos += n;
    }
    ASSERT_EQ(snapshot(split), expected) << "round " << round;
  }
}

// Text mixing scripts goes through the batched printing path when it comes whole, and character
// by character when it comes a byte at a time: both must leave the same screen, whatever margins,
// line sizes, modes and half-overwritten wide characters they meet.
TEST(Chunking, MixedScriptTextOneByteAtATimeEqualsWhole) {
  const char* const pieces[] = {"\xe4\xb8\xad",
                                "\xe6\x96\x87",
                                "a",
                                " ",
                                "ok ",
                                "\xc3\xa9",  // CJK, ASCII, Latin-1
                                "\xf0\x9f\x98\x80",
                                "\xef\xbd\x81",  // emoji, fullwidth a
                                "\r",
                                "\x1b[2G",  // back over what is there, at both alignments
                                "e\xcc\x81",
                                "\xe2\x80\x8b",  // combining acute, zero width space
                                "\xc2\x85",
                                "\xed\xa0\x80",
                                "\xe0\x80",
                                "\xf4\x90\x80\x80",  // C1, invalid forms
                                "\xe4\xb8",
                                "\xff",  // cut off, never UTF-8
                                "\r\n",
                                "\x1b[5G",
                                "\x1b[H",
                                "\x1b[3b",  // moves and REP
                                "\x1b[?69h\x1b[3;12s",
                                "\x1b[?69l",
                                "\x1b[4h",
                                "\x1b[4l",
                                "\x1b[?7l",
                                "\x1b[?7h",
                                "\x1b(0",
                                "\x1b(B",
                                "\x1b#6",
                                "\x1b#5",
                                "\x1b[1;31m",
                                "\x1b[m"};
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::string input;
    for (int i = 0; i < 400; ++i) {
      // Mostly printable pieces and returns over them, so runs grow long before a control ends
      // them and often end on either half of a wide character.
      const std::size_t pick = rng() % 4 == 0 ? rng() % std::size(pieces) : rng() % 10;
      input += pieces[pick];
    }
    Script whole(20, 6);
    whole.feed(input);
    Script bytes(20, 6);
    for (char c : input) bytes.feed(std::string_view(&c, 1));
    ASSERT_EQ(snapshot(bytes), snapshot(whole)) << "round " << round;
  }
}

TEST(Parser, LongParameterListsAndValuesAreBounded) {
  Script s(10, 3);
  std::string many = "\x1b[";
  for (int i = 0; i < 100; ++i) many += "1;";
  many += "31mx";
  s.feed(many);
  EXPECT_EQ(s.cell(0, 0).ch, U'x');
  s.feed("\x1b[99999999999999999999Cy\x1b[99999999999999999999;99999999999999999999Hz");
  EXPECT_EQ(s.row(0), "x        y");
  EXPECT_EQ(s.cell(2, 9).ch, U'z');
}

TEST(Parser, HugeOscIsDroppedWhole) {
  Script s(10, 3);
  s.feed("\x1b]2;" + std::string(3 << 20, 'a') + "\x07ok");
  EXPECT_EQ(s.rec.count(EventKind::Title), 0);
  EXPECT_EQ(s.screen(), Rows{"ok"});
}

TEST(Parser, EscapeInsideStringsEndsThem) {
  Script s(10, 3);
  s.feed("\x1b]2;t\x1b[1mx\x1bPdata\x1b[4my");  // ESC ends the OSC and the DCS, then starts CSI
  EXPECT_EQ(s.rec.count(EventKind::Title), 1);
  EXPECT_EQ(s.row(0), "xy");
  EXPECT_EQ(s.flags(0, 1), flag::kBold | flag::kUnderline);
}

}  // namespace
}  // namespace vt::test
