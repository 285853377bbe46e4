// terminal-host under heavy and short-lived output: nothing lost at the child's exit (also on a
// loaded machine), memory bounded while the host does not read, commands still handled while a
// child floods output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "helpers/host_process.hpp"

namespace testhost {
namespace {

using namespace std::chrono_literals;

// A number from the environment, for running a test harder than `make test` does.
int setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

TEST(E2eOutput, ShortLivedChildLosesNoOutput) {
  // Busy loops keep every core occupied, so terminal-host's pty reader may wait long for a
  // processor while its child is long gone. TW_STRESS_HOGS (busy loops per core),
  // TW_STRESS_NICE (added to terminal-host's niceness) and TW_STRESS_ROUNDS make it harder.
  CpuHogs hogs(setting("TW_STRESS_HOGS", 1));
  const int niceness = setting("TW_STRESS_NICE", 0);
  const int rounds = setting("TW_STRESS_ROUNDS", 40);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HostProcess host({}, {}, niceness);
    host.send(start_command("/bin/sh", {"-c", "printf hi; exit 3"}));
    auto events = host.read_to_end(120s);
    auto types = event_types(events);
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types.front(), "ready");
    EXPECT_EQ(output_bytes(events), "hi");
    EXPECT_EQ(types.back(), "exit");
    EXPECT_EQ(events.back()["code"].num(), 3);
    host.wait_exit();
  }
}

TEST(E2eOutput, LargeOutputRightBeforeExitArrivesWhole) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HostProcess host;
    host.send(start_command(helper("flood"), {"30000"}));  // 270,000 bytes, then exit 0
    auto events = host.read_to_end(60s);
    std::string out = output_bytes(events);
    EXPECT_EQ(out.size(), 30000u * 10u);
    EXPECT_EQ(out.substr(out.size() - 10), "00029999\r\n");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"].str(), "exit");
    EXPECT_EQ(events.back()["code"].num(), 0);
  }
}

// Bytes the flood helper reports written so far.
unsigned long long flood_progress(const std::string& path) {
  std::ifstream in(path);
  unsigned long long n = 0;
  in >> n;
  return n;
}

TEST(E2eOutput, HostThatStopsReadingDoesNotGrowMemory) {
  constexpr long kRssBoundKib = 200 * 1024;
  constexpr unsigned long long kEnough = 300ull << 20;  // more than the bound, were it all kept
  char dir_template[] = "/tmp/e2e-flood-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string progress = std::string(dir_template) + "/written";

  // The allocator of a sanitizer build keeps freed memory for a while; keep that small here.
  HostProcess host({"ASAN_OPTIONS=quarantine_size_mb=16"});
  host.send(start_command(helper("flood"), {"0", progress}));  // without end
  auto first = host.next_event();
  ASSERT_TRUE(first);
  ASSERT_EQ((*first)["type"].str(), "ready");

  // Read nothing: the loop blocks on its output while the child keeps writing, until the
  // terminal stops taking the child's output (no progress for a second) or the child has
  // written more than could ever be held.
  long peak = 0;
  unsigned long long last = 0;
  auto last_change = std::chrono::steady_clock::now();
  for (;;) {
    peak = std::max(peak, memory_kib(host.pid()));
    unsigned long long now_written = flood_progress(progress);
    if (now_written >= kEnough) break;
    if (now_written != last) {
      last = now_written;
      last_change = std::chrono::steady_clock::now();
    } else if (now_written > 0 && std::chrono::steady_clock::now() - last_change > 1s) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(flood_progress(progress), kEnough) << "the child was never held back";
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kRssBoundKib) << "peak resident memory " << peak << " KiB";

  host.send("{\"type\":\"shutdown\"}");
  host.read_to_end(120s);
  EXPECT_TRUE(host.wait_exit());
  unlink(progress.c_str());
  rmdir(dir_template);
}

TEST(E2eOutput, OutputHeldBackByAFullChannelIsNotLost) {
  constexpr unsigned kLines = 4'000'000;  // 40 MB through the terminal, five times the channel
  HostProcess host;
  host.send(start_command(helper("flood"), {std::to_string(kLines)}));
  std::this_thread::sleep_for(1s);  // let the channel fill while nothing is read
  auto events = host.read_to_end(300s);

  std::string out = output_bytes(events);
  ASSERT_EQ(out.size(), std::size_t{kLines} * 10);
  char expected[16];
  for (unsigned n = 0; n < kLines; ++n) {
    std::snprintf(expected, sizeof expected, "%08u\r\n", n);
    ASSERT_EQ(out.compare(std::size_t{n} * 10, 10, expected), 0) << "line " << n;
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"].str(), "exit");
  EXPECT_EQ(events.back()["code"].num(), 0);
}

TEST(E2eOutput, CommandsAreHandledWhileAChildFloods) {
  HostProcess host;
  host.send(start_command(helper("flood"), {"0"}));  // without end
  for (int outputs = 0; outputs < 200;) {
    auto e = host.next_event();
    ASSERT_TRUE(e);
    if ((*e)["type"].str() == "output") ++outputs;
  }
  // A resize is answered, and shutdown ends the program, while output keeps coming.
  host.send("{\"type\":\"resize\",\"columns\":90,\"lines\":20}");
  bool resized = false;
  for (int i = 0; i < 200000 && !resized; ++i) {
    auto e = host.next_event();
    ASSERT_TRUE(e);
    resized = (*e)["type"].str() == "frame" && (*e)["frame"]["columns"].num() == 90;
  }
  EXPECT_TRUE(resized);
  host.send("{\"type\":\"shutdown\"}");
  auto rest = host.read_to_end(120s);
  for (const auto& e : rest) EXPECT_NE(e["type"].str(), "exit");
  auto status = host.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace testhost
