// End-to-end tests of watch mode: the finder driven through pipes on real trees that change
// under it, its replies compared with those of a fresh finder started on the same tree. Nothing
// waits for time to pass: after a change, a test asks again each time the finder reports an
// update ("U"), until the replies agree (a finder that never agrees fails on the fixture's
// guard against hung children).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "main/base64.hpp"

namespace {

using fixture::make_dir;
using fixture::make_file;
using fixture::Process;
using fixture::TempDir;

std::string b64(std::string_view s) { return ff::encode_base64(s); }

const std::vector<std::string> kQueries = {"", "a", "src/ma", "x.c"};

// A request for every entry (the empty query) or for the best hits of a query.
std::string request(const std::string& query) {
  return "Q\t" + b64(query) + (query.empty() ? "\t18446744073709551615\n" : "\t40\n");
}

// The finder's replies to kQueries, one string of hit lines each. Update lines that come
// before a reply are taken out and counted in `updates`.
std::vector<std::string> replies(Process& p, int* updates = nullptr) {
  std::string batch;
  for (const std::string& q : kQueries) batch += request(q);
  p.send(batch);
  std::vector<std::string> out;
  std::string current;
  while (out.size() < kQueries.size()) {
    const auto line = p.read_line();
    if (!line) throw std::runtime_error("the finder ended");
    if (line->starts_with("U\t")) {
      if (updates) ++*updates;
    } else if (*line == "D\n") {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current += *line;
    }
  }
  return out;
}

// The reason an error line ("E\t<base64>\n") gives.
std::string error_reason(const std::string& line) {
  return ff::decode_base64(line.substr(2, line.size() - 3)).value_or("");
}

// The replies of a finder started afresh on the tree as it is now.
std::vector<std::string> fresh_replies(const std::vector<std::string>& args,
                                       bool unprivileged = false) {
  Process p(args, {}, unprivileged);
  const auto ready = p.read_line();
  if (!ready || !ready->starts_with("READY\t")) throw std::runtime_error("no ready line");
  return replies(p);
}

// A finder in watch mode.
class Watched {
 public:
  explicit Watched(const std::vector<std::string>& args, bool unprivileged = false)
      : args_(args), unprivileged_(unprivileged), p_(args, {}, unprivileged) {
    const auto ready = p_.read_line();
    EXPECT_TRUE(ready && ready->starts_with("READY\t"));
    p_.send("W\n");
    first_update_ = p_.read_line().value_or("");
  }

  Process& process() { return p_; }
  const std::string& first_update() const { return first_update_; }

  // Asks until the replies equal a fresh finder's, waiting for an update line between tries.
  void agree(const std::string& what) {
    const std::vector<std::string> expected = fresh_replies(args_, unprivileged_);
    std::vector<std::string> got;
    try {
      for (;;) {
        int updates = 0;
        if ((got = replies(p_, &updates)) == expected) return;
        if (updates > 0) continue;  // an update came between the replies: ask again
        const auto line = p_.read_line();
        ASSERT_TRUE(line.has_value()) << what << ": the finder ended";
        ASSERT_TRUE(line->starts_with("U\t")) << what << ": unexpected " << *line;
      }
    } catch (const std::exception& e) {
      FAIL() << what << ": " << e.what() << "\nexpected " << expected[0] << "\ngot " << got[0];
    }
  }

 private:
  std::vector<std::string> args_;
  bool unprivileged_;
  Process p_;
  std::string first_update_;
};

void write_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A small source tree to change.
void seed_tree(const std::string& root) {
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  for (auto f : {"src/main.c", "src/util/x.c", "src/util/y.h", "docs/readme.md", "top.txt",
                 "lib/a/b/c/deep.c", "lib/a/other.c"})
    make_file(root, f);
}

TEST(Watch, ScriptedChangesAgreeWithAFreshScan) {
  TempDir t;
  const std::string ws = t / "ws";
  seed_tree(ws);
  const std::string outside = t / "outside";
  make_dir(t.path(), "outside");
  Watched w({"file-finder", ws, "node_modules"});
  EXPECT_EQ(w.first_update(), "U\t7\n");
  struct Step {
    std::string what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"file created", [&] { write_file(ws + "/new.c"); }},
      {"file created deep", [&] { write_file(ws + "/lib/a/b/c/more.c"); }},
      {"file deleted", [&] { ASSERT_EQ(::unlink((ws + "/top.txt").c_str()), 0); }},
      {"file renamed in its folder", [&] { run("mv " + ws + "/new.c " + ws + "/renamed.c"); }},
      {"file moved to another folder", [&] { run("mv " + ws + "/renamed.c " + ws + "/docs/"); }},
      {"folder with files made", [&] { make_file(ws, "src/ui/view/main_view.c"); }},
      {"folder renamed", [&] { run("mv " + ws + "/src/util " + ws + "/src/tools"); }},
      {"folder moved to another folder", [&] { run("mv " + ws + "/src/tools " + ws + "/lib/"); }},
      {"subtree moved out", [&] { run("mv " + ws + "/lib/a " + outside + "/a"); }},
      {"subtree moved in", [&] { run("mv " + outside + "/a " + ws + "/src/a"); }},
      {"folder replaced by a file",
       [&] {
         run("rm -r " + ws + "/src/a");
         write_file(ws + "/src/a");
       }},
      {"file replaced by a folder",
       [&] {
         run("rm " + ws + "/src/a");
         make_file(ws, "src/a/inner.c");
       }},
      {"hidden and excluded entries beside a file",
       [&] {
         make_file(ws, ".git/config");
         make_file(ws, "src/.cache/x.c");
         make_file(ws, "node_modules/m/index.js");
         write_file(ws + "/src/.hidden.c");
         write_file(ws + "/visible.c");
       }},
      {"names that lower-case alike",
       [&] {
         write_file(ws + "/README.md");
         write_file(ws + "/Readme.md");
         make_file(ws, "Src/Main.c");
       }},
      {"a backslash and bytes that are not UTF-8",
       [&] {
         write_file(ws + "/src\\main.c");
         write_file(ws + "/bad\xFF.c");
       }},
      {"links and pipes are not followed nor indexed",
       [&] {
         ASSERT_EQ(::symlink("src", (ws + "/link").c_str()), 0);
         ASSERT_EQ(::mkfifo((ws + "/pipe").c_str(), 0644), 0);
         write_file(ws + "/after_link.c");
       }},
      {"folder with a case variant removed", [&] { run("rm -r " + ws + "/Src"); }},
      {"many files at once",
       [&] {
         for (int i = 0; i < 300; ++i) write_file(ws + "/docs/page" + std::to_string(i) + ".md");
       }},
      {"a folder emptied and removed", [&] { run("rm -r " + ws + "/docs"); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    w.agree(s.what);
    if (HasFatalFailure()) return;
  }
}

TEST(Watch, PermissionsThatHideAFolderAndShowItAgain) {
  TempDir t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  const std::string ws = t / "ws";
  seed_tree(ws);
  run("chmod -R a+rX " + ws);
  // Run as nobody under the superuser, so that the permissions bind the finder.
  Watched w({"file-finder", ws}, true);
  ASSERT_EQ(::chmod((ws + "/src").c_str(), 0), 0);
  w.agree("folder made unreadable");
  if (HasFatalFailure()) return;
  const std::vector<std::string> hidden = fresh_replies({"file-finder", ws}, true);
  EXPECT_EQ(hidden[0].find(b64("src/main.c")), std::string::npos);  // src/ is out of the index
  ASSERT_EQ(::chmod((ws + "/src").c_str(), 0755), 0);
  w.agree("folder readable again");
  EXPECT_NE(fresh_replies({"file-finder", ws}, true)[0].find(b64("src/util/x.c")),
            std::string::npos);
  if (HasFatalFailure()) return;
  // The root itself: unreadable, the index is empty; readable again, it is whole again.
  ASSERT_EQ(::chmod(ws.c_str(), 0), 0);
  w.agree("root made unreadable");
  if (HasFatalFailure()) return;
  EXPECT_EQ(fresh_replies({"file-finder", ws}, true)[0], "");
  ASSERT_EQ(::chmod(ws.c_str(), 0755), 0);
  w.agree("root readable again");
}

TEST(Watch, DeletedRootEmptiesTheIndexAndTheFinderKeepsServing) {
  TempDir t;
  const std::string ws = t / "ws";
  seed_tree(ws);
  Watched w({"file-finder", ws});
  EXPECT_EQ(w.first_update(), "U\t7\n");
  fixture::remove_tree(ws);
  for (;;) {  // the index empties, in one update or in several
    const auto line = w.process().read_line();
    ASSERT_TRUE(line && line->starts_with("U\t"));
    if (*line == "U\t0\n") break;
  }
  w.process().send("Q\n");
  EXPECT_EQ(w.process().read_line(), "D\n");
  w.process().send("X\n");
  EXPECT_EQ(w.process().wait().code, 0);
}

TEST(Watch, WithoutWNothingChangesAndNoUpdateIsWritten) {
  TempDir t;
  const std::string ws = t / "ws";
  seed_tree(ws);
  Process p({"file-finder", ws});
  EXPECT_EQ(p.read_line(), "READY\t7\n");
  write_file(ws + "/new.c");
  // The index stays what the scan found; the reply holds no update line.
  int updates = 0;
  const std::vector<std::string> before = replies(p, &updates);
  EXPECT_EQ(before[0].find(b64("new.c")), std::string::npos);
  EXPECT_EQ(updates, 0);
  p.close_input();
  EXPECT_EQ(p.read_rest(), "");
}

// A queue of one event loses every event after the first, as a full kernel queue does: the
// changes held up behind it are found only by walking the whole tree again. The finder is
// stopped while the tree changes, so that all the events wait in the queue together.
TEST(Watch, EventQueueOverflowFallsBackToWalkingTheTree) {
  TempDir t;
  const std::string ws = t / "ws";
  seed_tree(ws);
  Watched w({"file-finder-test-hooks", ws, "", "--max-queued-events=1", "--report-rescans"});
  w.process().pause();
  make_file(ws, "src/new/one.c");
  write_file(ws + "/src/new/two.c");
  run("mv " + ws + "/lib " + ws + "/library");
  w.process().resume();
  w.agree("changes of several events");
  if (HasFatalFailure()) return;
  w.process().send("X\n");
  EXPECT_EQ(w.process().wait().code, 0);
  EXPECT_NE(w.process().read_stderr().find("rescan\n"), std::string::npos);
}

// With watches for two directories only, watching stops at W: the index is brought up to date,
// the update line comes, then one error line with the reason, and queries go on.
TEST(Watch, RunningOutOfWatchesStopsWatchingWithOneErrorLine) {
  TempDir t;
  const std::string ws = t / "ws";
  seed_tree(ws);
  Process p({"file-finder-test-hooks", ws, "", "--max-watches=2"});
  EXPECT_EQ(p.read_line(), "READY\t7\n");
  write_file(ws + "/after_ready.c");
  p.send("W\n");
  EXPECT_EQ(p.read_line(), "U\t8\n");
  const auto error = p.read_line();
  ASSERT_TRUE(error && error->starts_with("E\t"));
  const std::string reason = error_reason(*error);
  EXPECT_TRUE(reason.starts_with("watching stopped: cannot watch more directories: ")) << reason;
  EXPECT_NE(reason.find("(os error 28)"), std::string::npos) << reason;
  EXPECT_EQ(replies(p), fresh_replies({"file-finder", ws}));
}

// Watches run out while watching: a subtree moved in needs two more than the limit leaves.
// The whole tree is compared once more, one error line tells why watching stopped, and the
// index is the tree as it was then. A later W starts watching again from an index brought up
// to date.
TEST(Watch, RunningOutOfWatchesLaterStopsWatchingOnceAndWCanStartItAgain) {
  TempDir t;
  const std::string ws = t / "ws";
  seed_tree(ws);  // 8 directories, the root included
  const std::vector<std::string> args = {"file-finder-test-hooks", ws, "", "--max-watches=9"};
  Watched w(args);
  EXPECT_EQ(w.first_update(), "U\t7\n");
  make_file(t.path(), "pkg/sub/module.c");
  make_file(t.path(), "pkg/index.c");
  run("mv " + t / "pkg" + " " + ws + "/pkg");
  for (;;) {  // update lines, then the one error line
    const auto line = w.process().read_line();
    ASSERT_TRUE(line.has_value());
    if (line->starts_with("U\t")) continue;
    ASSERT_TRUE(line->starts_with("E\t")) << *line;
    const std::string reason = error_reason(*line);
    EXPECT_TRUE(reason.starts_with("watching stopped: cannot watch more directories: ")) << reason;
    break;
  }
  const std::vector<std::string> at_stop = fresh_replies(args);
  EXPECT_EQ(replies(w.process()), at_stop);  // nothing more came before the replies
  // No longer followed: the index stays as it was when watching stopped.
  run("rm -r " + ws + "/pkg");
  write_file(ws + "/later.c");
  EXPECT_EQ(replies(w.process()), at_stop);
  // Within the limit again, W catches up with the tree and follows it from then on.
  w.process().send("W\n");
  EXPECT_EQ(w.process().read_line(), "U\t8\n");
  w.agree("watching again");
  if (HasFatalFailure()) return;
  write_file(ws + "/src/after_restart.c");
  w.agree("a change after watching started again");
}

// Random creations, deletions and renames of files and folders, in bursts, each followed by a
// comparison with a fresh scan once the finder agrees.
TEST(Watch, RandomChangesAgreeWithAFreshScan) {
  TempDir t;
  const std::string ws = t / "ws";
  seed_tree(ws);
  Watched w({"file-finder", ws});
  std::mt19937 rng(424242);
  const std::vector<std::string> names = {"a",   "B", "src", "Main.c", "x.c", "util",
                                          "b.h", "A", "é",   "m n",    "z_1", "c"};
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  auto existing = [&](bool dirs) {
    std::vector<std::string> found;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
      for (const std::string& n : names) {
        const std::string child = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (::lstat((ws + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          if (dirs) found.push_back(child);
          walk(child);
        } else if (!dirs) {
          found.push_back(child);
        }
      }
    };
    walk("");
    return found;
  };
  for (int burst = 0; burst < 12; ++burst) {
    for (int op = 0; op < 8; ++op) {
      std::vector<std::string> dirs = existing(true);
      dirs.push_back("");
      const std::string parent = pick(dirs);
      const std::string target = (parent.empty() ? "" : parent + "/") + pick(names);
      const std::string full = ws + "/" + target;
      struct stat st;
      const bool exists = ::lstat(full.c_str(), &st) == 0;
      switch (rng() % 4) {
        case 0:  // create a file, or a folder holding one
          if (exists) break;
          if (rng() % 2) {
            write_file(full);
          } else {
            make_file(ws, target + "/" + pick(names));
          }
          break;
        case 1:  // delete
          if (exists) run("rm -rf '" + full + "'");
          break;
        default: {  // rename or move, files and folders alike
          const std::vector<std::string> files = existing(false);
          const std::vector<std::string> folders = existing(true);
          std::vector<std::string> all = files;
          all.insert(all.end(), folders.begin(), folders.end());
          if (all.empty() || exists) break;
          const std::string from = pick(all);
          if (target.starts_with(from + "/") || target == from) break;
          ASSERT_EQ(std::rename((ws + "/" + from).c_str(), full.c_str()), 0)
              << from << " " << target;
        }
      }
    }
    w.agree("burst " + std::to_string(burst));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
