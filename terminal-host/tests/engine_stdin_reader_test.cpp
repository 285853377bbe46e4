// The stdin reader over real descriptors: line framing, UTF-8 check, read failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "main/stdin_reader.hpp"

namespace host {
namespace {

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
  run_stdin_reader(fds[0], std::move(tx));
  writer.join();
  close(fds[0]);
  std::vector<CommandMessage> out;
  std::optional<CommandMessage> item;
  while (rx.try_recv(item) == RecvStatus::Item) out.push_back(std::move(*item));
  EXPECT_EQ(rx.try_recv(item), RecvStatus::Disconnected);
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

TEST(EngineStdinReader, LongLinesHaveNoLimit) {
  std::string data(3 << 20, 'A');
  auto out = read_all("{\"type\":\"input\",\"data\":\"" + data + "\"}\n{\"type\":\"shutdown\"}\n");
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<Command>(out[0]));
  const auto& input = std::get<Command::Input>(std::get<Command>(out[0]).value);
  EXPECT_EQ(input.data.size(), data.size());
  EXPECT_TRUE(std::holds_alternative<Command>(out[1]));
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
