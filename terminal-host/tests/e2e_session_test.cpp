// terminal-host running real children: lifecycle, the child's environment and terminal size,
// replies written back to the child, and when resize and scroll write frames.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "helpers/host_process.hpp"

namespace testhost {
namespace {

using namespace std::chrono_literals;

// Every test starts its child through this shell with -c, so what the child does is written as a
// shell script.
const std::string kSh = "/bin/sh";

// Starts `sh -c script` and returns once the ready event has been read.
void start_shell(HostProcess& host, const std::string& script, std::uint64_t columns = 80,
                 std::uint64_t lines = 24, const std::string& cwd = "/") {
  // The host answers a start with one event before any output, so reading exactly one event here
  // is enough to know whether the child runs.
  host.send(start_command(kSh, {"-c", script}, columns, lines, cwd));
  auto ready = host.next_event();
  ASSERT_TRUE(ready);
  // On a refused start the host's message is added to the failure, so the reason shows in the test
  // log.
  ASSERT_EQ((*ready)["type"].str(), "ready") << "message: " << (*ready)["message"].str();
}

// Reads events until the output seen so far contains `needle`; returns all events read.
std::vector<Json> read_until_output(HostProcess& host, const std::string& needle) {
  std::vector<Json> events;
  // One deadline covers the whole wait; the time left is worked out again before each read, so a
  // stream of small events cannot stretch the wait past 30 seconds.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (output_bytes(events).find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto e = host.next_event(left);
    // No event means the stream ended or the time ran out; the check below then reports the
    // missing text, and the test goes on.
    if (!e) break;
    events.push_back(std::move(*e));
  }
  EXPECT_NE(output_bytes(events).find(needle), std::string::npos) << "never saw output " << needle;
  return events;
}

// The text of the line of `out` that starts with `tag`, without the tag and the line end.
std::string tagged_line(const std::string& out, const std::string& tag) {
  // The tag may be anywhere in the output, not only at a line start, and only its first occurrence
  // counts.
  auto at = out.find(tag);
  if (at == std::string::npos) return "<missing " + tag + ">";
  // Pty output ends lines with "\r\n", so the value stops at either byte. For example,
  // "x\r\nPID=42\r\n" with tag "PID=" gives "42".
  auto end = out.find_first_of("\r\n", at);
  return out.substr(at + tag.size(),
                    end == std::string::npos ? std::string::npos : end - at - tag.size());
}

// This checks the terminal-host process itself, which must exit normally with code 0 whatever code
// its child ended with.
void expect_clean_exit(HostProcess& host) {
  auto status = host.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

TEST(E2eSession, ChildRunsToItsExitCode) {
  HostProcess host;
  host.send(start_command(kSh, {"-c", "printf 'hello\\n'; exit 3"}));
  auto events = host.read_to_end();
  auto types = event_types(events);
  // At least ready, one output, its frame and exit.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types.front(), "ready");
  EXPECT_EQ(types.back(), "exit");
  EXPECT_EQ(events.back()["code"].num(), 3);
  // Every output event is followed at once by its frame.
  for (std::size_t i = 1; i + 1 < types.size(); ++i) {
    if (types[i] == "output") {
      EXPECT_EQ(types[i + 1], "frame") << "event " << i;
    }
    EXPECT_NE(types[i], "error");
  }
  // The shell's "\n" comes back as "\r\n" because the pty's line discipline turns each line feed
  // into a carriage return and a line feed.
  EXPECT_EQ(output_bytes(events), "hello\r\n");
  // Given the loop above, the event before exit is the frame of the last output.
  const Json& last_frame = events[types.size() - 2]["frame"];
  // The space after "hello" is a blank cell of the 80-column row.
  EXPECT_EQ(last_frame["text"].str().substr(0, 6), "hello ");
  EXPECT_EQ(last_frame["columns"].num(), 80);
  EXPECT_EQ(last_frame["lines"].num(), 24);
  EXPECT_EQ(last_frame["cursor_row"].num(), 1);
  expect_clean_exit(host);
}

TEST(E2eSession, SignalledChildExitsWithOne) {
  HostProcess host;
  // The shell kills itself with SIGKILL; a child ended by a signal is reported with code 1, and
  // the host still exits cleanly.
  host.send(start_command(kSh, {"-c", "kill -9 $$"}));
  auto events = host.read_to_end();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["type"].str(), "ready");
  EXPECT_EQ(events.back()["type"].str(), "exit");
  EXPECT_EQ(events.back()["code"].num(), 1);
  expect_clean_exit(host);
}

TEST(E2eSession, SecondStartIsRefusedAndTheFirstChildGoesOn) {
  HostProcess host;
  // The child blocks in read, so it is still running when the second start arrives.
  start_shell(host, "read line; echo \"got $line\"; exit 4");
  host.send(start_command(kSh, {"-c", "exit 9"}));
  auto refused = host.next_event();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["type"].str(), "error");
  EXPECT_EQ((*refused)["message"].str(), "terminal is already running");
  // The carriage return ends the line for read, as Enter does. The test then expects the first
  // child's exit code 4, not the 9 of the refused start.
  host.send(input_command("abc\r"));
  auto events = host.read_to_end();
  EXPECT_NE(output_bytes(events).find("got abc"), std::string::npos);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"].str(), "exit");
  EXPECT_EQ(events.back()["code"].num(), 4);
  expect_clean_exit(host);
}

TEST(E2eSession, FailedStartThenAGoodOne) {
  HostProcess host;
  host.send(start_command("/nonexistent/program", {}));
  auto failed = host.next_event();
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["type"].str(), "error");
  // rfind with position 0 only matches at the start, so this is a prefix test; any detail the host
  // appends after the path is allowed.
  EXPECT_EQ((*failed)["message"].str().rfind("Unable to spawn /nonexistent/program", 0), 0u)
      << (*failed)["message"].str();
  // A failed spawn leaves the host free, so a second start in the same process must work.
  host.send(start_command(kSh, {"-c", "echo second; exit 0"}));
  auto events = host.read_to_end();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["type"].str(), "ready");
  EXPECT_NE(output_bytes(events).find("second"), std::string::npos);
  EXPECT_EQ(events.back()["type"].str(), "exit");
  EXPECT_EQ(events.back()["code"].num(), 0);
}

TEST(E2eSession, ShutdownOrEndOfInputKillsTheChildWithoutAnExitEvent) {
  for (bool by_shutdown : {true, false}) {
    SCOPED_TRACE(by_shutdown ? "shutdown" : "end of input");
    HostProcess host;
    // exec makes sleep take over the shell's process, so the printed PID is the process that must
    // later be killed.
    start_shell(host, "echo \"PID=$$\"; exec sleep 1000");
    // The first newline means the whole PID line has arrived.
    auto seen = read_until_output(host, "\n");
    // stoi stops at the "\r" that tagged_line leaves out anyway.
    pid_t child = std::stoi(tagged_line(output_bytes(seen), "PID="));
    ASSERT_FALSE(process_gone(child));
    if (by_shutdown) {
      host.send("{\"type\":\"shutdown\"}");
    } else {
      host.close_stdin();
    }
    auto rest = host.read_to_end();
    // The host ends the child itself here, so no exit event may be reported for it.
    for (const auto& e : rest) EXPECT_NE(e["type"].str(), "exit");
    expect_clean_exit(host);
    // The child is polled for up to 20 seconds rather than checked once, so the test does not need
    // the child to be gone at the very moment the host exits.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!process_gone(child) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(child));
  }
}

TEST(E2eSession, ChildSeesTermAndFallsBackToHome) {
  char dir_template[] = "/tmp/e2e-home-XXXXXX";
  // mkdtemp replaces the X's in place, so dir_template holds the new directory's path afterwards.
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string home = dir_template;
  struct Case {
    std::string cwd;
    std::string expected_pwd;
  };
  // An empty cwd and one that does not exist both fall back to HOME; an existing directory is used
  // as given.
  const Case cases[] = {{"", home}, {"/nonexistent/dir", home}, {"/usr", "/usr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("cwd '" + c.cwd + "'");
    // The host gets TERM=dumb, and the child must still see the host's own TERM value.
    HostProcess host({"HOME=" + home, "TERM=dumb"});
    host.send(
        start_command(kSh, {"-c", "echo \"TERM=$TERM\"; echo \"PWD=$(pwd)\""}, 80, 24, c.cwd));
    auto out = output_bytes(host.read_to_end());
    EXPECT_EQ(tagged_line(out, "TERM="), "xterm-256color");
    EXPECT_EQ(tagged_line(out, "PWD="), c.expected_pwd);
  }
  // rmdir only succeeds because nothing was written into the directory.
  rmdir(dir_template);
}

TEST(E2eSession, ChildStartsWithoutIgnoredOrBlockedSignals) {
  // terminal-host itself ignores SIGPIPE; its child must not inherit that.
  HostProcess host;
  // Ignored signals stay ignored across exec and the blocked mask is inherited, so grep's own
  // status shows what the host handed down; an all-zero mask means none.
  host.send(start_command(kSh, {"-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status"}));
  auto out = output_bytes(host.read_to_end());
  EXPECT_EQ(tagged_line(out, "SigIgn:\t"), "0000000000000000");
  EXPECT_EQ(tagged_line(out, "SigBlk:\t"), "0000000000000000");
}

// The last frame among `events`.
const Json* last_frame(const std::vector<Json>& events) {
  // It searches from the back and returns a pointer into events, so the pointer is valid only
  // while that vector lives; it is null if no frame came.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if ((*it)["type"].str() == "frame") return &(*it)["frame"];
  }
  return nullptr;
}

TEST(E2eSession, ChildSeesTheClampedSizeWhileFramesKeepTheRequestedOne) {
  struct Case {
    std::uint64_t columns, lines;
    std::string stty;  // rows then columns, as the child sees them
  };
  // The child's winsize holds each dimension in 1..65535: 66000 lines become 65535 and 0 columns
  // become 1. Frames keep the numbers that were asked for.
  const Case cases[] = {
      {80, 24, "24 80"}, {80, 66000, "65535 80"}, {70000, 24, "24 65535"},
      {0, 24, "24 1"},   {80, 0, "1 80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.lines));
    HostProcess host;
    host.send(start_command(kSh, {"-c", "echo \"SIZE=$(stty size)\""}, c.columns, c.lines));
    auto events = host.read_to_end();
    EXPECT_EQ(tagged_line(output_bytes(events), "SIZE="), c.stty);
    const Json* frame = last_frame(events);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ((*frame)["columns"].num(), static_cast<std::int64_t>(c.columns));
    EXPECT_EQ((*frame)["lines"].num(), static_cast<std::int64_t>(c.lines));
    const std::string& text = (*frame)["text"].str();
    if (c.lines == 0) {
      EXPECT_EQ(text, "");
    } else if (c.columns == 0) {
      EXPECT_EQ(text, std::string(c.lines - 1, '\n'));
    } else {
      // Each line has columns cells, and lines less one line feeds separate them; 80 by 24 gives
      // 1920 + 23 = 1943.
      EXPECT_EQ(text.size(), c.columns * c.lines + c.lines - 1);
    }
    // The child's output is plain text in default colours, so no style runs are expected.
    EXPECT_TRUE((*frame)["spans"].array().empty());
  }
}

// Sends `command`, then a marker line that gives an error event; returns the events that came
// between, stopping at the marker.
std::vector<Json> events_before_marker(HostProcess& host, const std::string& command) {
  host.send(command);
  // The host answers this unknown command type with an error that names it. Because commands are
  // answered in order, everything read before that error came from the command or from output
  // already on its way.
  host.send("{\"type\":\"marker\"}");
  std::vector<Json> events;
  for (;;) {
    auto e = host.next_event();
    // The stream ended or a read timed out before the marker came back.
    if (!e) {
      ADD_FAILURE() << "no marker";
      return events;
    }
    if ((*e)["type"].str() == "error" &&
        (*e)["message"].str().find("`marker`") != std::string::npos)
      return events;
    events.push_back(std::move(*e));
  }
}

TEST(E2eSession, ResizeReachesTheChildAndWritesAFrameEveryTime) {
  HostProcess host;
  // With echo off, the typed line is not sent back as output, so the only output is one SIZE line
  // per input line.
  start_shell(host, "stty -echo; while read cmd; do echo \"SIZE=$(stty size)\"; done");
  host.send("{\"type\":\"resize\",\"columns\":100,\"lines\":30}");
  auto frame = host.wait_for("frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["frame"]["columns"].num(), 100);
  EXPECT_EQ((*frame)["frame"]["lines"].num(), 30);
  host.send(input_command("size\r"));
  // stty size prints rows first, so a 100 by 30 resize reads "30 100".
  auto events = read_until_output(host, "SIZE=30 100");

  // Whatever the echo still brings, then the same size again: exactly one frame.
  events_before_marker(host, "{\"type\":\"scroll\",\"delta\":0}");
  // The size has not changed, yet the resize must still write a frame, and only that one.
  auto again = events_before_marker(host, "{\"type\":\"resize\",\"columns\":100,\"lines\":30}");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["type"].str(), "frame");
  EXPECT_EQ(again[0]["frame"]["columns"].num(), 100);
  host.send("{\"type\":\"shutdown\"}");
  host.read_to_end();
}

TEST(E2eSession, ScrollWritesAFrameOnlyWhenTheViewMoves) {
  HostProcess host;
  // printf leaves END without a line feed, so the screen holds 101 lines; exec sleep keeps the
  // child alive without adding output.
  start_shell(host, "seq 1 100; printf END; exec sleep 1000");
  read_until_output(host, "END");
  // Drain the frame of the last chunk.
  auto tail = events_before_marker(host, "{\"type\":\"scroll\",\"to_bottom\":true}");
  for (const auto& e : tail) EXPECT_NE(e["type"].str(), "error");

  // The view is at the bottom already: going to the bottom, a zero delta and a downward delta each
  // move nothing and write no frame.
  EXPECT_TRUE(events_before_marker(host, "{\"type\":\"scroll\",\"to_bottom\":true}").empty());
  EXPECT_TRUE(events_before_marker(host, "{\"type\":\"scroll\",\"delta\":0}").empty());
  EXPECT_TRUE(events_before_marker(host, "{\"type\":\"scroll\",\"delta\":-3}").empty());

  // A delta larger than the history is clamped to it, so the view stops at offset 77 with line "1"
  // on top.
  auto up = events_before_marker(host, "{\"type\":\"scroll\",\"delta\":1000}");
  ASSERT_EQ(up.size(), 1u);
  const Json& frame = up[0]["frame"];
  EXPECT_EQ(frame["history_size"].num(), 77);  // 100 numbers and END on 101 lines, 24 shown
  EXPECT_EQ(frame["display_offset"].num(), 77);
  EXPECT_EQ(frame["text"].str().substr(0, 2), "1 ");
  // Already at the top: the same scroll moves nothing.
  EXPECT_TRUE(events_before_marker(host, "{\"type\":\"scroll\",\"delta\":1000}").empty());

  // From offset 77, seven lines down gives 70.
  auto down = events_before_marker(host, "{\"type\":\"scroll\",\"delta\":-7}");
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0]["frame"]["display_offset"].num(), 70);
  // to_bottom wins over the delta given with it: the offset becomes 0, not 5.
  auto bottom = events_before_marker(host, "{\"type\":\"scroll\",\"to_bottom\":true,\"delta\":5}");
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_EQ(bottom[0]["frame"]["display_offset"].num(), 0);
  host.send("{\"type\":\"shutdown\"}");
  host.read_to_end();
}

TEST(E2eSession, ScrollDoesNothingOnTheAlternateScreen) {
  HostProcess host;
  // The 1049h sequence switches to the alternate screen after 100 lines have filled the history.
  start_shell(host, "seq 1 100; printf '\\033[?1049hALT'; exec sleep 1000");
  read_until_output(host, "ALT");
  // This first scroll only drains the events left over from the output.
  events_before_marker(host, "{\"type\":\"scroll\",\"delta\":0}");
  // The alternate screen has no history, so neither scroll writes a frame.
  EXPECT_TRUE(events_before_marker(host, "{\"type\":\"scroll\",\"delta\":3}").empty());
  EXPECT_TRUE(events_before_marker(host, "{\"type\":\"scroll\",\"to_bottom\":true}").empty());
  host.send("{\"type\":\"shutdown\"}");
  host.read_to_end();
}

// Runs the reply probe with `request` and returns the bytes it read back, hex-escaped.
std::string probe(const std::string& request, int replies = 1) {
  HostProcess host;
  // Each probe runs in a fresh host, so no terminal state carries over from one case to the next.
  host.send(start_command(helper("reply_probe"), {request, std::to_string(replies)}));
  auto events = host.read_to_end();
  EXPECT_FALSE(events.empty());
  if (!events.empty()) {
    EXPECT_EQ(events.back()["type"].str(), "exit");
  }
  return tagged_line(output_bytes(events), "REPLY ");
}

TEST(E2eSession, TerminalRepliesReachTheChild) {
  struct Case {
    std::string request;
    std::string reply;
    int count;
  };
  // Each count tells the probe how many replies to read. A set mode 4 reports 1 where it reported
  // 2 before, and mode ?25 reports 1, then 2 once the cursor is hidden.
  const Case cases[] = {
      {"\x1b[5n", "\\x1b[0n", 1},
      {"\x1b[3;7H\x1b[6n", "\\x1b[3;7R", 1},
      {"\x1b[c", "\\x1b[?6c", 1},
      {"\x1b[0c", "\\x1b[?6c", 1},
      {"\x1b[>c", "\\x1b[>0;2600;1c", 1},
      {"\x1b[4$p\x1b[20$p\x1b[9$p", "\\x1b[4;2$y\\x1b[20;2$y\\x1b[9;0$y", 3},
      {"\x1b[4h\x1b[4$p", "\\x1b[4;1$y", 1},
      {"\x1b[?25$p\x1b[?25l\x1b[?25$p", "\\x1b[?25;1$y\\x1b[?25;2$y", 2},
      {"\x1b[18t", "\\x1b[8;24;80t", 1},
      // Requests that need a front end get nothing; only the status report that follows is
      // answered.
      {"\x1b]52;c;?\x07\x1b]11;?\x07\x1b[14t\x1b[?u\x1b[5n", "\\x1b[0n", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe(c.request, c.count), c.reply) << "request " << c.reply;
  }
}

}  // namespace
}  // namespace testhost
