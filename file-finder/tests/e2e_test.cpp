// End-to-end tests: the finder binary driven through pipes exactly as a host drives it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "main/base64.hpp"

namespace {

using fixture::make_file;
using fixture::Process;
using fixture::TempDir;

// Request and reply fields carry their text base64-encoded, so every expected line is built from
// the encoded form.
std::string b64(std::string_view s) { return ff::encode_base64(s); }

// The first line the finder writes, with the count of indexed files; the Workspace below gives
// 102, which is its 100 numbered files plus fb.md and docs/FooBar.txt.
std::string ready(std::size_t n) { return "READY\t" + std::to_string(n) + "\n"; }

const std::string kInvalid = "E\t" + b64("invalid command") + "\n";

// One reply line split apart; positions stay as the raw comma-separated text so a test can compare
// it exactly, including the empty string.
struct Hit {
  int score;
  std::string path;
  std::string name;
  std::string positions;
};

// Splits one "M" line into its fields, decoding path and name.
Hit parse_hit(const std::string& line) {
  EXPECT_EQ(line.substr(0, 2), "M\t");
  std::vector<std::string> f;
  // Fields start after "M\t". The last one runs to the end minus one byte, which drops the LF, so
  // the line must end in LF. For example, "M\t2\tP\tN\t\n" gives "2", "P", "N" and an empty
  // positions field.
  std::size_t start = 2;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      f.push_back(line.substr(start, line.size() - 1 - start));
      break;
    }
    f.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  EXPECT_EQ(f.size(), 4u) << line;
  // A wrong field count is already recorded as a failure; resizing keeps the indexing below in
  // bounds. Undecodable base64 turns into "?".
  f.resize(4);
  return {std::stoi(f[0]), ff::decode_base64(f[1]).value_or("?"),
          ff::decode_base64(f[2]).value_or("?"), f[3]};
}

// Reads the reply to one query: the M lines up to and including D.
std::vector<Hit> read_reply(Process& p) {
  std::vector<Hit> hits;
  for (;;) {
    const auto line = p.read_line();
    // If the process closes its output before D, the hits gathered so far are returned and the
    // test fails.
    if (!line) {
      ADD_FAILURE() << "output ended inside a reply";
      return hits;
    }
    if (*line == "D\n") return hits;
    hits.push_back(parse_hit(*line));
  }
}

std::vector<std::string> hit_paths(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

// A workspace of 100 files 'f000.txt' .. 'f099.txt' plus 'fb.md' and 'docs/FooBar.txt'.
struct Workspace {
  TempDir dir;
  Workspace() {
    for (int i = 0; i < 100; ++i) {
      std::string name = std::to_string(i);
      // Zero-pads to three digits: i = 7 gives "7", then "f" + "00" + "7" + ".txt", which is
      // "f007.txt".
      name = "f" + std::string(3 - name.size(), '0') + name + ".txt";
      make_file(dir.path(), name);
    }
    make_file(dir.path(), "fb.md");
    make_file(dir.path(), "docs/FooBar.txt");
  }
};

TEST(Finder, NoArgumentsWritesOneErrorAndExitsWithoutReadingInput) {
  Process p({"file-finder"});
  EXPECT_EQ(p.read_rest(), "E\t" + b64("missing workspace root") + "\n");
  // The call returns while stdin is still open, which shows the finder exits after its single E
  // line.
  const auto status = p.wait();  // stdin was never closed, so it did not wait for it
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
}

TEST(Finder, MissingRootServesAnEmptyIndex) {
  TempDir t;
  Process p({"file-finder", t / "does-not-exist"});
  EXPECT_EQ(p.read_line(), ready(0));
  // Both the query for "x" and the bare Q are answered by a lone D on an empty index.
  p.send("Q\t" + b64("x") + "\nQ\n");
  EXPECT_EQ(p.read_line(), "D\n");
  EXPECT_EQ(p.read_line(), "D\n");
  p.close_input();
  EXPECT_EQ(p.read_rest(), "");
  EXPECT_EQ(p.wait().code, 0);
}

TEST(Finder, QueryReplyLinesAndPositions) {
  Workspace w;
  Process p({"file-finder", w.dir.path()});
  EXPECT_EQ(p.read_line(), ready(102));
  p.send("Q\t" + b64("fb") + "\t2\n");
  // Positions are indices into the name: "fb" matches bytes 0 and 1 of fb.md, and F at 0 and B at
  // 3 of FooBar.txt. A limit of 2 stops the reply after these two.
  EXPECT_EQ(p.read_line(), "M\t6114\t" + b64("fb.md") + "\t" + b64("fb.md") + "\t0,1\n");
  // The f000.txt .. f099.txt files hold no 'b'; the runner-up is the camel-case FooBar.txt.
  EXPECT_EQ(p.read_line(),
            "M\t316\t" + b64("docs/FooBar.txt") + "\t" + b64("FooBar.txt") + "\t0,3\n");
  EXPECT_EQ(p.read_line(), "D\n");
  p.send("X\n");
  EXPECT_EQ(p.read_rest(), "");
  EXPECT_EQ(p.wait().code, 0);
}

TEST(Finder, EmptyQueriesListTheIndexInOrder) {
  Workspace w;
  Process p({"file-finder", w.dir.path()});
  EXPECT_EQ(p.read_line(), ready(102));
  // Q alone, Q TAB, blanks only, and unusable query fields all behave as the empty query.
  const std::vector<std::string> requests = {"Q\n",
                                             "Q\t\n",
                                             "Q\t" + b64("  \t ") + "\n",
                                             "Q\tZm9\n",
                                             "Q\t/w==\n",
                                             "Q\tZm9v IA==\n",
                                             "Q\tZm9v\rZm9v\n"};
  for (const auto& r : requests) {
    p.send(r);
    const auto hits = read_reply(p);
    // Every form must return exactly 80 hits, so 80 is the count an empty query gives when there
    // is no limit. Hit 0 is docs/FooBar.txt, so hits 1 to 79 are f000.txt to f078.txt.
    ASSERT_EQ(hits.size(), 80u) << r;
    EXPECT_EQ(hits[0].path, "docs/FooBar.txt");
    EXPECT_EQ(hits[1].path, "f000.txt");
    EXPECT_EQ(hits[79].path, "f078.txt");
    for (const auto& h : hits) {
      EXPECT_EQ(h.score, 2);
      EXPECT_EQ(h.positions, "");
    }
  }
  // The raw line of an empty-query hit ends in TAB LF.
  p.send("Q\t\t1\n");
  EXPECT_EQ(p.read_line(), "M\t2\t" + b64("docs/FooBar.txt") + "\t" + b64("FooBar.txt") + "\t\n");
  EXPECT_EQ(p.read_line(), "D\n");
}

TEST(Finder, LimitField) {
  Workspace w;
  Process p({"file-finder", w.dir.path()});
  EXPECT_EQ(p.read_line(), ready(102));
  const std::string q = "Q\t" + b64("txt") + "\t";
  // "txt" matches 101 files: the 100 numbered ones and FooBar.txt. A plain decimal number,
  // optionally with a leading +, is the limit; any other text falls back to 80. The largest 64-bit
  // unsigned value is accepted and returns all 101; one more overflows and falls back to 80.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"+5", 5},
      {"5", 5},
      {"-5", 80},
      {"5x", 80},
      {" 5", 80},
      {"", 80},
      {"0", 0},
      {"000", 0},
      {"18446744073709551615", 101},
      {"18446744073709551616", 80},
  };
  for (const auto& [field, count] : cases) {
    p.send(q + field + "\n");
    EXPECT_EQ(read_reply(p).size(), count) << "limit field '" << field << "'";
  }
}

TEST(Finder, PaddedGroupsAnywhereInTheQuery) {
  Workspace w;
  Process p({"file-finder", w.dir.path()});
  EXPECT_EQ(p.read_line(), ready(102));
  // Padding may end a group in the middle of the field. The groups join into the same query as
  // "fb", so the score matches the plain "fb" query above.
  p.send("Q\tZg==Yg==\t1\n");  // 'f' then 'b'
  const auto hits = read_reply(p);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "fb.md");
  EXPECT_EQ(hits[0].score, 6114);
}

TEST(Finder, InvalidCommandsAndLineEnds) {
  Workspace w;
  Process p({"file-finder", w.dir.path()});
  EXPECT_EQ(p.read_line(), ready(102));
  // An empty line, a lower-case or doubled command letter, a space in place of TAB, and a bare CR
  // LF are each rejected with one E line. In "Q\r\r\n" only one CR is taken as part of the line
  // end, which leaves "Q\r".
  for (std::string bad : std::vector<std::string>{"\n", "q\n", "QQ\n", "Q " + b64("fb") + "\n",
                                                  "\r\n", "x\n", "Q\r\r\n"}) {
    p.send(bad);
    EXPECT_EQ(p.read_line(), kInvalid) << bad;
  }
  // CR LF is a line end; the next request is served normally.
  p.send("Q\t" + b64("fb") + "\t1\r\n");
  const auto hits = read_reply(p);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "fb.md");
  // A last line without LF is still a request.
  p.send("Q\t" + b64("fb") + "\t1");
  p.close_input();
  EXPECT_EQ(read_reply(p).size(), 1u);
  EXPECT_EQ(p.read_rest(), "");
  EXPECT_EQ(p.wait().code, 0);
}

TEST(Finder, ExitEndsAtOnce) {
  Workspace w;
  // X ends the process even with fields after it, and a Q sent after X is never answered.
  for (std::string exit_line : std::vector<std::string>{"X\n", "X\tanything\tmore\n", "X"}) {
    Process p({"file-finder", w.dir.path()});
    EXPECT_EQ(p.read_line(), ready(102));
    if (exit_line == "X") {
      p.send("X");  // the last line, without LF
      p.close_input();
    } else {
      p.send(exit_line + "Q\n");
    }
    EXPECT_EQ(p.read_rest(), "") << exit_line;
    EXPECT_EQ(p.wait().code, 0);
  }
}

TEST(Finder, EndOfInputAfterReady) {
  Workspace w;
  Process p({"file-finder", w.dir.path()});
  p.close_input();
  // With input closed at once, READY is the only output and the exit code is still 0.
  EXPECT_EQ(p.read_rest(), ready(102));
  const auto s = p.wait();
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.code, 0);
}

TEST(Finder, RequestLineNotUtf8EndsSilently) {
  Workspace w;
  Process p({"file-finder", w.dir.path()});
  EXPECT_EQ(p.read_line(), ready(102));
  // The first request is answered. The line that is not UTF-8 ends the process with no reply, so
  // the two Q lines after it get nothing.
  p.send("Q\t" + b64("fb") + "\t1\nQ\t\xFF\nQ\nQ\n");
  EXPECT_EQ(read_reply(p).size(), 1u);
  EXPECT_EQ(p.read_rest(), "");
  EXPECT_EQ(p.wait().code, 0);
}

TEST(Finder, CommandLineNotUtf8IsFatal) {
  TempDir t;
  // A root that is not UTF-8, an excluded list that ends inside a multibyte sequence, and a
  // program name that is not UTF-8 each give no standard output, some error text and a nonzero
  // exit.
  for (std::vector<std::string> args : {std::vector<std::string>{"file-finder", t.path() + "\xFF"},
                                        {"file-finder", t.path(), "a,\xC3"},
                                        {"file-\xFF", t.path()}}) {
    Process p(args);
    EXPECT_EQ(p.read_rest(), "");
    EXPECT_NE(p.read_stderr(), "");
    const auto s = p.wait();
    EXPECT_TRUE(s.exited);
    EXPECT_NE(s.code, 0);
  }
  // Words after the excluded list are not looked at.
  Process p({"file-finder", t.path(), "", "\xFF"});
  EXPECT_EQ(p.read_line(), ready(0));
}

TEST(Finder, ClosedOutputIsAFatalWriteFailureNotASignal) {
  Workspace w;
  Process p({"file-finder", w.dir.path()});
  // Closing the read end makes the finder's writes fail. It must report this and exit with an
  // error instead of dying from the signal.
  p.close_output();
  p.send("Q\nQ\nQ\n");
  p.close_input();
  const auto s = p.wait();
  EXPECT_TRUE(s.exited);  // not killed by SIGPIPE
  EXPECT_NE(s.code, 0);
  EXPECT_NE(p.read_stderr().find("standard output"), std::string::npos);
}

TEST(Finder, ScanFixtureThroughThePipes) {
  TempDir t;
  for (auto f :
       {"ws/src/main.c", "ws/.git/config", "ws/.env", "ws/node_modules/x.js", "ws/lib/target/y",
        "ws/Target/z", "ws/tab\there.txt", "ws/line\nbreak.txt", "ws/bad\xFF.txt", "ws/a\\b"})
    make_file(t.path(), f);
  ASSERT_EQ(::symlink("src", (t / "ws/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "ws/fifo").c_str(), 0644), 0);
  // Left out are the dot-named entries, node_modules, lib/target, the symlink and the fifo.
  // Target/z stays, so excluded names match case-sensitively, and empty items in the list are
  // ignored. The 0xFF byte comes back as U+FFFD. The path shows the backslash as '/', while the
  // name keeps it.
  const std::vector<std::string> expected = {"a/b",        "bad\xEF\xBF\xBD.txt", "line\nbreak.txt",
                                             "src/main.c", "tab\there.txt",       "Target/z"};
  // All three spellings of the root, relative to the working directory t, must give the same
  // relative paths.
  for (std::string root : std::vector<std::string>{"ws", "./ws", "ws/"}) {
    Process p({"file-finder", root, "node_modules,,target,"}, t.path());
    EXPECT_EQ(p.read_line(), ready(expected.size())) << root;
    p.send("Q\n");
    const auto hits = read_reply(p);
    EXPECT_EQ(hit_paths(hits), expected) << root;
    ASSERT_EQ(hits.size(), expected.size());
    EXPECT_EQ(hits[0].name, "a\\b");
    EXPECT_EQ(hits[2].name, "line\nbreak.txt");
    p.send("X\n");
    EXPECT_EQ(p.wait().code, 0);
  }
}

TEST(Finder, TenThousandDeepTree) {
  TempDir t;
  const std::size_t files = fixture::make_deep_tree(t.path(), 10000, "dir", "file.txt", 2500);
  Process p({"file-finder", t.path()});
  EXPECT_EQ(p.read_line(), ready(files));
  p.send("Q\t" + b64("file") + "\t1\n");
  const auto hits = read_reply(p);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "file.txt");
  EXPECT_EQ(hits[0].positions, "0,1,2,3");
  // The only hit sits under 10000 "dir/" components, followed by the 8 bytes of "file.txt".
  EXPECT_EQ(hits[0].path.size(), 10000 * std::string("dir/").size() + 8);
}

}  // namespace
