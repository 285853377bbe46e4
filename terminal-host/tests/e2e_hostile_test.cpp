// terminal-host against hostile conditions: a child that never reads its input, hosts that
// flood commands or send endless lines, and hosts that die or signal terminal-host while a
// child runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "helpers/host_process.hpp"

namespace testhost {
namespace {

using namespace std::chrono_literals;

const std::string kSh = "/bin/sh";

// Reads events until the output seen so far holds "PID=<n>\n", and the frame of that output;
// returns n.
pid_t read_child_pid(HostProcess& host) {
  std::vector<Json> events;
  for (;;) {
    auto event = host.next_event();
    if (!event) {
      ADD_FAILURE() << "the child never printed its pid";
      return -1;
    }
    events.push_back(std::move(*event));
    const std::string out = output_bytes(events);
    const auto at = out.find("PID=");
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      EXPECT_TRUE(host.wait_for("frame"));
      return std::stoi(out.substr(at + 4));
    }
  }
}

bool wait_until_gone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return process_gone(pid);
}

// Sends `line` and then a marker; returns the events between them.
std::vector<Json> events_before_marker(HostProcess& host, const std::string& line) {
  host.send(line);
  host.send("{\"type\":\"marker\"}");
  std::vector<Json> events;
  while (auto e = host.next_event()) {
    if ((*e)["type"].str() == "error" &&
        (*e)["message"].str().find("`marker`") != std::string::npos)
      return events;
    events.push_back(std::move(*e));
  }
  ADD_FAILURE() << "no marker";
  return events;
}

TEST(E2eHostile, AChildThatDoesNotReadHoldsNothingUp) {
  HostProcess host;
  host.send(start_command(kSh, {"-c", "echo \"PID=$$\"; exec sleep 1000"}));
  const pid_t child = read_child_pid(host);
  const std::string feeds = input_command(std::string(64 * 1024, '\n'));
  host.send(feeds);
  host.send(feeds);
  // The loop is not stuck writing into the terminal: a resize is still answered.
  host.send("{\"type\":\"resize\",\"columns\":90,\"lines\":20}");
  bool resized = false;
  while (!resized) {
    auto e = host.next_event();
    ASSERT_TRUE(e) << "no frame for the resize";
    resized = (*e)["type"].str() == "frame" && (*e)["frame"]["columns"].num() == 90;
  }
  // Input beyond what may wait for the child is refused, one error per refused command.
  // (The terminal echoes what it takes, so output and frames come meanwhile.)
  std::string many;
  for (int i = 0; i < 40; ++i) many += feeds + "\n";
  many.pop_back();
  int refused = 0;
  for (const auto& e : events_before_marker(host, many)) {
    const std::string& type = e["type"].str();
    if (type == "output" || type == "frame") continue;
    ASSERT_EQ(type, "error");
    EXPECT_EQ(e["message"].str().rfind("terminal input failed: input buffer full (", 0), 0u)
        << e["message"].str();
    ++refused;
  }
  EXPECT_GE(refused, 20);
  EXPECT_LT(refused, 40);
  host.send("{\"type\":\"shutdown\"}");
  host.read_to_end();
  auto status = host.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(wait_until_gone(child));
}

TEST(E2eHostile, AChildThatEndsWithInputStillWaitingIsReported) {
  HostProcess host;
  host.send(start_command(kSh, {"-c", "echo \"PID=$$\"; exec sleep 1000"}));
  const pid_t child = read_child_pid(host);
  ASSERT_GT(child, 0);
  // More than the terminal takes from a program that never reads; the marker's error shows
  // that terminal-host has taken both inputs and is free again.
  const std::string feeds = input_command(std::string(64 * 1024, '\n'));
  host.send(feeds);
  for (const auto& e : events_before_marker(host, feeds)) {
    ASSERT_NE(e["type"].str(), "error") << e["message"].str();
  }
  // The child ends with input still waiting for it: its end is reported, not held back.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  auto events = host.read_to_end(60s);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"].str(), "exit");
  EXPECT_EQ(events.back()["code"].num(), 1);
  auto status = host.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

TEST(E2eHostile, InputWaitingForASlowReaderArrivesWholeAndInOrder) {
  char path[] = "/tmp/e2e-input-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string data;
  for (int i = 0; data.size() < 600000; ++i) data.push_back(static_cast<char>('a' + i * 7 % 26));
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);

  HostProcess host;
  // The child reads nothing for a while, so most of the input has to wait in terminal-host.
  host.send(start_command(
      kSh, {"-c", "stty raw -echo; echo \"PID=$$\"; sleep 1; head -c " +
                      std::to_string(data.size()) + " | cmp - " + path + " && echo SAME"}));
  read_child_pid(host);
  for (std::size_t at = 0; at < data.size(); at += 60000)
    host.send(input_command(std::string_view(data).substr(at, 60000)));
  auto events = host.read_to_end(60s);
  for (const auto& e : events) EXPECT_NE(e["type"].str(), "error") << e["message"].str();
  EXPECT_NE(output_bytes(events).find("SAME"), std::string::npos) << output_bytes(events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"].str(), "exit");
  EXPECT_EQ(events.back()["code"].num(), 0);
  unlink(path);
}

// Feeds `bytes` again and again into terminal-host's input, without reading its output, until
// `total` bytes are in or the pipe has refused more for a second. Returns the peak resident
// memory of terminal-host meanwhile (KiB); stops early once it passes `give_up_kib`.
long feed_until_pushed_back(HostProcess& host, const std::string& bytes, std::size_t total,
                            long give_up_kib, std::size_t& fed) {
  long peak = 0;
  fed = 0;
  auto last_progress = std::chrono::steady_clock::now();
  std::size_t offset = 0;
  while (fed < total) {
    peak = std::max(peak, memory_kib(host.pid(), "VmHWM"));
    if (peak > give_up_kib) break;
    std::size_t n = host.offer(std::string_view(bytes).substr(offset));
    if (n > 0) {
      fed += n;
      offset = (offset + n) % bytes.size();
      last_progress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_progress > 1s) {
      break;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return std::max(peak, memory_kib(host.pid(), "VmHWM"));
}

TEST(E2eHostile, AFloodOfBadLinesIsPushedBackInsteadOfHeld) {
  HostProcess host({"ASAN_OPTIONS=quarantine_size_mb=16"});
  host.send("{\"type\":\"nope\"}");
  ASSERT_TRUE(host.next_event());
  const long base = memory_kib(host.pid(), "VmHWM");
  // Every line is an error event that nobody reads; 256 MB of them would be far more than
  // terminal-host may hold.
  std::string lines;
  for (int i = 0; i < 4096; ++i) lines += "x\n";
  std::size_t fed = 0;
  const long peak =
      feed_until_pushed_back(host, lines, std::size_t{256} << 20, base + 256 * 1024, fed);
  EXPECT_LT(fed, std::size_t{256} << 20) << "terminal-host never pushed back";
  EXPECT_LT(peak - base, 64 * 1024) << "grew from " << base << " KiB to " << peak << " KiB";
}

TEST(E2eHostile, ALineWithoutEndIsNotHeld) {
  HostProcess host({"ASAN_OPTIONS=quarantine_size_mb=16"});
  host.send("{\"type\":\"nope\"}");
  ASSERT_TRUE(host.next_event());
  const long base = memory_kib(host.pid(), "VmHWM");
  std::size_t fed = 0;
  const std::string block(1 << 20, 'A');
  const std::size_t total = std::size_t{256} << 20;
  const long peak = feed_until_pushed_back(host, block, total, base + 512 * 1024, fed);
  EXPECT_EQ(fed, total);
  // Half of what was fed: one line's worth (8 MiB) and the shadow memory a sanitizer build
  // keeps beside it fit well under that; holding the line would not.
  EXPECT_LT(peak - base, 128 * 1024) << "grew from " << base << " KiB to " << peak << " KiB";
  // The line ends: it was reported once, and the next line is read as usual.
  host.send("\n{\"type\":\"next\"}");
  auto first = host.next_event();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["message"].str(),
            "invalid terminal command: line too long: more than 8388608 bytes");
  auto second = host.next_event();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["message"].str().rfind("invalid terminal command: unknown variant `next`", 0),
            0u);
}

TEST(E2eHostile, TheChildDoesNotOutliveTerminalHost) {
  struct Case {
    const char* name;
    int signal;  // 0: the host closes terminal-host's output instead
    bool close_input = false;
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP},
                        Case{"closed output", 0}, Case{"closed output and input", 0, true}}) {
    SCOPED_TRACE(c.name);
    HostProcess host;
    // The hang-up alone does not end this child.
    host.send(start_command(kSh, {"-c", "trap '' HUP; echo \"PID=$$\"; exec sleep 1000"}));
    const pid_t child = read_child_pid(host);
    ASSERT_GT(child, 0);
    if (c.signal != 0) {
      host.send_signal(c.signal);
    } else {
      if (c.close_input) host.close_stdin();
      host.close_stdout();
    }
    auto status = host.wait_exit();
    ASSERT_TRUE(status) << "terminal-host did not end";
    if (c.signal != 0) {
      // The exit status is the signal's, as without the clean-up.
      EXPECT_FALSE(status->exited);
      EXPECT_EQ(status->code, c.signal);
    } else {
      // A closed output alone ends terminal-host as a failed write does; with its input
      // closed too, the end of input ends it in order.
      EXPECT_TRUE(status->exited);
      EXPECT_EQ(status->code, c.close_input ? 0 : 1);
    }
    EXPECT_TRUE(wait_until_gone(child));
  }
}

}  // namespace
}  // namespace testhost
