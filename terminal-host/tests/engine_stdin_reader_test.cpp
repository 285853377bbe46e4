// The stdin reader over real descriptors: line framing, UTF-8 check, read failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "engine/utf8.hpp"
#include "main/stdin_reader.hpp"

namespace host {
namespace {

using namespace std::chrono_literals;

// Runs the reader over `input` written into a pipe and returns every message it sent.
std::vector<CommandMessage> read_all(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  auto wakeup = std::make_shared<Wakeup>();
  auto [tx, rx] = make_command_channel(wakeup);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  std::thread reader(
      [fd = fds[0], sender = std::move(tx)]() mutable { run_stdin_reader(fd, std::move(sender)); });
  // Taken while the reader runs: the channel holds only so much.
  std::vector<CommandMessage> out;
  std::deque<CommandMessage> taken;
  for (;;) {
    wakeup->wait([&] { return rx.has_items_locked() || rx.disconnected_locked(); }, {},
                 std::chrono::steady_clock::now() + 1s);
    const RecvStatus status = rx.take_all(taken);
    for (auto& message : taken) out.push_back(std::move(message));
    taken.clear();
    if (status == RecvStatus::Disconnected) break;
  }
  writer.join();
  reader.join();
  close(fds[0]);
  return out;
}

std::string failure(const CommandMessage& m) {
  const auto* f = std::get_if<CommandFailure>(&m);
  return f ? f->text : "<command>";
}

TEST(EngineStdinReader, SplitsLinesAndStripsOneCarriageReturn) {
  auto out = read_all(
      "{\"type\":\"shutdown\"}\n"
      "{\"type\":\"shutdown\"}\r\n"
      "\r\n"
      "\n"
      "{\"type\":\"input\",\"data\":\"\"}");  // last line without a line feed
  ASSERT_EQ(out.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<Command>(out[0]));
  EXPECT_TRUE(std::holds_alternative<Command>(out[1]));
  // Both empty lines: the carriage return was removed with the line feed.
  EXPECT_EQ(failure(out[2]), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(failure(out[3]), "EOF while parsing a value at line 1 column 0");
  ASSERT_TRUE(std::holds_alternative<Command>(out[4]));
  EXPECT_TRUE(std::holds_alternative<Command::Input>(std::get<Command>(out[4]).value));
}

// An input line of exactly `size` bytes (before its line end).
std::string input_line(std::size_t size) {
  const std::string head = "{\"type\":\"input\",\"data\":\"";
  return head + std::string(size - head.size() - 2, 'A') + "\"}";
}

TEST(EngineStdinReader, LinesUpToTheLimitAreReadAndLongerOnesReportedOnce) {
  const std::string shutdown = "{\"type\":\"shutdown\"}\n";
  auto out = read_all(input_line(kMaxLineBytes) + "\r\n" + input_line(kMaxLineBytes + 1) + "\n" +
                      shutdown + std::string(3 * kMaxLineBytes, 'B') + "\n" + shutdown +
                      std::string(kMaxLineBytes + 2, 'C'));
  ASSERT_EQ(out.size(), 6u);
  ASSERT_TRUE(std::holds_alternative<Command>(out[0]));
  const auto& input = std::get<Command::Input>(std::get<Command>(out[0]).value);
  EXPECT_EQ(input.data.size() + std::string_view(R"({"type":"input","data":""})").size(),
            kMaxLineBytes);
  EXPECT_EQ(failure(out[1]), kLineTooLongText);
  EXPECT_TRUE(std::holds_alternative<Command>(out[2]));
  // Reported as soon as it is too long, and the rest of it dropped up to its line feed.
  EXPECT_EQ(failure(out[3]), kLineTooLongText);
  EXPECT_TRUE(std::holds_alternative<Command>(out[4]));
  // Too long and without a line feed: reported on its way, not once more at the end of input.
  EXPECT_EQ(failure(out[5]), kLineTooLongText);
}

TEST(EngineStdinReader, AFullChannelHoldsTheReaderBack) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  auto wakeup = std::make_shared<Wakeup>();
  auto [tx, rx] = make_command_channel(wakeup);
  std::thread reader(
      [fd = fds[0], sender = std::move(tx)]() mutable { run_stdin_reader(fd, std::move(sender)); });
  // Numbered bad lines: the channel fills, the reader stops taking, then the pipe fills.
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += "[" + std::to_string(i) + "]\n";
  std::size_t written = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (written < lines.size() && std::chrono::steady_clock::now() - last_progress < 1s) {
    ssize_t n = write(fds[1], lines.data() + written, lines.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      last_progress = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_LT(written, lines.size()) << "the reader took every line into memory";
  // Taking them lets the reader go on; every line arrives, in order.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
  std::thread writer([&] {
    while (written < lines.size()) {
      ssize_t n = write(fds[1], lines.data() + written, lines.size() - written);
      ASSERT_GT(n, 0);
      written += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  std::deque<CommandMessage> taken;
  int next = 0;
  for (;;) {
    const RecvStatus status = rx.take_all(taken);
    if (status == RecvStatus::Disconnected) break;
    for (const auto& message : taken) {
      ASSERT_EQ(failure(message).rfind("invalid type: integer `" + std::to_string(next) + "`", 0),
                0u)
          << failure(message);
      ++next;
    }
    taken.clear();
    if (status == RecvStatus::Empty) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(next, 200000);
  writer.join();
  reader.join();
  close(fds[0]);
}

// The channel's bound counts the bytes a command carries: two commands of more than half the
// bound each never wait in it together, whichever command carries them.
TEST(EngineStdinReader, TheChannelBoundCountsTheBytesOfEveryCommand) {
  const std::string half(kCommandChannelBytes / 2 + 1, 'p');
  const Command carriers[] = {Command{Command::Input{half}}, Command{Command::Paste{half}}};
  for (const Command& command : carriers) {
    auto [tx, rx] = make_command_channel(std::make_shared<Wakeup>());
    CommandMessage first = command;
    CommandMessage second = command;
    EXPECT_TRUE(tx.try_send(first)) << "one message of any size fits into an empty channel";
    EXPECT_FALSE(tx.try_send(second)) << "command " << command.value.index();
  }
}

TEST(EngineStdinReader, InvalidUtf8LosesOnlyItsLine) {
  auto out = read_all("{\"type\":\"input\",\"data\":\"\xff\"}\n{\"type\":\"shutdown\"}\n");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(failure(out[0]), "stream did not contain valid UTF-8");
  EXPECT_TRUE(std::holds_alternative<Command>(out[1]));
}

TEST(EngineStdinReader, GivesUpAfterRepeatedReadFailures) {
  // Reading a directory fails with EISDIR on every attempt.
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto [tx, rx] = make_command_channel(std::make_shared<Wakeup>());
  run_stdin_reader(fd, std::move(tx));  // returns: it does not retry for ever
  close(fd);
  std::vector<std::string> texts;
  std::optional<CommandMessage> item;
  while (rx.try_recv(item) == RecvStatus::Item) texts.push_back(failure(*item));
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kMaxReadFailures));
  for (const auto& t : texts) EXPECT_EQ(t, "Is a directory (os error 21)");
  EXPECT_EQ(rx.try_recv(item), RecvStatus::Disconnected);
}

TEST(EngineStdinReader, EndsWhenTheLoopIsGone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto [tx, rx] = make_command_channel(std::make_shared<Wakeup>());
  { auto gone = std::move(rx); }
  ASSERT_EQ(write(fds[1], "{\"type\":\"shutdown\"}\n", 20), 20);
  run_stdin_reader(fds[0], std::move(tx));  // returns on the failed send, input still open
  close(fds[0]);
  close(fds[1]);
}

TEST(EngineStdinReader, Utf8Check) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"\xc3\xa9", true},           // é
      {"\xe4\xb8\xad", true},       // U+4E2D
      {"\xf0\x9f\x98\x80", true},   // U+1F600
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc3", false},              // cut short
      {"\xe4\xb8", false},
      {"\x80", false},  // lone continuation
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace host
