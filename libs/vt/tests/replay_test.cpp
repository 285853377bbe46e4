// Replays recorded program output (libs/vt/tests/corpus) through the terminal core and compares
// the screen text, the cursor and the alternate-screen state with the screens xterm showed
// (NAME.xterm, tools/record_xterm.py), and the colours and attributes with tmux's styled captures
// (NAME.screen, tools/capture_tmux.sh). A case without xterm screens is held to tmux's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "vt/terminal.hpp"

namespace {

const std::string kCorpusDir = std::string(TW_SOURCE_DIR) + "/libs/vt/tests/corpus";

// The look of a run of characters as tmux reported it.
struct Style {
  vt::Color fg = vt::Color::named(vt::kDefaultForeground);
  vt::Color bg = vt::Color::named(vt::kDefaultBackground);
  std::uint16_t flags = 0;
  friend bool operator==(const Style&, const Style&) = default;
};

// One reference screen: the state after the first `offset` bytes of the recording.
struct Checkpoint {
  std::size_t offset = 0;
  std::int64_t cursor_row = 0;
  std::size_t cursor_column = 0;
  bool alt = false;
  std::vector<std::string> rows;
  // tmux's text and, per row, the style of each character (code point) tmux printed, trailing
  // blanks included as far as tmux prints them. Empty when the case has no tmux screens.
  std::vector<std::string> tmux_rows;
  std::vector<std::vector<Style>> styles;
};

// Attributes compared with tmux: the ones both keep. Wrapped, wide and spacer marks are layout,
// and blinking is not kept by the core.
constexpr std::uint16_t kComparedFlags = vt::flag::kInverse | vt::flag::kBold | vt::flag::kItalic |
                                         vt::flag::kDim | vt::flag::kHidden | vt::flag::kStrikeout |
                                         vt::flag::kAllUnderlines;

enum class Reference { Xterm, Tmux };

struct ReplayCase {
  std::string name;
  std::size_t columns = 0;
  std::size_t lines = 0;
  // A behaviour the core does not have yet: replayed, but not held to the reference.
  bool pending = false;
  Reference reference = Reference::Tmux;
  std::string bytes;
  std::vector<Checkpoint> checkpoints;
  std::string load_error;  // empty when the files were read and parsed
};

// A row on which the core deliberately differs from xterm. The entry gives the core's text and
// says why.
struct KnownDifference {
  std::string_view name;
  std::size_t offset;  // checkpoint
  std::size_t row;
  std::string_view text;
  std::string_view reason;
};

constexpr KnownDifference kKnownDifferences[] = {
    // Invalid UTF-8 gives one U+FFFD per maximal ill-formed subsequence (the Unicode practice):
    // C0 AF is two, a lone continuation byte one, a truncated E2 82 one, the surrogate ED A0 80
    // three, F4 90 80 80 (above U+10FFFF) four, FF one. xterm makes one cell per malformed
    // sequence and keeps overlong and out-of-range forms as values that are no characters.
    {"synth_modes", 611, 16,
     "utf8: [\uFFFD\uFFFD] [\uFFFD] [\uFFFD] [\uFFFD\uFFFD\uFFFD] [\uFFFD\uFFFD\uFFFD\uFFFD] "
     "[\uFFFD] ok",
     "one U+FFFD per maximal ill-formed subsequence"},
};

// A cell whose look tmux reports differently from xterm; the core is held to xterm's.
struct XtermStyle {
  std::string_view name;
  std::size_t offset;
  std::size_t row;
  std::size_t column;
  std::uint16_t flags;  // colours are the defaults in every entry so far
  std::string_view reason;
};

constexpr XtermStyle kXtermStyles[] = {
    // top ends its reverse-video header in the last column and sends EL 0 while the wrap is
    // pending. xterm erases the last cell (checked: 79 cells remain of 80 printed); tmux, whose
    // cursor then sits past the margin, erases nothing and keeps the cell reverse.
    {"top", 28346, 6, 79, 0, "tmux skips EL 0 while a wrap is pending"},
    {"top", 28377, 5, 79, 0, "tmux skips EL 0 while a wrap is pending"},
};

std::string read_file(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "d", "nK", "iK" or "rR,G,B"; `fallback` is the default colour.
bool parse_color(const std::string& text, vt::Color fallback, vt::Color& out) {
  if (text == "d") {
    out = fallback;
    return true;
  }
  if (text.size() < 2) return false;
  std::string rest = text.substr(1);
  if (text[0] == 'n') {
    out = vt::Color::named(static_cast<std::uint16_t>(std::stoul(rest)));
  } else if (text[0] == 'i') {
    out = vt::Color::indexed(static_cast<std::uint8_t>(std::stoul(rest)));
  } else if (text[0] == 'r') {
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(rest.c_str(), "%u,%u,%u", &r, &g, &b) != 3) return false;
    out = vt::Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                         static_cast<std::uint8_t>(b));
  } else {
    return false;
  }
  return true;
}

// One row of runs "N:FG:BG:FLAGS" separated by blanks.
bool parse_style_row(const std::string& line, std::vector<Style>& out) {
  std::istringstream in(line);
  std::string run;
  while (in >> run) {
    std::vector<std::string> parts;
    std::istringstream fields(run);
    for (std::string f; std::getline(fields, f, ':');) parts.push_back(f);
    if (parts.size() != 4) return false;
    Style style;
    if (!parse_color(parts[1], vt::Color::named(vt::kDefaultForeground), style.fg)) return false;
    if (!parse_color(parts[2], vt::Color::named(vt::kDefaultBackground), style.bg)) return false;
    style.flags = static_cast<std::uint16_t>(std::stoul(parts[3]));
    out.insert(out.end(), std::stoul(parts[0]), style);
  }
  return true;
}

// The blocks of NAME.xterm or NAME.screen: "screen OFFSET COLUMNS LINES", "cursor ROW COLUMN",
// (xterm) "wrap 0|1", "alt 0|1", LINES rows of text, then (tmux) "styles" and LINES rows of
// style runs. Whether xterm had a wrap pending is kept for the reader; the core does not show it.
std::string parse_screens(const std::string& text, const ReplayCase& c, Reference ref,
                          std::vector<Checkpoint>& out) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream head(line);
    std::string word;
    Checkpoint cp;
    std::size_t columns = 0;
    std::size_t lines = 0;
    if (!(head >> word >> cp.offset >> columns >> lines) || word != "screen")
      return "bad header: " + line;
    if (columns != c.columns || lines != c.lines) return "size differs from MANIFEST: " + line;
    std::string cursor_line;
    if (!std::getline(in, cursor_line)) return "truncated block";
    std::istringstream cur(cursor_line);
    if (!(cur >> word >> cp.cursor_row >> cp.cursor_column) || word != "cursor")
      return "bad cursor: " + cursor_line;
    if (ref == Reference::Xterm &&
        (!std::getline(in, line) || (line != "wrap 0" && line != "wrap 1")))
      return "bad wrap: " + line;
    if (!std::getline(in, line) || (line != "alt 0" && line != "alt 1")) return "bad alt: " + line;
    cp.alt = line == "alt 1";
    for (std::size_t r = 0; r < lines; ++r) {
      if (!std::getline(in, line)) return "too few rows";
      cp.rows.push_back(line);
    }
    if (ref == Reference::Tmux) {
      if (!std::getline(in, line) || line != "styles") return "no styles after the rows";
      for (std::size_t r = 0; r < lines; ++r) {
        if (!std::getline(in, line)) return "too few style rows";
        cp.styles.emplace_back();
        if (!parse_style_row(line, cp.styles.back())) return "bad style row: " + line;
      }
      cp.tmux_rows = cp.rows;
    }
    if (cp.offset > c.bytes.size()) return "checkpoint beyond the recording";
    if (!out.empty() && cp.offset <= out.back().offset) return "checkpoints out of order";
    out.push_back(std::move(cp));
  }
  if (out.empty()) return "no checkpoints";
  if (out.back().offset != c.bytes.size()) return "last checkpoint is not the end of the recording";
  return {};
}

// Reads NAME.bin and the screens: xterm's for the text, cursor and alternate screen where they
// exist, tmux's for the styles (and for everything when there are no xterm screens).
void load_case(ReplayCase& c) {
  bool ok = false;
  c.bytes = read_file(kCorpusDir + "/" + c.name + ".bin", ok);
  if (!ok) {
    c.load_error = "cannot read " + c.name + ".bin";
    return;
  }
  bool has_xterm = false;
  bool has_tmux = false;
  std::string xterm_text = read_file(kCorpusDir + "/" + c.name + ".xterm", has_xterm);
  std::string tmux_text = read_file(kCorpusDir + "/" + c.name + ".screen", has_tmux);
  std::vector<Checkpoint> tmux;
  if (has_tmux) c.load_error = parse_screens(tmux_text, c, Reference::Tmux, tmux);
  if (!c.load_error.empty()) {
    c.load_error = c.name + ".screen: " + c.load_error;
    return;
  }
  if (!has_xterm) {
    if (!has_tmux) c.load_error = "no " + c.name + ".xterm or .screen";
    c.checkpoints = std::move(tmux);
    return;
  }
  c.reference = Reference::Xterm;
  c.load_error = parse_screens(xterm_text, c, Reference::Xterm, c.checkpoints);
  if (!c.load_error.empty()) {
    c.load_error = c.name + ".xterm: " + c.load_error;
    return;
  }
  if (!has_tmux) return;
  if (tmux.size() != c.checkpoints.size()) {
    c.load_error = "the xterm and tmux screens have different checkpoints";
    return;
  }
  for (std::size_t i = 0; i < tmux.size(); ++i) {
    if (tmux[i].offset != c.checkpoints[i].offset) {
      c.load_error = "the xterm and tmux screens have different checkpoints";
      return;
    }
    c.checkpoints[i].tmux_rows = std::move(tmux[i].tmux_rows);
    c.checkpoints[i].styles = std::move(tmux[i].styles);
  }
}

// MANIFEST lines: NAME COLUMNS LINES [pending].
std::vector<ReplayCase> load_cases() {
  std::vector<ReplayCase> cases;
  bool ok = false;
  std::istringstream manifest(read_file(kCorpusDir + "/MANIFEST", ok));
  if (!ok) {
    ReplayCase missing;
    missing.name = "MANIFEST";
    missing.load_error = "cannot read " + kCorpusDir + "/MANIFEST";
    cases.push_back(missing);
    return cases;
  }
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.empty() || line[0] == '#') continue;
    ReplayCase c;
    std::istringstream fields(line);
    std::string flag;
    fields >> c.name >> c.columns >> c.lines;
    if (fields >> flag) c.pending = flag == "pending";
    if (!flag.empty() && !c.pending)
      c.load_error = "unknown flag in MANIFEST: " + flag;
    else
      load_case(c);
    cases.push_back(std::move(c));
  }
  return cases;
}

const std::vector<ReplayCase>& all_cases() {
  static const std::vector<ReplayCase> cases = load_cases();
  return cases;
}

void append_utf8(std::string& out, char32_t ch) {
  auto u = static_cast<std::uint32_t>(ch);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// A row as the reference prints it: the spacer after a wide character prints nothing, a tab cell
// is a blank, zero-width characters follow their base character, trailing blanks are cut. xterm's
// print shows hidden (SGR 8) text as blanks; tmux's capture shows the characters.
std::string row_text(const vt::Terminal& term, std::int64_t line, Reference ref) {
  std::string out;
  auto cells = term.line(line);
  for (std::size_t col = 0; col < cells.size(); ++col) {
    const vt::Cell& cell = cells[col];
    if (cell.flags & vt::flag::kWideSpacer) continue;
    if (ref == Reference::Xterm && (cell.flags & vt::flag::kHidden)) {
      out += ' ';
      continue;
    }
    append_utf8(out, cell.ch == U'\t' ? U' ' : cell.ch);
    if (cell.extra != 0)
      for (char32_t z : term.zero_width(line, col)) append_utf8(out, z);
  }
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string describe(const vt::Color& c) {
  switch (c.kind) {
    case vt::Color::Kind::Named:
      return "named " + std::to_string(c.named_value());
    case vt::Color::Kind::Indexed:
      return "indexed " + std::to_string(c.a);
    case vt::Color::Kind::Rgb:
      return "rgb " + std::to_string(c.a) + "," + std::to_string(c.b) + "," + std::to_string(c.c);
  }
  return "?";
}

std::string describe(const Style& s) {
  return "fg " + describe(s.fg) + ", bg " + describe(s.bg) + ", flags " + std::to_string(s.flags);
}

// Walks the row's printed cells (spacers print nothing) in step with tmux's characters and reports
// the first cell whose colours or attributes differ. Cells beyond what tmux printed are not
// compared: tmux leaves out trailing erased cells even when they are coloured.
void compare_styles(const std::string& name, std::size_t offset, const vt::Terminal& term,
                    std::int64_t line, const std::vector<Style>& styles, std::ostringstream& diff) {
  auto cells = term.line(line);
  std::size_t at = 0;  // index into `styles`, one entry per code point
  for (std::size_t col = 0; col < cells.size() && at < styles.size(); ++col) {
    const vt::Cell& cell = cells[col];
    if (cell.flags & vt::flag::kWideSpacer) continue;
    Style want = styles[at];
    for (const XtermStyle& x : kXtermStyles)
      if (x.name == name && x.offset == offset && x.row == static_cast<std::size_t>(line) &&
          x.column == col)
        want = Style{vt::Color::named(vt::kDefaultForeground),
                     vt::Color::named(vt::kDefaultBackground), x.flags};
    Style got{cell.fg, cell.bg, static_cast<std::uint16_t>(cell.flags & kComparedFlags)};
    if (!(got == want)) {
      diff << "  row " << line << " column " << col << " style\n    want " << describe(want)
           << "\n    got  " << describe(got) << "\n";
      return;
    }
    at += 1 + (cell.extra != 0 ? term.zero_width(line, col).size() : 0);
  }
}

// Compares the terminal with one checkpoint; returns a readable list of the differences.
std::string compare(const ReplayCase& c, const Checkpoint& cp, const vt::Terminal& term) {
  std::ostringstream diff;
  if (term.columns() != c.columns || term.screen_lines() != c.lines) {
    diff << "  size " << term.columns() << "x" << term.screen_lines() << ", want " << c.columns
         << "x" << c.lines << "\n";
    return diff.str();
  }
  for (std::size_t r = 0; r < c.lines; ++r) {
    const auto line = static_cast<std::int64_t>(r);
    std::string_view want = cp.rows[r];
    for (const KnownDifference& k : kKnownDifferences)
      if (k.name == c.name && k.offset == cp.offset && k.row == r) want = k.text;
    std::string got = row_text(term, line, c.reference);
    if (got != want) {
      diff << "  row " << r << "\n    want |" << want << "|\n    got  |" << got << "|\n";
      continue;  // styles are compared on rows whose text agrees
    }
    // tmux's styles line up only with a row whose text tmux shows the same way.
    if (!cp.tmux_rows.empty() && row_text(term, line, Reference::Tmux) == cp.tmux_rows[r])
      compare_styles(c.name, cp.offset, term, line, cp.styles[r], diff);
  }
  vt::CursorPosition cursor = term.cursor();
  // While a wrap is pending after a character in the last column, tmux reports the cursor one
  // column past the margin; xterm (and a cursor position report) keeps it on the last column.
  std::size_t want_column = cp.cursor_column;
  if (c.reference == Reference::Tmux && want_column == c.columns) want_column = c.columns - 1;
  if (cursor.line != cp.cursor_row || cursor.column != want_column)
    diff << "  cursor " << cursor.line << "," << cursor.column << ", want " << cp.cursor_row << ","
         << want_column << "\n";
  if (term.alt_screen() != cp.alt)
    diff << "  alt screen " << term.alt_screen() << ", want " << cp.alt << "\n";
  return diff.str();
}

// How the recording is cut into advance() calls.
enum class Split { Whole, Random, Bytewise };

// Replays the case once; returns one report per checkpoint that differs from the reference.
std::vector<std::string> replay(const ReplayCase& c, Split split, std::uint32_t seed) {
  std::vector<std::string> reports;
  vt::Terminal term(c.columns, c.lines, nullptr);
  vt::Processor proc;
  std::mt19937 rng(seed);
  std::size_t pos = 0;
  for (const Checkpoint& cp : c.checkpoints) {
    while (pos < cp.offset) {
      std::size_t n = cp.offset - pos;
      if (split == Split::Bytewise) {
        n = 1;
      } else if (split == Split::Random) {
        // Mostly short chunks, which cut sequences and characters often, sometimes long ones.
        std::size_t limit = rng() % 8 == 0 ? 4096 : 16;
        n = std::min(n, 1 + static_cast<std::size_t>(rng() % limit));
      }
      proc.advance(term, std::string_view(c.bytes).substr(pos, n));
      pos += n;
    }
    std::string diff = compare(c, cp, term);
    if (!diff.empty())
      reports.push_back(c.name + " after " + std::to_string(cp.offset) + " of " +
                        std::to_string(c.bytes.size()) + " bytes (seed " + std::to_string(seed) +
                        "):\n" + diff);
  }
  return reports;
}

// Holds the core to every checkpoint. A pending case is replayed all the same (the sanitizers
// watch it) but only reported, with the first difference, until the core has the behaviour.
void check(const ReplayCase& c, Split split, std::initializer_list<std::uint32_t> seeds) {
  ASSERT_TRUE(c.load_error.empty()) << c.name << ": " << c.load_error;
  std::vector<std::string> reports;
  for (std::uint32_t seed : seeds) {
    std::vector<std::string> r = replay(c, split, seed);
    reports.insert(reports.end(), r.begin(), r.end());
  }
  if (c.pending) {
    if (reports.empty())
      GTEST_SKIP() << "pending case " << c.name
                   << " matches xterm now: drop its pending flag in MANIFEST";
    GTEST_SKIP() << "pending case " << c.name << ": " << reports.size() << " of "
                 << c.checkpoints.size() * seeds.size()
                 << " comparisons with xterm differ; first:\n"
                 << reports.front();
  }
  for (const std::string& report : reports) ADD_FAILURE() << report;
}

class Replay : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Replay, WholeRecording) { check(all_cases()[GetParam()], Split::Whole, {0}); }

// Chunk boundaries must not change the outcome: the processor keeps its state between calls.
TEST_P(Replay, RandomChunks) { check(all_cases()[GetParam()], Split::Random, {1, 2, 3}); }

TEST_P(Replay, OneByteAtATime) { check(all_cases()[GetParam()], Split::Bytewise, {0}); }

std::vector<std::size_t> case_indices() {
  std::vector<std::size_t> v(all_cases().size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
  return v;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Replay, ::testing::ValuesIn(case_indices()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           return all_cases()[param.param].name;
                         });

// Finds the checkpoint an exception entry names, or null.
const Checkpoint* find_checkpoint(std::string_view name, std::size_t offset) {
  for (const ReplayCase& c : all_cases())
    if (c.name == name)
      for (const Checkpoint& cp : c.checkpoints)
        if (cp.offset == offset) return &cp;
  return nullptr;
}

// The corpus itself must be complete, or the suite above would quietly test less.
TEST(ReplayCorpus, EveryCaseHasRecordingAndScreens) {
  ASSERT_GE(all_cases().size(), 10u);
  for (const ReplayCase& c : all_cases()) {
    EXPECT_TRUE(c.load_error.empty()) << c.name << ": " << c.load_error;
    EXPECT_GT(c.bytes.size(), 0u) << c.name;
    // Pending cases wait for behaviour that only xterm's screens show.
    EXPECT_TRUE(!c.pending || c.reference == Reference::Xterm) << c.name;
  }
  for (const KnownDifference& k : kKnownDifferences) {
    const Checkpoint* cp = find_checkpoint(k.name, k.offset);
    EXPECT_TRUE(cp != nullptr && k.row < cp->rows.size() && cp->rows[k.row] != k.text)
        << "stale known difference for " << k.name << " at " << k.offset << ": " << k.reason;
  }
  for (const XtermStyle& x : kXtermStyles) {
    const Checkpoint* cp = find_checkpoint(x.name, x.offset);
    EXPECT_TRUE(cp != nullptr && x.row < cp->styles.size() && x.column < cp->styles[x.row].size())
        << "stale xterm style entry for " << x.name << " at " << x.offset << ": " << x.reason;
  }
}

}  // namespace
