// Tests of collect_hits and rank_hits on the worked example and edge cases, and of search (the
// request loop's single-pass form) against them over random indexes, in its vector and its
// plain form, with the side data it builds checked against a plain computation.
#include "main/ranking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "main/fast_match.hpp"
#include "main/scan.hpp"
#include "main/score_model.hpp"
#include "main/search.hpp"
#include "text/unicode.hpp"

namespace {

using Hits = std::vector<ff::SearchHit>;

ff::Index make_index(const std::vector<ff::IndexEntry>& entries) {
  return ff::Index::from_entries(entries);
}

// The request loop's search, whose vector and plain forms must agree.
Hits search_both(const ff::Index& index, std::string_view query, std::size_t limit) {
  const ff::SearchIndex side(index);
  Hits hits = ff::search(index, side, query, limit);
  EXPECT_EQ(ff::search_plain(index, side, query, limit), hits) << "query '" << query << "'";
  return hits;
}

const std::vector<ff::IndexEntry> kExample = {
    {"docs/FooBar.txt", "FooBar.txt"}, {"fb.md", "fb.md"},           {"fb/foo_bar.c", "foo_bar.c"},
    {"lib/fizz/buzz.c", "buzz.c"},     {"src/main.txt", "main.txt"},
};

TEST(Ranking, WorkedExample) {
  const ff::Index index = make_index(kExample);
  const Hits collected = ff::collect_hits(index, "fb");
  const Hits expected_collected = {
      {"docs/FooBar.txt", "FooBar.txt", {0, 3}, 316},
      {"fb.md", "fb.md", {0, 1}, 6114},
      {"fb/foo_bar.c", "foo_bar.c", {0, 4}, 3057},
      {"lib/fizz/buzz.c", "buzz.c", {}, 146},
  };
  EXPECT_EQ(collected, expected_collected);
  const Hits ranked = {expected_collected[1], expected_collected[2], expected_collected[0],
                       expected_collected[3]};
  EXPECT_EQ(ff::rank_hits(collected, 80), ranked);
  EXPECT_EQ(ff::rank_hits(collected, 2), Hits(ranked.begin(), ranked.begin() + 2));
  EXPECT_EQ(ff::rank_hits(collected, 0), Hits{});
  for (std::size_t limit : {0, 1, 2, 4, 5, 80})
    EXPECT_EQ(search_both(index, "fb", limit), ff::rank_hits(collected, limit)) << limit;
}

TEST(Ranking, EmptyQueryListsTheIndexInOrder) {
  const ff::Index index = make_index(kExample);
  for (std::string_view q : {"", "   ", "\t\xC2\xA0"}) {
    const Hits hits = search_both(index, q, 3);
    ASSERT_EQ(hits.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(hits[i].path, kExample[i].path);
      EXPECT_EQ(hits[i].score, 2);
      EXPECT_TRUE(hits[i].positions.empty());
    }
    EXPECT_EQ(ff::rank_hits(ff::collect_hits(index, q), 3), hits);
  }
}

TEST(Ranking, TiesFollowTheLowerCasedPathThenIndexOrder) {
  // 'Readme.md' and 'README.md' score alike and keep index order; 'B.txt' after 'a.txt'.
  const ff::Index index = make_index({
      {"Readme.md", "Readme.md"},
      {"README.md", "README.md"},
  });
  const Hits hits = ff::rank_hits(ff::collect_hits(index, "read"), 80);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, "Readme.md");
  EXPECT_EQ(hits[1].path, "README.md");
  EXPECT_EQ(hits[0].score, 6118);
  EXPECT_EQ(search_both(index, "read", 80), hits);

  const Hits ab = ff::rank_hits(
      {{"B.txt", "B.txt", {}, 10}, {"a.txt", "a.txt", {}, 10}, {"c.txt", "c.txt", {}, 11}}, 80);
  ASSERT_EQ(ab.size(), 3u);
  EXPECT_EQ(ab[0].path, "c.txt");
  EXPECT_EQ(ab[1].path, "a.txt");
  EXPECT_EQ(ab[2].path, "B.txt");

  // The tie-break lower-cases the whole path with the final-sigma rule: 'ΑΣ' becomes 'ας',
  // which sorts before 'ασ'.
  const Hits sigma = ff::rank_hits({{"\xCE\xB1\xCF\x83", "", {}, 5},
                                    {"\xCE\x91\xCE\xA3", "", {}, 5},
                                    {"\xCE\xB1\xCF\x82", "", {}, 5}},
                                   80);
  ASSERT_EQ(sigma.size(), 3u);
  EXPECT_EQ(sigma[0].path, "\xCE\x91\xCE\xA3");
  EXPECT_EQ(sigma[1].path, "\xCE\xB1\xCF\x82");
  EXPECT_EQ(sigma[2].path, "\xCE\xB1\xCF\x83");
}

TEST(Ranking, ScoresOfZeroAndBelow) {
  // 'q' after '/' at 801: t = 3000 + 45 + 1 - 3204 < 0, and the name does not match.
  const std::string negative_path = std::string(800, 'd') + "/q/name.txt";
  // 'qqq' after '/' at 762: t = 3000 + 45 + 3 - 3048 = 0.
  const std::string zero_path = std::string(761, 'd') + "/qqq.txt";
  const ff::Index index = make_index({{negative_path, "name.txt"}, {zero_path, "qqq.txt"}});
  const Hits hits = ff::collect_hits(index, "q");
  ASSERT_EQ(hits.size(), 2u);
  // A negative path score alone still makes a hit, of score max(2 * 0, t) = 0.
  EXPECT_EQ(hits[0].path, negative_path);
  EXPECT_EQ(hits[0].score, 0);
  EXPECT_TRUE(hits[0].positions.empty());
  EXPECT_EQ(hits[1].score, 2 * 3056);
  EXPECT_EQ(search_both(index, "q", 80), ff::rank_hits(hits, 80));

  // A path score of exactly 0 with no name match is no hit at all ...
  const ff::Index zero = make_index({{zero_path, "other"}});
  EXPECT_EQ(ff::collect_hits(zero, "qqq"), Hits{});
  EXPECT_EQ(search_both(zero, "qqq", 80), Hits{});
  // ... while the same path with a matching name is one.
  EXPECT_EQ(search_both(make_index({{zero_path, "qqq.txt"}}), "qqq", 80).size(), 1u);
}

TEST(Ranking, NameMatchWithLargerPathScoreKeepsNamePositions) {
  const Hits hits = search_both(make_index({{"fb/foo_bar.c", "foo_bar.c"}}), "fb", 80);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].score, 3057);
  EXPECT_EQ(hits[0].positions, (std::vector<std::size_t>{0, 4}));
}

// search must equal rank_hits(collect_hits(...)) exactly, for ASCII and other names alike.
TEST(Ranking, SearchEqualsCollectThenRankOverRandomIndexes) {
  std::mt19937 rng(2026);
  const std::vector<std::string> pieces = {
      "a",
      "b",
      "c",
      "x",
      "A",
      "B",
      "C",
      "X",
      "m",
      "M",
      "1",
      "2",
      "_",
      "-",
      ".",
      " ",
      "\\",
      ":",
      "\xC3\xA9",      // é
      "\xC3\x89",      // É
      "e\xCC\x81",     // e + combining acute
      "\xC4\xB0",      // İ
      "\xCE\xA3",      // Σ
      "\xCF\x83",      // σ
      "\xCF\x82",      // ς
      "\xC3\x9F",      // ß
      "\xE1\xBA\x9E",  // ẞ
      "\xE2\x84\xAA",  // Kelvin sign
      "\xC7\x85",      // ǅ
      "\xD0\x96",      // Ж
      "\xD0\xB6",      // ж
      "\xE6\x97\xA5",  // 日
      "\xEF\xAC\x81",  // ﬁ
      "\xEF\xBF\xBD",  // U+FFFD
      "\xC2\xA0",      // no-break space
  };
  auto random_text = [&](std::size_t max_pieces, bool ascii_only) {
    std::string s;
    const std::size_t n = 1 + rng() % max_pieces;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t limit = ascii_only ? 18 : pieces.size();
      s += pieces[rng() % limit];
    }
    return s;
  };
  std::size_t compared_hits = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<ff::IndexEntry> entries;
    const std::size_t count = 1 + rng() % 60;
    const bool ascii_round = round % 3 == 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = random_text(8, ascii_round || rng() % 2 == 0);
      std::string path = name;
      for (std::size_t depth = rng() % 3; depth > 0; --depth)
        path = random_text(4, ascii_round) + "/" + path;
      // As in a scan: backslashes become '/' in the path and stay in the name.
      std::replace(path.begin(), path.end(), '\\', '/');
      entries.push_back({path, name});
    }
    ff::Index index = ff::Index::from_entries(entries);
    index.sort_by_lower_path();
    for (int qi = 0; qi < 12; ++qi) {
      std::string query;
      if (qi % 4 == 0) {
        query = random_text(3, ascii_round);
      } else {
        const ff::IndexEntry e = index.entry(rng() % index.size());
        const std::string src(qi % 2 ? e.name : e.path);
        // A slice of a real entry, sometimes with its case flipped and blanks around it.
        std::vector<char32_t> cps;
        ff::text::decode_utf8(src, cps);
        const std::size_t at = rng() % cps.size();
        const std::size_t len = 1 + rng() % 4;
        for (std::size_t i = at; i < cps.size() && i < at + len; ++i) {
          char32_t c = cps[i];
          if (c < 0x80 && rng() % 2) c = static_cast<char32_t>(std::toupper(static_cast<int>(c)));
          ff::text::append_utf8(query, c);
        }
        if (qi % 3 == 0) query = "  " + query + "\t";
      }
      const std::size_t limit = rng() % 4 == 0 ? 1000 : rng() % 8;
      const Hits expected = ff::rank_hits(ff::collect_hits(index, query), limit);
      const Hits got = search_both(index, query, limit);
      ASSERT_EQ(got, expected) << "query '" << query << "' limit " << limit << " round " << round;
      compared_hits += got.size();
    }
  }
  EXPECT_GT(compared_hits, 5000u);
}

// The side data of the search against what each array means, computed plainly from whole
// texts: built along as entries are appended and at once after a sort, over folders shared by
// many files, ASCII or not, with backslash names and names around the head's size.
TEST(Ranking, SearchSideDataEqualsAPlainComputation) {
  const std::vector<std::string> pieces = {
      "src", "Src",      "a",    "b", "x_",  "-",    ".", "/",    "\\",
      "0",   "\xC3\xA9", "view", "V", "tsx", "lib/", "z", "\xFF", "qqqqqqqqqqqqqqq"};
  std::mt19937 rng(31);
  std::size_t ascii_entries = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<ff::IndexEntry> entries;
    std::string folder;
    for (int i = 0; i < 80; ++i) {
      if (rng() % 8 == 0) {
        folder.clear();
        for (std::size_t k = rng() % 5; k > 0; --k) folder += pieces[rng() % pieces.size()] + "/";
      }
      std::string name;
      for (std::size_t k = 1 + rng() % 4; k > 0; --k) name += pieces[rng() % pieces.size()];
      std::replace(name.begin(), name.end(), '/', '_');
      name = ff::text::lossy_utf8(name);
      std::string path = ff::text::lossy_utf8(folder) + name;
      std::replace(path.begin(), path.end(), '\\', '/');
      entries.push_back({path, name});
    }
    // Built at once after a sort, or along as entries are appended, as the walk does.
    ff::Index index;
    ff::SearchIndex side;
    if (round % 2) {
      index = ff::Index::from_entries(entries);
      index.sort_by_lower_path();
      side = ff::SearchIndex(index);
    } else {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        index = ff::Index::from_entries(std::span(entries).first(i + 1));
        side.update(index, i);
      }
    }
    const std::uint64_t all = ~std::uint64_t{0};
    for (std::size_t i = 0; i < index.size(); ++i) {
      const ff::IndexEntry e = index.entry(i);
      const bool ascii = ff::text::is_ascii(e.path) && ff::text::is_ascii(e.name);
      const bool name_is_tail = e.name == e.path.substr(e.path.rfind('/') + 1);
      std::string head = ascii ? e.name.substr(0, 16) : std::string(16, '\xFF');
      head.resize(16, '\0');
      ASSERT_EQ(side.path_mask(i), ascii ? ff::ascii_char_mask(e.path) : all) << i;
      ASSERT_EQ(side.name_mask(i), ascii && name_is_tail ? ff::ascii_char_mask(e.name) : all) << i;
      ASSERT_EQ(side.name_head(i), head) << i;
      ascii_entries += ascii;
    }
    for (std::size_t f = 0; f < index.folder_count(); ++f) {
      const auto folder_id = static_cast<ff::Index::Folder>(f);
      const std::string_view path = index.folder_path(folder_id);
      ASSERT_EQ(side.folder_mask(folder_id),
                ff::text::is_ascii(path) ? ff::ascii_char_mask(path) : all);
    }
  }
  EXPECT_GT(ascii_entries, 1000u);
}

// Edits of an index (files removed, files added in folders old and new) against an index built
// afresh from the entries that remain, sorted: the same entries in the same order, the same side
// data, and the same replies from the search. Paths differ after lower-casing, so the order is
// the keys' alone.
TEST(Ranking, EditedIndexEqualsOneBuiltAfresh) {
  std::mt19937 rng(7);
  const std::vector<std::string> parts = {"src",  "lib", "a",   "B",   "x_y", "\xC3\xA9",
                                          "util", "Zed", "m.c", "n.h", "q",   "readme.md"};
  auto random_path = [&] {
    std::string path;
    for (std::size_t k = rng() % 4; k > 0; --k) path += parts[rng() % parts.size()] + "/";
    return path + parts[rng() % parts.size()] + std::to_string(rng() % 50);
  };
  auto lower = [](const std::string& path) { return ff::text::lower_string(path); };
  for (int round = 0; round < 40; ++round) {
    std::vector<ff::IndexEntry> entries;
    std::set<std::string> keys;
    auto add_entry = [&](std::vector<ff::IndexEntry>& to) {
      const std::string path = random_path();
      if (!keys.insert(lower(path)).second) return;
      to.push_back({path, path.substr(path.rfind('/') + 1)});
    };
    for (int i = 0; i < 60; ++i) add_entry(entries);
    ff::Index index = ff::Index::from_entries(entries);
    index.sort_by_lower_path();
    ff::SearchIndex side(index);
    for (int edit = 0; edit < 5; ++edit) {
      // Remove some entries, add others, folders made as the paths need them.
      std::vector<std::size_t> removed;
      std::vector<ff::IndexEntry> kept;
      for (std::size_t i = 0; i < index.size(); ++i) {
        if (rng() % 5 == 0) {
          removed.push_back(i);
          keys.erase(lower(index.path(i)));
        } else {
          kept.push_back(index.entry(i));
        }
      }
      std::vector<ff::IndexEntry> fresh;
      for (int i = 0; i < 15; ++i) add_entry(fresh);
      std::vector<ff::Index::Addition> added;
      for (const ff::IndexEntry& e : fresh) {
        ff::Index::Folder folder = ff::Index::kRoot;
        std::size_t start = 0;
        for (std::size_t slash = e.path.find('/'); slash != std::string::npos;
             start = slash + 1, slash = e.path.find('/', start)) {
          const std::string component = e.path.substr(start, slash - start);
          ff::Index::Folder found = ff::Index::kNoFolder;
          for (auto c = index.first_child(folder); c != ff::Index::kNoFolder;
               c = index.next_sibling(c))
            if (index.raw_name(c) == component) found = c;
          if (found == ff::Index::kNoFolder)
            found = index.add_folder(folder, component, component,
                                     ff::text::is_ascii(e.path.substr(0, slash)), 0);
          folder = found;
        }
        added.push_back({folder, e.path.substr(start), e.name, ff::text::is_ascii(e.path), 0});
        kept.push_back(e);
      }
      const ff::Index::Edit edit_done = index.apply(removed, added);
      side.apply(index, edit_done);
      ff::Index expected = ff::Index::from_entries(kept);
      expected.sort_by_lower_path();
      const ff::SearchIndex expected_side(expected);
      ASSERT_EQ(index.size(), expected.size());
      for (std::size_t i = 0; i < index.size(); ++i) {
        ASSERT_EQ(index.entry(i), expected.entry(i)) << "round " << round << " edit " << edit;
        ASSERT_EQ(side.path_mask(i), expected_side.path_mask(i));
        ASSERT_EQ(side.name_mask(i), expected_side.name_mask(i));
        ASSERT_EQ(side.name_head(i), expected_side.name_head(i));
      }
      for (const std::string q : {"a", "src/a", "m.c", "zed", "\xC3\xA9"})
        ASSERT_EQ(ff::search(index, side, q, 10), ff::search(expected, expected_side, q, 10)) << q;
    }
  }
}

// A larger index of source-tree-like ASCII paths with small limits, so that the selection
// fills early and the shortcuts for entries that cannot enter it are taken.
TEST(Ranking, SearchEqualsCollectThenRankOnALargerIndex) {
  const std::vector<std::string> words = {"main", "user",   "User",   "parser", "Parser",  "test",
                                          "src",  "lib",    "index",  "config", "ts",      "a",
                                          "b",    "router", "Router", "view",   "mainView"};
  const std::vector<std::string> joins = {"", "_", "-", ".", "/"};
  std::mt19937 rng(99);
  std::vector<ff::IndexEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    std::string path;
    const std::size_t parts = 1 + rng() % 6;
    for (std::size_t p = 0; p < parts; ++p) {
      if (p > 0) path += joins[rng() % joins.size()];
      path += words[rng() % words.size()];
    }
    path += rng() % 2 ? ".ts" : ".c";
    entries.push_back({path, path.substr(path.rfind('/') + 1)});
  }
  // Deep folders, for a query with more '/' than the folder summaries take: it is scored whole.
  std::string deep;
  for (int level = 0; level < 70; ++level) {
    deep += level % 7 == 0 ? "src/" : "a/";
    entries.push_back({deep + "main.c", "main.c"});
  }
  ff::Index index = ff::Index::from_entries(entries);
  index.sort_by_lower_path();
  const std::vector<std::string> queries = {
      "a",   "m",         "ts",          "main", "user", "MAIN",   "src/main", "upt", "mvw",
      "rtr", "parser.ts", "indexconfig", "zz",   "a/b",  " view ", "c",        ".c",  "usertest",
      deep + "m"};
  for (const std::string& q : queries)
    for (std::size_t limit : {1, 3, 10, 80, 5000})
      ASSERT_EQ(search_both(index, q, limit), ff::rank_hits(ff::collect_hits(index, q), limit))
          << "query '" << q << "' limit " << limit;
}

// Paths that match only as scattered subsequences are scored after the others here; they must
// still win ties on index order against equal scores found earlier (the path with 'é' goes
// through the general scorer), and fill the selection when nothing better exists.
TEST(Ranking, ScatteredPathMatchesKeepTheirPlaceInTheRanking) {
  const ff::Index index = make_index({{"a_b/q.txt", "q.txt"},
                                      {"a_b/\xC3\xA9.txt", "\xC3\xA9.txt"},
                                      {"ax/b/r.txt", "r.txt"},
                                      {"c/a_b.txt", "a_b.txt"},
                                      {"zzz/a/qb.txt", "qb.txt"}});
  const Hits top = search_both(index, "ab", 1);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].path, "c/a_b.txt");  // its name, doubled, beats every path
  for (std::size_t limit : {1, 2, 3, 4, 5, 80}) {
    const Hits expected = ff::rank_hits(ff::collect_hits(index, "ab"), limit);
    ASSERT_EQ(search_both(index, "ab", limit), expected) << limit;
  }
  const Hits two = search_both(index, "ab", 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].path, "a_b/q.txt");  // 159, equal to the next one but earlier in the index
  EXPECT_EQ(two[1].score, 159);
}

// Once the selection holds only substring hits, an entry is decided by an occurrence near the
// start of its path or name. Occurrences are placed at every distance around where that stops
// being possible, after separators, letters and digits, with subsequence-only entries between,
// and in folders of several files, whose later files inherit the occurrence of the first.
TEST(Ranking, SearchEqualsCollectThenRankAroundTheEarlyOccurrenceWindows) {
  const std::vector<std::string> fillers = {"a", "_", "7", "B", "/"};
  for (const std::string q : {"rt", "src_router", "ab.c"}) {
    for (const bool with_names : {false, true}) {
      std::vector<ff::IndexEntry> entries;
      for (std::size_t k = 0; k < 48; ++k) {
        for (const std::string& f : fillers) {
          std::string lead;
          for (std::size_t i = 0; i < k; ++i) lead += i % 3 == 2 ? f : "x";
          // The query in the directory part at distance k, in a name, and scattered so that only
          // a subsequence matches.
          const std::string in_dir = "d" + lead + q + "/file.txt";
          // Far into a long name, a doubled score is near that of a path occurrence at the start.
          std::string name = std::string(360, 'n') + lead.substr(0, k / 2);
          std::replace(name.begin(), name.end(), '/', '-');  // a name has no '/'
          name += q;
          name += ".h";
          std::string scattered;
          for (char c : q) scattered += std::string(1, c) + "y";
          entries.push_back({in_dir, "file.txt"});
          // More files in the same folder share its occurrence through their common prefix.
          const std::string folder = in_dir.substr(0, in_dir.size() - 8);
          entries.push_back({folder + "g.c", "g.c"});
          entries.push_back(
              {folder + "zz_" + std::to_string(k) + ".md", "zz_" + std::to_string(k) + ".md"});
          if (with_names) entries.push_back({"e/" + name, name});
          entries.push_back({"f/" + scattered, scattered});
        }
      }
      ff::Index index = ff::Index::from_entries(entries);
      index.sort_by_lower_path();
      for (std::size_t limit : {1, 4, 16, 40, 120})
        ASSERT_EQ(search_both(index, q, limit), ff::rank_hits(ff::collect_hits(index, q), limit))
            << "query '" << q << "' limit " << limit << (with_names ? " with names" : "");
    }
  }
}

}  // namespace

// Folders of many files whose names share beginnings, as in real trees: searches decide paths
// per folder, and read the first bytes of names from a copy kept beside the entries.
// Occurrences sit on both sides of the end of that copy, in long and short names, in varied
// case, beside names that are not ASCII.
TEST(Ranking, SearchEqualsCollectThenRankOverFoldersOfSimilarNames) {
  const std::vector<std::string> dirs = {
      "src",        "Src2", "lib/core", "lib/core/io", "app/ui/view", "app/ui/viewModel",
      "tests/unit", "x"};
  const std::vector<std::string> stems = {"user",   "User", "userCtrl", "parser", "Parser_",
                                          "router", "a",    "config",   "tsx",    "item"};
  const std::vector<std::string> tails = {"",     "Controller", "_test", "Service", "-view",
                                          "View", "Item",       "s",     "ts",      "\xC3\xA9"};
  const std::vector<std::string> exts = {".ts", ".go", ".tsx", ".c", ""};
  std::mt19937 rng(4242);
  std::vector<ff::IndexEntry> entries;
  for (const std::string& dir : dirs) {
    for (int f = 0; f < 40; ++f) {
      std::string name = stems[rng() % stems.size()];
      for (std::size_t k = rng() % 3; k > 0; --k) name += tails[rng() % tails.size()];
      if (rng() % 4 == 0) name = std::string(rng() % 20, 'q') + name;  // pushed past the head
      name += exts[rng() % exts.size()] + std::to_string(f % 7);
      entries.push_back({dir + "/" + name, name});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const ff::IndexEntry& a, const ff::IndexEntry& b) {
    return ff::text::lower_string(a.path) < ff::text::lower_string(b.path);
  });
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  std::vector<ff::IndexEntry> shuffled = entries;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  ff::Index appended = ff::Index::from_entries(entries);  // in order as a walk appends them
  ff::Index sorted = ff::Index::from_entries(shuffled);
  sorted.sort_by_lower_path();
  ASSERT_EQ(sorted.size(), appended.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted.entry(i), appended.entry(i));
  const std::vector<std::string> queries = {
      "ts",         "us",   "user",    "UserC",   "usrctrl",  "parser.go", "qqqqqqqqqqqqqqqu",
      "qqqqqqqqts", "view", "ctrl.ts", "core/io", "ui/viewm", "item.c",    "a",
      "rtr",        "tsxts"};
  for (const ff::Index* index : {&appended, &sorted})
    for (const std::string& q : queries)
      for (std::size_t limit : {1, 5, 20, 80, 1000})
        ASSERT_EQ(search_both(*index, q, limit), ff::rank_hits(ff::collect_hits(*index, q), limit))
            << "query '" << q << "' limit " << limit;
}
