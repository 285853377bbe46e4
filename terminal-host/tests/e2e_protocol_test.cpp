// terminal-host driven through its pipes: what reaches the host for lines that are no valid
// command, and the ends of the program that involve no child.
#include <gtest/gtest.h>

#include "helpers/host_process.hpp"

namespace testhost {
namespace {

std::string error_message(const std::optional<Json>& event) {
  if (!event) return "<no event>";
  if ((*event)["type"].str() != "error") return "<" + (*event)["type"].str() + " event>";
  return (*event)["message"].str();
}

TEST(E2eProtocol, ClosingInputAtOnceWritesNothing) {
  HostProcess host;
  host.close_stdin();
  EXPECT_TRUE(host.read_to_end().empty());
  auto status = host.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

TEST(E2eProtocol, ShutdownBeforeStartWritesNothing) {
  HostProcess host;
  host.send("{\"type\":\"shutdown\"}");
  // Commands after shutdown are never handled.
  host.send("{\"type\":\"bogus\"}");
  EXPECT_TRUE(host.read_to_end().empty());
  auto status = host.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

TEST(E2eProtocol, BadLinesGiveOneErrorEachAndChangeNothing) {
  HostProcess host;
  const std::string prefix = "invalid terminal command: ";
  struct Case {
    std::string line;
    std::string message_start;  // the position that follows is the JSON reader's
  };
  const Case cases[] = {
      {"{\"type\":\"stop\"}",
       "unknown variant `stop`, expected one of `start`, `input`, `resize`, `scroll`, `shutdown`"},
      {"{\"type\":\"ready\"}", "unknown variant `ready`"},
      {"{\"columns\":80,\"lines\":24}", "missing field `type`"},
      {"[\"resize\", 80]",
       "invalid length 1, expected struct variant Command::Resize with 2 elements"},
      {"{\"type\":\"input\"}", "missing field `data`"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Command"},
      {"{\"type\":\"shutdown\"} {\"type\":\"shutdown\"}", "trailing characters"},
  };
  for (const auto& c : cases) {
    host.send(c.line);
    std::string message = error_message(host.next_event());
    EXPECT_EQ(message.rfind(prefix + c.message_start, 0), 0u) << c.line << " gave " << message;
    EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
  }
  // An empty line, also one ended by CR LF, is an empty value at column 0.
  host.send("");
  EXPECT_EQ(error_message(host.next_event()),
            prefix + "EOF while parsing a value at line 1 column 0");
  host.send_raw("\r\n");
  EXPECT_EQ(error_message(host.next_event()),
            prefix + "EOF while parsing a value at line 1 column 0");
  // A line that is not UTF-8 is lost; the next one is read normally.
  host.send("{\"type\":\"input\",\"data\":\"\xc3\x28\"}");
  EXPECT_EQ(error_message(host.next_event()), prefix + "stream did not contain valid UTF-8");
  host.send("{\"type\":\"nope\"}");
  EXPECT_EQ(error_message(host.next_event()).rfind(prefix + "unknown variant `nope`", 0), 0u);
}

TEST(E2eProtocol, CommandsWithoutASessionWriteNothing) {
  HostProcess host;
  host.send(input_command("echo hi\n"));
  host.send("{\"type\":\"input\",\"data\":\"not base64!\"}");
  host.send("{\"type\":\"resize\",\"columns\":100,\"lines\":30}");
  host.send("{\"type\":\"scroll\",\"delta\":5}");
  host.send("{\"type\":\"scroll\",\"to_bottom\":true}");
  // The first event must be the answer to this marker: nothing came before it.
  host.send("{\"type\":\"marker\"}");
  EXPECT_EQ(error_message(host.next_event())
                .rfind("invalid terminal command: unknown variant `marker`", 0),
            0u);
  // The last line has no line feed; it is still handled, then input ends.
  host.send_raw("{\"type\":\"last\"}");
  host.close_stdin();
  auto rest = host.read_to_end();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(error_message(rest[0]).rfind("invalid terminal command: unknown variant `last`", 0),
            0u);
  auto status = host.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace testhost
