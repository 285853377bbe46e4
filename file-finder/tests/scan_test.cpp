// Tests of build_index on trees built in a temporary folder, including a differential test
// against a plain path-based walk over random trees.
#include "main/scan.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "main/search.hpp"
#include "text/unicode.hpp"

namespace {

using fixture::make_dir;
using fixture::make_file;
using fixture::TempDir;
using Entries = std::vector<ff::IndexEntry>;

Entries scan(const std::string& root, const std::vector<std::string>& excluded = {}) {
  const ff::Index index = ff::build_index(root, excluded);
  Entries out;
  for (std::size_t i = 0; i < index.size(); ++i) out.push_back(index.entry(i));
  return out;
}

std::vector<std::string> paths(const Entries& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

using Paths = std::vector<std::string>;

TEST(Scan, SortsCaseInsensitivelyAndSkipsHidden) {
  TempDir t;
  for (auto f : {"b.txt", "A.txt", "src/main.c", ".git/config"}) make_file(t.path(), f);
  const Entries e = scan(t.path());
  EXPECT_EQ(e, (Entries{{"A.txt", "A.txt"}, {"b.txt", "b.txt"}, {"src/main.c", "main.c"}}));
}

TEST(Scan, OrderIsByWholeLowerCasedPath) {
  // '-' and '.' sort before '/', so a file can come before the directory it shares a stem with.
  TempDir t;
  for (auto f : {"a/b.txt", "a-c.txt", "B.txt", "a.txt", "a/Z/y", "a/z.txt"})
    make_file(t.path(), f);
  EXPECT_EQ(paths(scan(t.path())),
            (Paths{"a-c.txt", "a.txt", "a/b.txt", "a/z.txt", "a/Z/y", "B.txt"}));
}

TEST(Scan, HiddenAtAnyDepth) {
  TempDir t;
  for (auto f : {".env", "src/.cache/x", "src/..foo", "src/.hidden.txt", "src/kept.c", ".d/x.c",
                 "src/a.b/c"})
    make_file(t.path(), f);
  EXPECT_EQ(paths(scan(t.path())), (Paths{"src/a.b/c", "src/kept.c"}));
}

TEST(Scan, ExcludedNamesAtEveryDepth) {
  TempDir t;
  for (auto f : {"node_modules/x.js", "src/node_modules/y.js", "target", "sub/target/z", "Target/a",
                 "node_modules2/b", "src/main.rs", " target"})
    make_file(t.path(), f);
  EXPECT_EQ(paths(scan(t.path(), {"node_modules", "target"})),
            (Paths{" target", "node_modules2/b", "src/main.rs", "Target/a"}));
  // The root itself is never tested: a root named like an excluded name is scanned.
  make_file(t.path(), "target2/target/q");
  EXPECT_EQ(paths(scan(t / "target2", {"target"})), Paths{});
  make_file(t.path(), "target2/keep");
  EXPECT_EQ(paths(scan(t / "target2/target", {"target"})), Paths{"q"});
  // A root whose name begins with '.' is scanned too.
  make_file(t.path(), ".config/app.toml");
  EXPECT_EQ(paths(scan(t / ".config")), Paths{"app.toml"});
}

TEST(Scan, OnlyRegularFilesAndNoLinksFollowed) {
  TempDir t;
  make_file(t.path(), "real/file.txt");
  make_file(t.path(), "top.txt");
  ASSERT_EQ(::symlink("real", (t / "link_dir").c_str()), 0);
  ASSERT_EQ(::symlink("top.txt", (t / "link_file").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0644), 0);
  // A listening Unix socket in the tree.
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = t / "sock";
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(paths(scan(t.path())), (Paths{"real/file.txt", "top.txt"}));
  ::close(s);
}

TEST(Scan, NonUtf8AndBackslashNames) {
  TempDir t;
  make_file(t.path(), "bad\xFF\xFE.txt");
  make_file(t.path(), "dir\xC3/x");
  make_file(t.path(), "a\\b");
  make_file(t.path(), "a/b");
  const Entries e = scan(t.path());
  EXPECT_EQ(e, (Entries{{"a/b", "b"},
                        {"a/b", "a\\b"},
                        {"bad\xEF\xBF\xBD\xEF\xBF\xBD.txt", "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
                        {"dir\xEF\xBF\xBD/x", "x"}}));
}

TEST(Scan, RootSpellingsGiveTheSamePaths) {
  TempDir t;
  for (auto f : {"ws/one.txt", "ws/sub/two.txt"}) make_file(t.path(), f);
  const Entries expected = {{"one.txt", "one.txt"}, {"sub/two.txt", "two.txt"}};
  EXPECT_EQ(scan(t / "ws"), expected);
  EXPECT_EQ(scan(t / "ws/"), expected);
  EXPECT_EQ(scan(t / "./ws"), expected);
  EXPECT_EQ(scan(t / "ws/sub/.."), expected);
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  EXPECT_EQ(scan("ws"), expected);
  EXPECT_EQ(scan("./ws"), expected);
  EXPECT_EQ(scan("ws/"), expected);
  EXPECT_EQ(scan("ws//"), expected);
  ASSERT_EQ(::chdir((t / "ws").c_str()), 0);
  EXPECT_EQ(scan("."), expected);
  ASSERT_EQ(::chdir(old), 0);
}

TEST(Scan, MissingFileOrEmptyRoots) {
  TempDir t;
  make_file(t.path(), "file.txt");
  make_dir(t.path(), "empty");
  make_file(t.path(), "only_hidden/.x");
  EXPECT_EQ(scan(t / "missing"), Entries{});
  EXPECT_EQ(scan(t / "file.txt"), Entries{});
  EXPECT_EQ(scan(t / "empty"), Entries{});
  EXPECT_EQ(scan(t / "only_hidden"), Entries{});
  EXPECT_EQ(scan(""), Entries{});
}

TEST(Scan, UnreadableSubdirectoryIsLeftOut) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir t;
  for (auto f : {"open/a.txt", "closed/b.txt", "z.txt"}) make_file(t.path(), f);
  ASSERT_EQ(::chmod((t / "closed").c_str(), 0), 0);
  EXPECT_EQ(paths(scan(t.path())), (Paths{"open/a.txt", "z.txt"}));
  ::chmod((t / "closed").c_str(), 0755);
}

TEST(Scan, TenThousandDirectoriesDeep) {
  TempDir t;
  const std::size_t files = fixture::make_deep_tree(t.path(), 10000, "d", "f", 1000);
  make_file(t.path(), "top.txt");
  const Entries e = scan(t.path());
  ASSERT_EQ(e.size(), files + 1);
  // At every level the chain "d/..." sorts before the file "f", so the deepest file comes first
  // and 'top.txt' last.
  std::string deepest;
  for (int i = 0; i < 10000; ++i) deepest += "d/";
  deepest += "f";
  EXPECT_EQ(e[0].path, deepest);
  EXPECT_EQ(e[0].name, "f");
  EXPECT_EQ(e.back().path, "top.txt");
  for (std::size_t i = 0; i + 1 < e.size(); ++i) EXPECT_GT(e[i].path.size(), e[i + 1].path.size());
}

TEST(Scan, DeepTreeWithSiblingsAtEveryLevel) {
  // Many levels where each directory has a second subdirectory entered after the first one's
  // deep subtree: the walk must get back into directories whose descriptors it gave up.
  TempDir t;
  std::string rel;
  Paths expected;
  for (int level = 0; level < 300; ++level) {
    make_file(t.path(), rel + "b/leaf.txt");
    expected.push_back(rel + "b/leaf.txt");
    rel += "a/";
  }
  make_file(t.path(), rel + "end.txt");
  expected.push_back(rel + "end.txt");
  // Lower-cased path order: at each level "a/..." comes before "b/leaf.txt".
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths(scan(t.path())), expected);
}

// The walk as plainly as it can be written: recursion, full paths, a final stable sort. The
// index must come out the same.
void reference_walk(const std::string& root, const std::string& dir,
                    const std::vector<std::string>& excluded, Entries& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  struct Item {
    std::string raw;
    unsigned char type;
  };
  std::vector<Item> items;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") items.push_back({name, e->d_type});
  }
  ::closedir(d);
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return ff::text::lower_string(ff::text::lossy_utf8(a.raw)) <
           ff::text::lower_string(ff::text::lossy_utf8(b.raw));
  });
  for (const Item& it : items) {
    const std::string name = ff::text::lossy_utf8(it.raw);
    if (!name.empty() && name[0] == '.') continue;
    if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
    const std::string full = dir + "/" + it.raw;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      reference_walk(root, full, excluded, out);
    } else if (S_ISREG(st.st_mode)) {
      std::string rel = ff::text::lossy_utf8(full.substr(root.size() + 1));
      std::replace(rel.begin(), rel.end(), '\\', '/');
      out.push_back({rel, name});
    }
  }
}

Entries reference_index(const std::string& root, const std::vector<std::string>& excluded) {
  Entries out;
  reference_walk(root, root, excluded, out);
  std::stable_sort(out.begin(), out.end(), [](const ff::IndexEntry& a, const ff::IndexEntry& b) {
    return ff::text::lower_string(a.path) < ff::text::lower_string(b.path);
  });
  return out;
}

TEST(Scan, EqualsPlainWalkOverRandomTrees) {
  // Names built from pieces that stress the ordering: case variants of one name (also for
  // directories), backslashes, characters that sort below '/', sigma forms, İ, bad bytes.
  const std::vector<std::string> pieces = {
      "a",        "A", "b",        "B",        "-",        ".",        "_",        "\\",
      " ",        "x", "X",        "0",        "\xCE\xA3", "\xCF\x83", "\xCF\x82", "\xCE\x91",
      "\xC4\xB0", "i", "\xC3\xA9", "\xC3\x89", "\xFF",     "\xC3"};
  const std::vector<std::string> plain_pieces = {"a", "b", "-", ".",   "_",   " ",
                                                 "x", "0", "i", "src", "lib", "test_"};
  std::mt19937 rng(77);
  std::size_t total = 0;
  for (int round = 0; round < 40; ++round) {
    TempDir t;
    // Every fourth tree is lower-case ASCII without backslashes: the walk's order then needs
    // no sort afterwards.
    const std::vector<std::string>& from = round % 4 == 0 ? plain_pieces : pieces;
    auto random_name = [&] {
      std::string s;
      const std::size_t n = 1 + rng() % 3;
      for (std::size_t i = 0; i < n; ++i) s += from[rng() % from.size()];
      return s;
    };
    std::vector<std::string> dirs = {""};
    for (int i = 0; i < 60; ++i) {
      const std::string parent = dirs[rng() % dirs.size()];
      const std::string name = random_name();
      const std::string rel = parent.empty() ? name : parent + "/" + name;
      struct stat st;
      if (::lstat((t / rel).c_str(), &st) == 0) continue;
      if (rng() % 3 == 0) {
        make_dir(t.path(), rel);
        dirs.push_back(rel);
      } else {
        make_file(t.path(), rel);
      }
    }
    const std::vector<std::string> excluded =
        round % 2 ? std::vector<std::string>{"b", "\xEF\xBF\xBD"} : std::vector<std::string>{};
    const Entries expected = reference_index(t.path(), excluded);
    ASSERT_EQ(scan(t.path(), excluded), expected) << "round " << round;
    // What the observer is told lets data derived from the entries follow the walk: built
    // along, it equals the same data built from the finished index.
    ff::SearchIndex along;
    const ff::Index walked = ff::build_index(
        t.path(), excluded, [&along](const ff::Index& grown, std::size_t changed_from) {
          along.update(grown, changed_from);
        });
    const ff::SearchIndex after(walked);
    ASSERT_EQ(along.size(), walked.size());
    for (std::size_t i = 0; i < walked.size(); ++i) {
      ASSERT_EQ(along.path_mask(i), after.path_mask(i)) << i;
      ASSERT_EQ(along.name_mask(i), after.name_mask(i)) << i;
      ASSERT_EQ(along.name_head(i), after.name_head(i)) << i;
    }
    for (std::size_t f = 0; f < walked.folder_count(); ++f) {
      const auto folder = static_cast<ff::Index::Folder>(f);
      ASSERT_EQ(along.folder_mask(folder), after.folder_mask(folder)) << f;
      // A folder's path is its parent's followed by its own converted name and '/'.
      if (folder != ff::Index::kRoot) {
        const std::string name = ff::text::lossy_utf8(walked.raw_name(folder));
        std::string path = std::string(walked.folder_path(walked.parent(folder))) + name + "/";
        std::replace(path.begin(), path.end(), '\\', '/');
        ASSERT_EQ(walked.folder_path(folder), path);
      }
    }
    total += expected.size();
  }
  EXPECT_GT(total, 500u);
}

}  // namespace
