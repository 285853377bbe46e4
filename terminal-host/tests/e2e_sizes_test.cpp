// terminal-host given sizes without columns and with absurd line counts, as a hostile host might
// send them: the program lives on and every frame stays within the terminal's cell budget.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "helpers/host_process.hpp"

namespace testhost {
namespace {

using namespace std::chrono_literals;

// The terminal core's cell budget (vt::kMaxCells): a screen without columns counts a cell per
// line, so it has at most this many lines, and its frame text as many line feeds less one.
constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 23;

// The next frame event as its raw line (such a frame is megabytes of line feeds: only its head
// and its length matter); output events before it are skipped.
std::optional<std::string> next_frame(HostProcess& host) {
  while (auto line = host.next_line(60s)) {
    if (line->starts_with("{\"type\":\"frame\"")) return line;
    EXPECT_TRUE(line->starts_with("{\"type\":\"output\"")) << line->substr(0, 200);
  }
  return std::nullopt;
}

// The number after `"key":` in the frame's head.
std::uint64_t member(const std::string& frame, const std::string& key) {
  const std::size_t at = frame.find("\"" + key + "\":");
  return at == std::string::npos ? UINT64_MAX : std::stoull(frame.substr(at + key.size() + 3, 24));
}

// Reads frames until one of `lines` lines; each must hold, without columns, exactly its lines
// less one line feeds, never more lines than the budget allows.
void expect_frame_of(HostProcess& host, std::uint64_t lines) {
  for (;;) {
    const auto frame = next_frame(host);
    ASSERT_TRUE(frame) << "no frame of " << lines << " lines: the host died or hung";
    const std::uint64_t columns = member(*frame, "columns");
    const std::uint64_t used = member(*frame, "lines");
    ASSERT_LE(used, kMaxCells);
    if (columns == 0) {
      const std::string head = ",\"text\":\"";
      const std::size_t text = frame->find(head) + head.size();
      std::string feeds;
      for (std::uint64_t i = 1; i < used; ++i) feeds += "\\n";
      EXPECT_EQ(frame->compare(text, feeds.size() + 2, feeds + "\","), 0);
    }
    if (columns == 0 && used == lines) return;
  }
}

TEST(E2eSizes, NoColumnsAndHugeLineCountsKeepFramesInBudget) {
  HostProcess host;
  host.send(start_command("/bin/sh", {"-c", "printf hi; exec cat"}, 0, UINT64_MAX));
  auto ready = host.next_line();
  ASSERT_TRUE(ready);
  ASSERT_EQ(*ready, "{\"type\":\"ready\"}");
  expect_frame_of(host, kMaxCells);  // the frame of the first output

  const struct {
    const char* lines;
    std::uint64_t used;
  } resizes[] = {
      {"18446744073709551615", kMaxCells},
      {"9223372036854775808", kMaxCells},
      {"100000000", kMaxCells},
      {"3", 3},
  };
  for (const auto& r : resizes) {
    SCOPED_TRACE(r.lines);
    host.send(std::string("{\"type\":\"resize\",\"columns\":0,\"lines\":") + r.lines + "}");
    expect_frame_of(host, r.used);
  }

  // A real size again, and the terminal works.
  host.send("{\"type\":\"resize\",\"columns\":10,\"lines\":2}");
  host.send(input_command("ok\n"));
  std::optional<std::string> frame;
  do {
    frame = next_frame(host);
  } while (frame && frame->find("ok") == std::string::npos);
  ASSERT_TRUE(frame) << "the echo of the input never showed";
  EXPECT_EQ(member(*frame, "columns"), 10u);
  EXPECT_EQ(member(*frame, "lines"), 2u);

  host.send("{\"type\":\"shutdown\"}");
  auto status = host.wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace testhost
