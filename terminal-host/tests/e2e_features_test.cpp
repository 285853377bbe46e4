// terminal-host with the features a host switches on, through pipes with real children: each
// feature's frame member or event appears exactly when it is on; the order of a chunk's events;
// coalesced frames; the bytes a program reads for each key, paste, mouse and focus command.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers/host_process.hpp"

namespace testhost {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kAllFeatures = {"cursor", "modes", "links",     "title",
                                               "bell",   "cwd",   "clipboard", "coalesce"};

// A start command with the `features` member (absent when `features` is nullopt).
std::string start_with(const std::string& script, std::optional<std::vector<std::string>> features,
                       std::uint64_t columns = 20, std::uint64_t lines = 3) {
  std::string line = start_command("/bin/sh", {"-c", script}, columns, lines);
  if (!features) return line;
  line.pop_back();
  line += ",\"features\":[";
  for (std::size_t i = 0; i < features->size(); ++i) {
    if (i) line.push_back(',');
    line += quote((*features)[i]);
  }
  return line + "]}";
}

std::vector<Json> run(const std::string& script, std::optional<std::vector<std::string>> features) {
  HostProcess host;
  host.send(start_with(script, std::move(features)));
  auto events = host.read_to_end(60s);
  EXPECT_FALSE(events.empty());
  if (!events.empty()) {
    EXPECT_EQ(events.back()["type"].str(), "exit");
  }
  return events;
}

std::vector<Json> frames_of(const std::vector<Json>& events) {
  std::vector<Json> frames;
  for (const Json& e : events) {
    if (e["type"].str() == "frame") frames.push_back(e["frame"]);
  }
  return frames;
}

// What a feature adds, if the events hold it.
using Finder = std::function<std::optional<Json>(const std::vector<Json>&)>;

Finder event_of(std::string type) {
  return [type](const std::vector<Json>& events) -> std::optional<Json> {
    for (const Json& e : events) {
      if (e["type"].str() == type) return e;
    }
    return std::nullopt;
  };
}

// The member of the last frame, when any frame has it.
Finder frame_member(std::string name) {
  return [name](const std::vector<Json>& events) -> std::optional<Json> {
    auto frames = frames_of(events);
    bool any = false;
    for (const Json& f : frames) any = any || f.has(name);
    if (!any || frames.empty()) return std::nullopt;
    return frames.back()[name];
  };
}

Finder linked_span() {
  return [](const std::vector<Json>& events) -> std::optional<Json> {
    for (const Json& f : frames_of(events)) {
      for (const Json& span : f["spans"].array()) {
        if (span.has("link")) return span;
      }
    }
    return std::nullopt;
  };
}

struct FeatureCase {
  const char* name;
  const char* feature;
  std::string format;  // printf's format: what the program prints
  Finder find;
  std::function<bool(const Json&)> expected;
};

TEST(E2eFeatures, EachMemberOrEventExactlyWhenSwitchedOn) {
  const FeatureCase cases[] = {
      {"cursor hidden, blinking underline", "cursor", R"(\033[?25l\033[3 q)",
       frame_member("cursor"),
       [](const Json& c) {
         return !c["visible"].boolean() && c["shape"].str() == "underline" &&
                c["blinking"].boolean();
       }},
      {"cursor steady bar", "cursor", R"(\033[6 q)", frame_member("cursor"),
       [](const Json& c) {
         return c["visible"].boolean() && c["shape"].str() == "bar" && !c["blinking"].boolean();
       }},
      {"modes", "modes", R"(\033[?1h\033=\033[?2004h\033[?1002h\033[?1015h\033[?1004h\033[?1007h)",
       frame_member("modes"),
       [](const Json& m) {
         return m["application_cursor"].boolean() && m["application_keypad"].boolean() &&
                m["bracketed_paste"].boolean() && m["mouse_tracking"].str() == "button" &&
                m["mouse_encoding"].str() == "urxvt" && m["focus_events"].boolean() &&
                m["alternate_scroll"].boolean();
       }},
      {"modes x10 and utf8", "modes", R"(\033[?9h\033[?1005h)", frame_member("modes"),
       [](const Json& m) {
         return !m["application_cursor"].boolean() && m["mouse_tracking"].str() == "x10" &&
                m["mouse_encoding"].str() == "utf8" && !m["bracketed_paste"].boolean();
       }},
      {"title by OSC 2", "title", R"(\033]2;h\303\251llo\007)", event_of("title"),
       [](const Json& e) { return e["title"].str() == "h\xc3\xa9llo"; }},
      {"title by OSC 0, not UTF-8", "title", R"(\033]0;a\377b\033\134)", event_of("title"),
       [](const Json& e) {
         return e["title"].str() ==
                "a\xef\xbf\xbd"
                "b";
       }},
      {"title reset", "title", R"(\033]2;\007)", event_of("title"),
       [](const Json& e) { return e["title"].str().empty(); }},
      {"bell", "bell", R"(a\007b)", event_of("bell"), [](const Json&) { return true; }},
      {"cwd", "cwd", R"(\033]7;file://box/home/u\007)", event_of("cwd"),
       [](const Json& e) { return e["uri"].str() == "file://box/home/u"; }},
      {"links", "links", R"(x\033]8;id=1;https://e.com/a\033\134ab\033]8;;\033\134)", linked_span(),
       // Default-style linked text gets a span of its own: "ab" after "x".
       [](const Json& s) {
         return s["link"].str() == "https://e.com/a" && s["start"].num() == 1 &&
                s["length"].num() == 2 && s["flags"].num() == 0;
       }},
      {"clipboard", "clipboard", R"(\033]52;c;aGVsbG8=\007)", event_of("clipboard"),
       [](const Json& e) { return e["data"].str() == "aGVsbG8="; }},
  };
  for (const FeatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = "printf '" + c.format + "'";
    auto on = run(script, std::vector<std::string>{c.feature});
    auto found = c.find(on);
    ASSERT_TRUE(found.has_value()) << "missing with " << c.feature << " on";
    EXPECT_TRUE(c.expected(*found));

    std::vector<std::string> others;
    for (const auto& f : kAllFeatures) {
      if (f != c.feature) others.push_back(f);
    }
    EXPECT_FALSE(c.find(run(script, others)).has_value()) << "present with " << c.feature << " off";
    EXPECT_FALSE(c.find(run(script, std::nullopt)).has_value()) << "present without features";
  }
}

TEST(E2eFeatures, ReadyListsTheFeaturesOnlyWhenAsked) {
  auto none = run("true", std::nullopt);
  EXPECT_FALSE(none.front().has("features"));
  auto empty = run("true", std::vector<std::string>{});
  EXPECT_EQ(empty.front()["features"].array().size(), 0u);
  auto some = run("true", std::vector<std::string>{"coalesce", "warp", "bell", "cursor", "bell"});
  std::vector<std::string> listed;
  for (const Json& f : some.front()["features"].array()) listed.push_back(f.str());
  EXPECT_EQ(listed, (std::vector<std::string>{"cursor", "bell", "coalesce"}));
}

TEST(E2eFeatures, ChunkEventsComeInOrderBeforeItsFrame) {
  // One write, so one chunk: its events follow its output event in the order the program
  // raised them, and its frame comes last. The clipboard read is never answered.
  auto events =
      run(R"(printf '\033]2;t\007\007\033]7;file://h/\007\033]52;c;eA==\007\033]52;c;?\007'; )"
          R"(sleep 0.3)",
          kAllFeatures);
  std::vector<std::string> types = event_types(events);
  ASSERT_GE(types.size(), 7u);
  EXPECT_EQ(
      std::vector<std::string>(types.begin(), types.begin() + 7),
      (std::vector<std::string>{"ready", "output", "title", "bell", "cwd", "clipboard", "frame"}));
  // The frame's own members first, then cursor and modes, in that order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : events[6]["frame"].object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"columns", "lines", "text", "spans", "cursor_row",
                                            "cursor_column", "display_offset", "history_size",
                                            "alt_screen", "cursor", "modes"}));
}

TEST(E2eFeatures, CwdThatIsNotUtf8IsDropped) {
  auto events = run(R"(printf '\033]7;file://h/\377\007\033]7;file://h/ok\007')",
                    std::vector<std::string>{"cwd"});
  std::vector<std::string> uris;
  for (const Json& e : events) {
    if (e["type"].str() == "cwd") uris.push_back(e["uri"].str());
  }
  EXPECT_EQ(uris, std::vector<std::string>{"file://h/ok"});
}

// The screen `seq 1 last` leaves on `lines` rows of `columns`: the last numbers, then the empty
// row the cursor is on.
std::string seq_screen(int last, int columns, int lines) {
  std::string text;
  for (int n = last - lines + 2; n <= last; ++n) {
    std::string row = std::to_string(n);
    row.resize(static_cast<std::size_t>(columns), ' ');
    text += row + "\n";
  }
  return text + std::string(static_cast<std::size_t>(columns), ' ');
}

TEST(E2eFeatures, CoalesceWritesOneFrameForTheChunksOfATurn) {
  // The host stops reading until terminal-host's output pipe is full, so the output piles up
  // behind the blocked event writer and the loop then finds many chunks at once.
  constexpr int kLast = 200000;
  HostProcess host;
  host.send(
      start_with("seq 1 " + std::to_string(kLast), std::vector<std::string>{"coalesce"}, 240, 70));
  ASSERT_TRUE(host.wait_for("ready").has_value());
  ASSERT_TRUE(host.wait_unread(60 * 1024)) << "terminal-host's output pipe never filled";
  auto events = host.read_to_end(120s);
  std::size_t outputs = 0;
  std::size_t frames = 0;
  std::string last_frame;
  for (const Json& e : events) {
    if (e["type"].str() == "output") ++outputs;
    if (e["type"].str() == "frame") {
      ++frames;
      last_frame = e["frame"]["text"].str();
    }
  }
  EXPECT_GT(outputs, 1u);
  EXPECT_LT(frames, outputs);
  EXPECT_GE(frames, 1u);
  EXPECT_EQ(last_frame, seq_screen(kLast, 240, 70));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"].str(), "exit");
}

// A program in raw mode that prints, after the modes it switched on and an "R", every byte it
// reads in hex, one per line.
std::string echo_program(const std::string& modes) {
  return "stty raw -echo; printf '" + modes + "R\\n'; exec od -An -tx1 -v -w1";
}

struct InputCase {
  std::string command;  // one command line
  std::string bytes;    // in hex, as od prints them
};

struct ModeGroup {
  const char* name;
  std::string modes;  // printf's format, printed before "R"
  std::vector<InputCase> cases;
};

std::string mouse(const std::string& action, const std::string& button, int row, int column,
                  const std::string& modifiers = "") {
  return R"({"type":"mouse","action":")" + action + R"(","button":")" + button + R"(","row":)" +
         std::to_string(row) + R"(,"column":)" + std::to_string(column) + R"(,"modifiers":[)" +
         modifiers + "]}";
}
std::string key(const std::string& name, const std::string& modifiers = "") {
  return R"({"type":"key","key":)" + quote(name) + R"(,"modifiers":[)" + modifiers + "]}";
}
std::string paste(const std::string& text) {
  return R"({"type":"paste","text":)" + quote(text) + "}";
}
std::string focus(bool on) {
  return std::string(R"({"type":"focus","focused":)") + (on ? "true}" : "false}");
}

TEST(E2eFeatures, ProgramReadsTheBytesOfEachInputCommand) {
  const ModeGroup groups[] = {
      // The program also asks for the clipboard (OSC 52 read) and a colour: neither is ever
      // answered, so the first bytes it reads are those of the first key.
      {"no modes",
       R"(\033]52;c;?\007\033]11;?\007)",
       {
           {key("a"), "61"},
           {key("\xc3\xa9"), "c3 a9"},
           {key("c", R"("ctrl")"), "03"},
           {key("x", R"("alt")"), "1b 78"},
           {key("Enter"), "0d"},
           {key("Backspace"), "7f"},
           {key("Tab", R"("shift")"), "1b 5b 5a"},
           {key("ArrowUp"), "1b 5b 41"},
           {key("ArrowLeft", R"("ctrl")"), "1b 5b 31 3b 35 44"},
           {key("Home"), "1b 5b 48"},
           {key("F1"), "1b 4f 50"},
           {key("F5"), "1b 5b 31 35 7e"},
           {key("PageDown"), "1b 5b 36 7e"},
           {paste("a\r\nb\nc"), "61 0d 62 0d 63"},
           {mouse("press", "left", 0, 0), ""},
           {mouse("wheel", "up", 0, 0), ""},
           {focus(true), ""},
       }},
      {"application cursor, newline, bracketed paste, focus",
       R"(\033[?1h\033[20h\033[?2004h\033[?1004h)",
       {
           {key("ArrowUp"), "1b 4f 41"},
           {key("End"), "1b 4f 46"},
           {key("ArrowUp", R"("shift")"), "1b 5b 31 3b 32 41"},
           {key("Enter"), "0d 0a"},
           {paste("a\nb"), "1b 5b 32 30 30 7e 61 0d 62 1b 5b 32 30 31 7e"},
           // The end mark inside the text loses its ESC: the bracket closes only at the end.
           {paste("x\x1b[201~echo owned\n"),
            "1b 5b 32 30 30 7e 78 5b 32 30 31 7e 65 63 68 6f 20 6f 77 6e 65 64 0d 1b 5b 32 30 31 "
            "7e"},
           {focus(true), "1b 5b 49"},
           {focus(false), "1b 5b 4f"},
       }},
      {"x10 tracking, default encoding",
       R"(\033[?9h)",
       {
           {mouse("press", "left", 2, 4, R"("ctrl")"), "1b 5b 4d 20 25 23"},
           {mouse("release", "left", 2, 4), ""},
           {mouse("wheel", "down", 2, 4), ""},
           {mouse("move", "left", 2, 4), ""},
       }},
      {"normal tracking, SGR encoding",
       R"(\033[?1000h\033[?1006h)",
       {
           {mouse("press", "left", 2, 4), "1b 5b 3c 30 3b 35 3b 33 4d"},
           {mouse("release", "right", 0, 9), "1b 5b 3c 32 3b 31 30 3b 31 6d"},
           {mouse("wheel", "up", 1, 1, R"("shift")"), "1b 5b 3c 36 38 3b 32 3b 32 4d"},
           {mouse("move", "left", 2, 4), ""},
       }},
      {"button tracking, UTF-8 encoding",
       R"(\033[?1002h\033[?1005h)",
       {
           {mouse("move", "left", 0, 199), "1b 5b 4d 40 c3 a8 21"},
           {mouse("move", "none", 0, 1), ""},
           {mouse("release", "middle", 0, 0), "1b 5b 4d 23 21 21"},
       }},
      {"any tracking, urxvt encoding",
       R"(\033[?1003h\033[?1015h)",
       {
           {mouse("move", "none", 1, 2), "1b 5b 36 37 3b 33 3b 32 4d"},
           {mouse("press", "right", 0, 0, R"("alt")"), "1b 5b 34 32 3b 31 3b 31 4d"},
       }},
      {"alternate scroll on the alternate screen",
       R"(\033[?1049h\033[?1007h)",
       {
           {mouse("wheel", "down", 0, 0), "1b 5b 42 1b 5b 42 1b 5b 42"},
           {key("ArrowDown"), "1b 5b 42"},
       }},
  };
  for (const ModeGroup& group : groups) {
    SCOPED_TRACE(group.name);
    HostProcess host;
    host.send(start_with(echo_program(group.modes), std::vector<std::string>{"modes"}, 240, 10));
    // The "R" is on the screen once the modes before it have been applied.
    for (;;) {
      auto frame = host.wait_for("frame");
      ASSERT_TRUE(frame.has_value());
      if ((*frame)["frame"]["text"].str().starts_with("R")) break;
    }
    std::string pending;  // hex read but not yet matched
    for (const InputCase& c : group.cases) {
      SCOPED_TRACE(c.command);
      host.send(c.command);
      host.send(input_command("."));  // 2e ends each case
      std::size_t end;
      while ((end = pending.find("2e")) == std::string::npos) {
        auto output = host.wait_for("output");
        ASSERT_TRUE(output.has_value());
        for (char ch : base64_decode((*output)["data"].str())) {
          if (ch != '\r' && ch != '\n' && ch != ' ') pending.push_back(ch);
          if (ch == '\n') pending.push_back(' ');
        }
      }
      std::string read = pending.substr(0, end);
      pending.erase(0, end + 2);
      while (!read.empty() && read.back() == ' ') read.pop_back();
      while (!read.empty() && read.front() == ' ') read.erase(0, 1);
      while (!pending.empty() && pending.front() == ' ') pending.erase(0, 1);
      EXPECT_EQ(read, c.bytes);
    }
    host.send(R"({"type":"shutdown"})");
  }
}

TEST(E2eFeatures, InputCommandsBeforeStartAreIgnoredAndBadOnesReported) {
  HostProcess host;
  host.send(key("a"));
  host.send(paste("x"));
  host.send(mouse("press", "left", 0, 0));
  host.send(focus(true));
  host.send(R"({"type":"key","key":"Hyper"})");
  auto error = host.next_event(10s);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ((*error)["message"].str(),
            "invalid terminal command: invalid value: string \"Hyper\", expected one printable "
            "character or a key name at line 1 column 28");
  host.close_stdin();
  EXPECT_FALSE(host.next_event(10s).has_value());
}

}  // namespace
}  // namespace testhost
