// Cost of one frame event on a 240 x 70 screen full of coloured text: building the Frame from
// the terminal core and serialising it into the JSON line the host receives; also with the
// cursor, modes and links members a host can switch on, over a screen with hyperlinks.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "engine/frame.hpp"
#include "event.hpp"
#include "vt/terminal.hpp"

namespace {

constexpr std::size_t kColumns = 240;
constexpr std::size_t kLines = 70;

// Every row is cut into short runs that change colour (named, bright, indexed, rgb) and
// attributes, the way a syntax-highlighted listing looks, so the frame carries many spans.
std::string coloured_screen(bool links = false) {
  static constexpr const char* kStyles[] = {
      "\x1b[0;31m",   "\x1b[0;1;32m",           "\x1b[0;94;44m", "\x1b[0;38;5;208m",
      "\x1b[0;3;35m", "\x1b[0;38;2;10;200;90m", "\x1b[0;4;33m",  "\x1b[0m",
      "\x1b[0;7;36m", "\x1b[0;2;48;5;17m",      "\x1b[0;9;91m",  "\x1b[0;48;2;40;40;40;97m",
  };
  static constexpr const char kWords[] =
      "lorem ipsum dolor sit amet consectetur adipiscing elit sed do ";
  std::string out;
  std::size_t style = 0;
  std::size_t word = 0;
  for (std::size_t line = 0; line < kLines; ++line) {
    std::size_t column = 0;
    while (column < kColumns) {
      out += kStyles[style++ % std::size(kStyles)];
      // Every fifth run a link, one of a few dozen, the way a listing of files with links looks.
      const bool linked = links && style % 5 == 0;
      if (linked)
        out += "\x1b]8;;https://example.com/file/" + std::to_string(style % 37) + "\x1b\\";
      const std::size_t run = 3 + (style * 7) % 9;
      for (std::size_t i = 0; i < run && column < kColumns; ++i, ++column) {
        out += kWords[word++ % (sizeof(kWords) - 1)];
      }
      if (linked) out += "\x1b]8;;\x1b\\";
    }
    // The last row ends without a line break so that nothing scrolls off the screen.
    if (line + 1 < kLines) out += "\r\n";
  }
  return out;
}

struct Screen {
  vt::Terminal terminal{kColumns, kLines, nullptr};
  vt::Processor processor;
  explicit Screen(bool links = false) {
    processor.advance(terminal, coloured_screen(links) + "\x1b[?25l\x1b[5 q\x1b[?1h\x1b[?2004h");
  }
};

// Refuses to time a screen that did not come out as intended (blank, or few styled runs).
bool check_frame(benchmark::State& state, const host::Frame& frame) {
  if (frame.columns != kColumns || frame.lines != kLines || frame.spans.size() < kLines * 10 ||
      frame.text.size() != kColumns * kLines + kLines - 1) {
    state.SkipWithError("the screen did not fill with coloured text");
    return false;
  }
  return true;
}

// A fresh Frame and line per event: the cost with every allocation paid.
void BM_FrameEventFresh(benchmark::State& state) {
  Screen screen;
  if (!check_frame(state, host::build_frame(screen.terminal))) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    host::Frame frame = host::build_frame(screen.terminal);
    std::string line;
    host::serialize_event(line, host::Event{host::Event::FrameEvent{&frame}});
    bytes = line.size();
    benchmark::DoNotOptimize(line.data());
    benchmark::ClobberMemory();
  }
  state.counters["line_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrameEventFresh)->Unit(benchmark::kMicrosecond);

// Frame and line kept between events, as the event loop keeps them.
void BM_FrameEventReused(benchmark::State& state) {
  Screen screen;
  host::Frame frame;
  host::build_frame_into(screen.terminal, frame);
  if (!check_frame(state, frame)) return;
  std::string line;
  for (auto _ : state) {
    host::build_frame_into(screen.terminal, frame);
    line.clear();
    host::serialize_event(line, host::Event{host::Event::FrameEvent{&frame}});
    benchmark::DoNotOptimize(line.data());
    benchmark::ClobberMemory();
  }
  state.counters["spans"] = static_cast<double>(frame.spans.size());
}
BENCHMARK(BM_FrameEventReused)->Unit(benchmark::kMicrosecond);

// As the event loop with cursor, modes and links switched on, over a screen with links.
void BM_FrameEventFeatures(benchmark::State& state) {
  Screen screen(true);
  host::Features features;
  for (host::Feature f : {host::Feature::Cursor, host::Feature::Modes, host::Feature::Links}) {
    features.add(f);
  }
  host::Frame frame;
  host::build_frame_into(screen.terminal, frame, features);
  if (!check_frame(state, frame)) return;
  std::size_t linked = 0;
  for (const host::Span& span : frame.spans) linked += span.link != 0;
  if (linked < kLines || !frame.cursor || !frame.modes) {
    state.SkipWithError("the frame carries no links, cursor or modes");
    return;
  }
  std::string line;
  for (auto _ : state) {
    host::build_frame_into(screen.terminal, frame, features);
    line.clear();
    host::serialize_event(line, host::Event{host::Event::FrameEvent{&frame}});
    benchmark::DoNotOptimize(line.data());
    benchmark::ClobberMemory();
  }
  state.counters["spans"] = static_cast<double>(frame.spans.size());
  state.counters["linked_spans"] = static_cast<double>(linked);
}
BENCHMARK(BM_FrameEventFeatures)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
