// The loop with the features a host switches on, turn by turn with a scripted child: coalesced
// frames, where the title, bell, cwd and clipboard events fall, and the input commands.
#include <gtest/gtest.h>

#include "helpers/scripted_session.hpp"

namespace host::testing {
namespace {

using Lines = std::vector<std::string>;

// The features text is pasted into the JSON array as it is, so an empty string gives an empty
// array; each session is 20 columns by 3 lines.
std::string start_with(std::string_view features) {
  return R"({"type":"start","cwd":"/","program":"sh","columns":20,"lines":3,"features":[)" +
         std::string(features) + "]}";
}

TEST(EngineFeatures, CoalescedTurnWritesOneFrameAfterItsLastChunk) {
  ScriptedHost host;
  host.send(start_with(R"("coalesce")"));
  EXPECT_EQ(host.turn(), Lines{"ready"});
  // These three chunks are written before the next turn, so that turn handles all of them.
  host.child_writes("a");
  host.child_writes("\x1b[6n");
  host.child_writes("b");
  // Each chunk gets its own output event; the reply to the position query goes to the child at
  // once, and cursor 1;2 means row 1, column 2, after the "a". Only one frame follows, after the
  // last chunk.
  EXPECT_EQ(host.turn(),
            (Lines{"output a", "output \x1b[6n", "child \x1b[1;2R", "output b", "frame"}));
  EXPECT_EQ(host.transcript.back().frame.text.substr(0, 3), "ab ");
  // A turn without output writes no frame; resize and scroll frames come as always.
  EXPECT_EQ(host.turn(), Lines{});
  host.send(R"({"type":"resize","columns":10,"lines":2})");
  EXPECT_EQ(host.turn(), Lines{"frame"});
}

TEST(EngineFeatures, NoticesFollowTheirChunksOutputAndPrecedeItsFrame) {
  ScriptedHost host;
  host.send(start_with(R"("title","bell","cwd","clipboard")"));
  EXPECT_EQ(host.turn(), Lines{"ready"});
  // The bell, title and clipboard notices come in the order their sequences appear in the chunk.
  host.child_writes("\x07\x1b]2;t\x07\x1b]52;c;eA==\x07");
  host.child_writes("\x1b]7;file://h/x\x1b\\");
  // Without coalescing, each chunk gets its own frame, and the notices from a chunk sit between
  // its output event and that frame.
  EXPECT_EQ(host.turn(),
            (Lines{"output \x07\x1b]2;t\x07\x1b]52;c;eA==\x07", R"(notice {"type":"bell"})",
                   R"(notice {"type":"title","title":"t"})",
                   R"(notice {"type":"clipboard","data":"eA=="})", "frame",
                   "output \x1b]7;file://h/x\x1b\\", R"(notice {"type":"cwd","uri":"file://h/x"})",
                   "frame"}));
}

TEST(EngineFeatures, WithoutFeaturesNothingIsAdded) {
  ScriptedHost host;
  host.send(R"({"type":"start","cwd":"/","program":"sh","columns":20,"lines":3})");
  EXPECT_EQ(host.turn(), Lines{"ready"});
  host.child_writes("\x07\x1b]2;t\x07\x1b[?25l");
  host.child_writes("x");
  EXPECT_EQ(host.turn(), (Lines{"output \x07\x1b]2;t\x07\x1b[?25l", "frame", "output x", "frame"}));
  // Without features, the frame's cursor and modes are left empty.
  EXPECT_FALSE(host.transcript.back().frame.cursor.has_value());
  EXPECT_FALSE(host.transcript.back().frame.modes.has_value());
}

TEST(EngineFeatures, InputCommandsWriteTheirBytesGivenTheModesAtThatMoment) {
  ScriptedHost host;
  host.send(R"({"type":"key","key":"a"})");  // before the start: ignored
  host.send(start_with(""));
  EXPECT_EQ(host.turn(), Lines{"ready"});
  host.send(R"({"type":"key","key":"ArrowUp"})");
  // In normal cursor mode, ArrowUp is sent as CSI A; after 1h it is sent as SS3 A.
  EXPECT_EQ(host.turn(), Lines{"child \x1b[A"});
  host.child_writes("\x1b[?1h\x1b[?2004h\x1b[?1004h");
  EXPECT_EQ(host.turn(), (Lines{"output \x1b[?1h\x1b[?2004h\x1b[?1004h", "frame"}));
  host.send(R"({"type":"key","key":"ArrowUp"})");
  host.send(R"({"type":"paste","text":"a\nb"})");
  host.send(R"({"type":"focus","focused":false})");
  host.send(R"({"type":"mouse","action":"press","button":"left","row":0,"column":0})");
  // The paste is bracketed and its line feed becomes a carriage return, and losing focus is
  // reported. The mouse press writes nothing, since no mouse mode was turned on.
  EXPECT_EQ(host.turn(), (Lines{"child \x1bOA", "child \x1b[200~a\rb\x1b[201~", "child \x1b[O"}));
}

}  // namespace
}  // namespace host::testing
