// Throughput of the terminal core over typical program output, next to libvterm's screen layer fed
// the same bytes at the same size, and the cost of reading every cell of a screen.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "vt/terminal.hpp"

namespace {

struct Size {
  int columns;
  int lines;
};

constexpr Size kSizes[] = {{80, 24}, {240, 70}};
// Each workload is about this long, so one iteration does enough work to time well.
constexpr std::size_t kTargetBytes = 1 << 20;

// A small fixed generator: the same bytes on every run and machine.
struct Lcg {
  std::uint32_t state = 12345;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

const char* const kWords[] = {"the",  "quick",  "brown",  "fox",    "jumps",  "over",
                              "lazy", "dog",    "int",    "return", "const",  "struct",
                              "std",  "vector", "buffer", "line",   "cursor", "terminal"};

std::string plain_text() {
  Lcg rng;
  std::string out;
  while (out.size() < kTargetBytes) {
    std::size_t len = 20 + rng.below(60);
    std::string line;
    while (line.size() < len) {
      line += kWords[rng.below(std::size(kWords))];
      line += ' ';
    }
    out += line;
    out += "\r\n";
  }
  return out;
}

// Colour changes every one to four characters, in all three colour forms, as syntax-highlighted
// listings and coloured logs produce.
std::string sgr_text() {
  Lcg rng;
  std::string out;
  char buf[64];
  std::size_t column = 0;
  while (out.size() < kTargetBytes) {
    switch (rng.below(4)) {
      case 0:
        std::snprintf(buf, sizeof buf, "\x1b[%u;%um", 30 + rng.below(8), 40 + rng.below(8));
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "\x1b[38;5;%um", rng.below(256));
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%u;1m", rng.below(256), rng.below(256),
                      rng.below(256));
        break;
      default:
        std::snprintf(buf, sizeof buf, "\x1b[0;%um", rng.below(2) ? 4 : 7);
        break;
    }
    out += buf;
    std::uint32_t n = 1 + rng.below(4);
    for (std::uint32_t i = 0; i < n; ++i) out += static_cast<char>('a' + rng.below(26));
    column += n;
    if (column > 70) {
      out += "\x1b[m\r\n";
      column = 0;
    }
  }
  return out;
}

// Chinese and Japanese text with emoji and some ASCII, as chat logs and localized tools print.
std::string unicode_text() {
  const char* const pieces[] = {"中文", "字符", "日本語", "テキスト", "한국어", "😀",
                                "🚀",    "👍",    "漢字",   " ",        "ok ",    "é"};
  Lcg rng;
  std::string out;
  std::size_t width = 0;
  while (out.size() < kTargetBytes) {
    out += pieces[rng.below(std::size(pieces))];
    width += 3;
    if (width > 66) {
      out += "\r\n";
      width = 0;
    }
  }
  return out;
}

// Full-screen redraws addressed by cursor position, row by row with colours, as vim and htop
// send them: one frame is every row of the screen.
std::string redraw_text(Size size) {
  Lcg rng;
  std::string out;
  char buf[64];
  while (out.size() < kTargetBytes) {
    out += "\x1b[?25l";
    for (int row = 1; row <= size.lines; ++row) {
      std::snprintf(buf, sizeof buf, "\x1b[%d;1H\x1b[38;5;%um%4d ", row, rng.below(256), row);
      out += buf;
      int column = 5;
      while (column < size.columns - 8) {
        std::snprintf(buf, sizeof buf, "\x1b[%um", rng.below(3) == 0 ? 1 : 22);
        out += buf;
        const char* word = kWords[rng.below(std::size(kWords))];
        std::string w = std::string(word) + ' ';
        if (column + static_cast<int>(w.size()) > size.columns) break;
        out += w;
        column += static_cast<int>(w.size());
      }
      out += "\x1b[m\x1b[K";
    }
    out += "\x1b[?25h";
  }
  return out;
}

std::string workload(const std::string& name, Size size) {
  if (name == "plain") return plain_text();
  if (name == "sgr") return sgr_text();
  if (name == "unicode") return unicode_text();
  return redraw_text(size);
}

// Steady state: untimed passes first until the scrollback is at its limit or stops growing
// (libvterm is given no scrollback at all), so the growth of a young history is not in the
// figure; the cold benchmarks below show that cost.
void advance_vt(benchmark::State& state, const std::string& bytes, Size size) {
  vt::Terminal term(size.columns, size.lines, nullptr);
  vt::Processor proc;
  for (int pass = 0; pass < 64; ++pass) {
    std::size_t before = term.history_size();
    proc.advance(term, bytes);
    if (term.history_size() >= vt::kHistoryLimit || term.history_size() == before) break;
  }
  for (auto _ : state) {
    proc.advance(term, bytes);
    benchmark::DoNotOptimize(term.cursor());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// A libvterm terminal set up as ours is: UTF-8, a screen with the alternate screen, reset.
VTerm* new_libvterm(Size size) {
  VTerm* vterm = vterm_new(size.lines, size.columns);
  vterm_set_utf8(vterm, 1);
  VTermScreen* screen = vterm_obtain_screen(vterm);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  return vterm;
}

void advance_libvterm(benchmark::State& state, const std::string& bytes, Size size) {
  VTerm* vterm = new_libvterm(size);
  vterm_input_write(vterm, bytes.data(), bytes.size());
  for (auto _ : state) {
    vterm_input_write(vterm, bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  vterm_free(vterm);
}

// A new terminal for every megabyte: includes building the screen and growing the scrollback to
// its limit, the cost a fresh session pays.
void cold_vt(benchmark::State& state, const std::string& bytes, Size size) {
  for (auto _ : state) {
    vt::Terminal term(size.columns, size.lines, nullptr);
    vt::Processor proc;
    proc.advance(term, bytes);
    benchmark::DoNotOptimize(term.cursor());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void cold_libvterm(benchmark::State& state, const std::string& bytes, Size size) {
  for (auto _ : state) {
    VTerm* vterm = new_libvterm(size);
    vterm_input_write(vterm, bytes.data(), bytes.size());
    vterm_free(vterm);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Reads every cell of the screen the way a frame builder does: character, zero-width characters,
// both colours and the flags; the screen holds coloured text with wide characters.
void read_cells(benchmark::State& state) {
  const Size size{240, 70};
  vt::Terminal term(size.columns, size.lines, nullptr);
  vt::Processor proc;
  proc.advance(term, redraw_text(size).substr(0, 200000));
  proc.advance(term, "\x1b[5;10H中文字符😀e\xcc\x81\x1b[41m  \x1b[m");
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (int row = 0; row < size.lines; ++row) {
      auto cells = term.line(row);
      for (std::size_t col = 0; col < cells.size(); ++col) {
        const vt::Cell& cell = cells[col];
        sum += static_cast<std::uint64_t>(cell.ch) + cell.flags;
        sum += static_cast<std::uint64_t>(cell.fg.kind) + cell.fg.a + cell.fg.b + cell.fg.c;
        sum += static_cast<std::uint64_t>(cell.bg.kind) + cell.bg.a + cell.bg.b + cell.bg.c;
        if (cell.extra != 0)
          for (char32_t z : term.zero_width(row, col)) sum += z;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * size.columns *
                          size.lines);
}

// A renderer's read of the same screen through StyleRuns, breaking runs where the link changes
// and looking up each link, with a third of the words under links: what a frame with links costs
// on the terminal's side.
void read_runs(benchmark::State& state) {
  const Size size{240, 70};
  vt::Terminal term(size.columns, size.lines, nullptr);
  vt::Processor proc;
  std::string linked;
  bool open = false;
  std::size_t word = 0;
  for (char c : redraw_text(size).substr(0, 200000)) {
    if (c != ' ') {
      linked += c;
      continue;
    }
    if (open) linked += "\x1b]8;;\x1b\\";
    linked += ' ';
    open = ++word % 3 == 0;
    if (open) {
      linked += "\x1b]8;id=" + std::to_string(word % 50) + ";https://example.com/" +
                std::to_string(word % 50) + "\x1b\\";
    }
  }
  proc.advance(term, linked);
  proc.advance(term, "\x1b[5;10H中文字符😀e\xcc\x81\x1b[41m  \x1b[m");
  std::string text(size.columns, ' ');
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (int row = 0; row < size.lines; ++row) {
      auto cells = term.line(row);
      vt::StyleRuns runs(cells, vt::RunLinks::Break);
      for (vt::StyleRun run; runs.next(run, text.data());) {
        sum += run.plain_end + run.style.flags + run.style.fg.a + run.style.bg.a;
        for (std::size_t col = run.plain_end; col < run.end; ++col) {
          sum += static_cast<std::uint64_t>(cells[col].ch);
          if (cells[col].extra != 0)
            for (char32_t z : term.zero_width(row, col)) sum += z;
        }
        if (run.style.link != vt::kNoLink) sum += term.link(run.style.link).uri.size();
      }
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * size.columns *
                          size.lines);
}

// The same read over libvterm's screen, for scale.
void read_cells_libvterm(benchmark::State& state) {
  const Size size{240, 70};
  VTerm* vterm = vterm_new(size.lines, size.columns);
  vterm_set_utf8(vterm, 1);
  VTermScreen* screen = vterm_obtain_screen(vterm);
  vterm_screen_reset(screen, 1);
  std::string bytes =
      redraw_text(size).substr(0, 200000) + "\x1b[5;10H中文字符😀e\xcc\x81\x1b[41m  \x1b[m";
  vterm_input_write(vterm, bytes.data(), bytes.size());
  for (auto _ : state) {
    std::uint64_t sum = 0;
    VTermScreenCell cell;
    for (int row = 0; row < size.lines; ++row) {
      for (int col = 0; col < size.columns; ++col) {
        vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
          sum += cell.chars[i];
        sum += static_cast<std::uint64_t>(cell.width) + cell.attrs.bold + cell.attrs.reverse +
               cell.fg.type + cell.bg.type;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * size.columns *
                          size.lines);
  vterm_free(vterm);
}

// Workload inputs live for the whole run; the benchmarks hold references to them.
std::vector<std::string>& inputs() {
  static std::vector<std::string> v;
  return v;
}

void register_all() {
  inputs().reserve(16);
  for (const char* name : {"plain", "sgr", "unicode", "redraw"}) {
    for (Size size : kSizes) {
      inputs().push_back(workload(name, size));
      const std::string& bytes = inputs().back();
      std::string label =
          std::string(name) + "/" + std::to_string(size.columns) + "x" + std::to_string(size.lines);
      benchmark::RegisterBenchmark(
          ("advance/" + label + "/vt").c_str(),
          [&bytes, size](benchmark::State& s) { advance_vt(s, bytes, size); });
      benchmark::RegisterBenchmark(
          ("advance/" + label + "/libvterm").c_str(),
          [&bytes, size](benchmark::State& s) { advance_libvterm(s, bytes, size); });
    }
  }
  for (Size size : kSizes) {
    const std::string& bytes = inputs()[size.columns == kSizes[0].columns ? 0 : 1];  // plain text
    std::string label = std::to_string(size.columns) + "x" + std::to_string(size.lines);
    benchmark::RegisterBenchmark(("cold/plain/" + label + "/vt").c_str(),
                                 [&bytes, size](benchmark::State& s) { cold_vt(s, bytes, size); });
    benchmark::RegisterBenchmark(
        ("cold/plain/" + label + "/libvterm").c_str(),
        [&bytes, size](benchmark::State& s) { cold_libvterm(s, bytes, size); });
  }
  benchmark::RegisterBenchmark("read_cells/240x70/vt", read_cells);
  benchmark::RegisterBenchmark("read_cells/240x70/libvterm", read_cells_libvterm);
  benchmark::RegisterBenchmark("read_runs/240x70/vt", read_runs);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
