// Event lines: the exact compact JSON of every event, the escapes of strings, the frame form,
// and the one write per line with its fatal failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "main/event.hpp"

namespace host {
namespace {

// Wraps the appending serializer so a test can compare one whole line.
std::string line_of(const Event& event) {
  std::string out;
  serialize_event(out, event);
  return out;
}

// Exit codes are written as signed decimal down to INT32_MIN, and messages are written as given.
TEST(SerializeEvent, SimpleEvents) {
  EXPECT_EQ(line_of(Event{Event::Ready{}}), R"({"type":"ready"})");
  EXPECT_EQ(line_of(Event{Event::Output{"aGk="}}), R"({"type":"output","data":"aGk="})");
  EXPECT_EQ(line_of(Event{Event::Exit{0}}), R"({"type":"exit","code":0})");
  EXPECT_EQ(line_of(Event{Event::Exit{-1}}), R"({"type":"exit","code":-1})");
  EXPECT_EQ(line_of(Event{Event::Exit{INT32_MIN}}), R"({"type":"exit","code":-2147483648})");
  EXPECT_EQ(line_of(Event{Event::Error{"invalid terminal command: x"}}),
            R"({"type":"error","message":"invalid terminal command: x"})");
}

// The output event of the event loop encodes the raw chunk straight into the line; it must
// give exactly the line of the event holding the chunk's Base64 text.
TEST(SerializeEvent, OutputEventOfRawBytes) {
  // Every byte value from 0 to 255, used to compare the direct encoder with a hand-built Base64
  // reference.
  std::string all_bytes;
  for (int c = 0; c < 256; ++c) all_bytes.push_back(static_cast<char>(c));
  const struct {
    std::string bytes;
    const char* line;
  } cases[] = {
      {"", R"({"type":"output","data":""})"},
      {"h", R"({"type":"output","data":"aA=="})"},
      {"hi", R"({"type":"output","data":"aGk="})"},
      {"hi!", R"({"type":"output","data":"aGkh"})"},
      {"\x1b[1;31m\"q\"\n", R"({"type":"output","data":"G1sxOzMxbSJxIgo="})"},
      {std::string("\xff\xfe\0", 3), R"({"type":"output","data":"//4A"})"},
  };
  // The "kept" prefix checks that serialize_output_event appends to the buffer and does not
  // overwrite it.
  for (const auto& c : cases) {
    std::string out = "kept";
    serialize_output_event(out, c.bytes);
    EXPECT_EQ(out, std::string("kept") + c.line);
  }
  std::string direct;
  serialize_output_event(direct, all_bytes);
  std::string via_event;
  std::string text;
  for (std::size_t i = 0; i < all_bytes.size(); i += 3) {
    // Reference encoding built by hand, three bytes at a time.
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto byte = [&](std::size_t k) {
      return k < all_bytes.size() ? static_cast<unsigned char>(all_bytes[k]) : 0u;
    };
    // Packs up to three bytes into 24 bits, with missing bytes read as 0. Example: "hi!" gives
    // 0x686921, which splits into the four 6-bit indices 26, 6, 36, 33, or "aGkh".
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    const std::size_t have = all_bytes.size() - i;
    text += kAlphabet[v >> 18];
    text += kAlphabet[(v >> 12) & 63];
    // have counts the bytes left from i. One left yields two characters then "==", and two left
    // yield three characters then "=". 256 bytes end with one left over.
    text += have > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    text += have > 2 ? kAlphabet[v & 63] : '=';
  }
  serialize_event(via_event, Event{Event::Output{text}});
  EXPECT_EQ(direct, via_event);
}

TEST(SerializeEvent, StringsEscapeQuotesBackslashesAndControlBytesOnly) {
  EXPECT_EQ(line_of(Event{Event::Error{"say \"hi\" \\ \x1b[0m"}}),
            R"({"type":"error","message":"say \"hi\" \\ \u001b[0m"})");
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  EXPECT_EQ(
      line_of(Event{Event::Error{controls}}),
      R"({"type":"error","message":")"
      R"(\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
      R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f"})");
  // The solidus, DEL and non-ASCII characters go out as they are.
  EXPECT_EQ(line_of(Event{Event::Error{"a/b\x7f\xc3\xa9\xf0\x9f\x98\x80"}}),
            "{\"type\":\"error\",\"message\":\"a/b\x7f\xc3\xa9\xf0\x9f\x98\x80\"}");
}

TEST(SerializeEvent, SerializingAppendsToTheBuffer) {
  std::string out = "kept";
  serialize_event(out, Event{Event::Ready{}});
  EXPECT_EQ(out, R"(kept{"type":"ready"})");
}

// Members appear in a fixed order. Named and indexed colors carry a number, while an RGB color's
// value is a three-element array. The text is escaped like any other string.
TEST(SerializeEvent, FrameMembersInOrderWithEveryColorForm) {
  Frame frame;
  frame.columns = 3;
  frame.lines = 2;
  frame.text = "ab\t\n\"\\c";
  Span red{0, 2, Color{Color::Kind::Named, 1, {}}, Color{Color::Kind::Named, 257, {}}, 2};
  Span mixed{4, 3, Color{Color::Kind::Indexed, 208, {}}, Color{Color::Kind::Rgb, 0, {10, 200, 255}},
             16384};
  frame.spans = {red, mixed};
  frame.cursor_row = 28;
  frame.cursor_column = 5;
  frame.display_offset = 5;
  frame.history_size = 10000;
  frame.alt_screen = true;
  EXPECT_EQ(
      line_of(Event{Event::FrameEvent{&frame}}),
      R"({"type":"frame","frame":{"columns":3,"lines":2,"text":"ab\t\n\"\\c","spans":[)"
      R"({"start":0,"length":2,"foreground":{"kind":"named","value":1},"background":{"kind":"named","value":257},"flags":2},)"
      R"({"start":4,"length":3,"foreground":{"kind":"indexed","value":208},"background":{"kind":"rgb","value":[10,200,255]},"flags":16384}],)"
      R"("cursor_row":28,"cursor_column":5,"display_offset":5,"history_size":10000,"alt_screen":true}})");

  // A default Frame serializes with zeros, an empty text, an empty span list and alt_screen false.
  Frame empty;
  EXPECT_EQ(
      line_of(Event{Event::FrameEvent{&empty}}),
      R"({"type":"frame","frame":{"columns":0,"lines":0,"text":"","spans":[],)"
      R"("cursor_row":0,"cursor_column":0,"display_offset":0,"history_size":0,"alt_screen":false}})");
}

// Points standard output at a pipe for the life of the object.
class CapturedStdout {
 public:
  // Saves fd 1, then points it at the pipe's write end. The extra write descriptor is then closed,
  // so fd 1 holds the only write end.
  CapturedStdout() {
    if (::pipe(fds_) != 0) ADD_FAILURE() << "pipe";
    saved_ = ::dup(1);
    ::dup2(fds_[1], 1);
    ::close(fds_[1]);
  }
  // Restoring fd 1 drops the last write end of the pipe before its read end is closed.
  ~CapturedStdout() {
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(fds_[0]);
  }
  // Loops because a pipe read may return fewer bytes than asked. It stops early on end of file or
  // an error and returns what it has.
  std::string read_some(std::size_t size) {
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(fds_[0], out.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

// Two events give two lines, each followed by exactly one line feed. The \n inside the message is
// escaped, so it stays on one line.
TEST(WriteEvent, WritesOneLineWithItsLineFeed) {
  CapturedStdout captured;
  write_event(Event{Event::Exit{-1}});
  write_event(Event{Event::Error{"a\nb"}});
  const std::string expected =
      "{\"type\":\"exit\",\"code\":-1}\n{\"type\":\"error\",\"message\":\"a\\nb\"}\n";
  EXPECT_EQ(captured.read_some(expected.size()), expected);
}

TEST(WriteEvent, LongLinesReachANonBlockingPipeWhole) {
  CapturedStdout captured;
  // fd 1 and the pipe's write end share one open file description, so this makes the pipe itself
  // non-blocking.
  ASSERT_EQ(::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK), 0);
  // Far more than a pipe holds: the writer must wait for the reader, not fail or cut the line.
  const std::string message(1 << 20, 'x');
  std::string got;
  // The read runs on a second thread because the 1 MiB line does not fit in the pipe. The 30 extra
  // bytes are the 27-byte prefix, the closing quote and brace, and the line feed.
  std::thread reader([&] { got = captured.read_some(message.size() + 30); });
  write_event(Event{Event::Error{message}});
  reader.join();
  EXPECT_EQ(got, R"({"type":"error","message":")" + message + "\"}\n");
}

TEST(WriteEventDeathTest, AFailedWriteEndsTheProcessWithTheOsError) {
  // The threadsafe style re-runs the test in the child process, which matters here because this
  // test binary also starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SIGPIPE is ignored so the write to the closed pipe fails with EPIPE instead of the process
  // dying by signal. Exit codes 3 and 4 mark a failed setup and a write that returned, and both
  // differ from the expected 1.
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(3);
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        write_event(Event{Event::Ready{}});
        std::_Exit(4);  // not reached when the failure is fatal
      },
      ::testing::ExitedWithCode(1), R"(^failed printing to stdout: Broken pipe \(os error 32\))");
}

}  // namespace
}  // namespace host
