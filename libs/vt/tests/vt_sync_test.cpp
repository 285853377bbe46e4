// Synchronized updates (DECSET 2026): bytes held back until the end sequence or a full buffer.
#include <gtest/gtest.h>

#include <string>

#include "vt_script.hpp"

namespace vt::test {
namespace {

const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";

TEST(SyncUpdate, HeldUntilTheEndSequence) {
  Script s(20, 3);
  s.feed("before" + kBegin + "\r\nheld\x1b[5n");
  EXPECT_EQ(s.screen(), Rows{"before"});
  EXPECT_EQ(s.replies(), "");
  s.feed("more" + kEnd + "after");
  EXPECT_EQ(s.screen(), (Rows{"before", "heldmoreafter"}));
  EXPECT_EQ(s.replies(), "\x1b[0n");
}

TEST(SyncUpdate, SequencesSplitAcrossChunks) {
  Script s(20, 3);
  s.feed("\x1b[?20");
  s.feed("26hab");
  EXPECT_TRUE(s.screen().empty());
  s.feed("\x1b[?202");
  EXPECT_TRUE(s.screen().empty());
  s.feed("6lcd");
  EXPECT_EQ(s.screen(), Rows{"abcd"});
}

TEST(SyncUpdate, ModeReportsWhileActive) {
  Script s(20, 3);
  s.feed(kBegin + "\x1b[?2026$p" + kEnd + "\x1b[?2026$p");
  EXPECT_EQ(s.replies(), "\x1b[?2026;1$y\x1b[?2026;2$y");
}

TEST(SyncUpdate, BeginInsideAnUpdateDoesNotNest) {
  Script s(20, 3);
  s.feed(kBegin + "a" + kBegin + "b");
  EXPECT_TRUE(s.screen().empty());
  s.feed(kEnd + "c");
  EXPECT_EQ(s.screen(), Rows{"abc"});
  s.feed(kBegin + "d");  // a new update after the end is held again
  EXPECT_EQ(s.screen(), Rows{"abc"});
  s.feed(kEnd);
  EXPECT_EQ(s.screen(), Rows{"abcd"});
}

TEST(SyncUpdate, BeginAmongOtherModes) {
  Script s(20, 3);
  s.feed("\x1b[?25;2026hx");
  EXPECT_TRUE(s.screen().empty());
  s.feed(kEnd);
  EXPECT_EQ(s.screen(), Rows{"x"});
}

TEST(SyncUpdate, FullBufferIsAppliedAndTheUpdateEnds) {
  Script s(10, 3);
  s.feed(kBegin);
  // Exactly the buffer's size in plain bytes: held, nothing shown yet.
  s.feed(std::string(kSyncBufferSize - 1, 'x') + "y");
  EXPECT_TRUE(s.screen().empty());
  s.feed("z");                 // would not fit: everything is applied, then 'z' as it comes
  EXPECT_EQ(s.row(2), "xyz");  // 2 MiB of text on 10 columns leaves "xy" on the last row
  s.feed("\x1b[?2026$p");
  EXPECT_EQ(s.replies(), "\x1b[?2026;2$y");
  s.feed("!");
  EXPECT_EQ(s.row(2), "xyz!");
}

TEST(SyncUpdate, EndWithoutBeginIsHarmless) {
  Script s(10, 3);
  s.feed(kEnd + "ok");
  EXPECT_EQ(s.screen(), Rows{"ok"});
}

}  // namespace
}  // namespace vt::test
