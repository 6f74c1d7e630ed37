// Folder text search: the query forms (literal, regex, whole words with either side's boundary),
// masks, skipped folders, the per-file size, text and UTF-8 checks, line splitting, windows of
// long lines, UTF-16 columns and spans, context lines and the hit limit, and the limits over a
// tree of many files, which are read in batches on several threads.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "daemon/files/fs_search.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "tests/daemon/files/files_fixture.hpp"

namespace wendro::daemon::files::testing {
namespace {

namespace sm = server_message;

// Runs the folder text search over small trees written under a temporary directory and compares
// the hits, their order and the counters with exact values. Most tests go through one helper that
// fills in the query options; those that need another path or other limits call the search
// directly, and one goes through the request handler to see how an error is replied. A hit stands
// for one line, and the spans of all matches on that line are inside it. Tests that reuse the
// directory overwrite or remove earlier files, since a leftover file would add hits to the next
// search.
class FsSearch : public FilesFixture {
 protected:
  fs::path dir_ = temp_.path() / "s";
  Answer<TextSearchOutcome> search(std::string query, bool regex = false, bool whole = false,
                                   std::optional<std::string> mask = std::nullopt, bool case_sensitive = false) {
    return run_text_search({.path = dir_.string(), .query = std::move(query), .case_sensitive = case_sensitive,
                            .whole_word = whole, .regex = regex, .file_mask = std::move(mask)});
  }
  // The files with a hit, in walk order, each once.
  std::vector<std::string> files_hit(const TextSearchOutcome& o) {
    std::vector<std::string> out;
    // Comparing with the last path alone is enough only while the hits of one file are adjacent; a
    // file whose hits were split would be listed twice and fail the comparison.
    for (const auto& h : o.hits)
      if (out.empty() || out.back() != h.path) out.push_back(h.path);
    return out;
  }
};

TEST_F(FsSearch, QueryForms) {
  // With whole words, a side of the query that starts or ends in a non-word character needs no
  // boundary there: "-foo" is found in "x-foo" although a letter comes before it. Underscores and
  // accented letters count as word characters, so "foo" misses "foo_1", and case is folded beyond
  // ASCII, as "ÉTÉ" finding "été" shows.
  struct Case {
    std::string line, query;
    bool regex, whole, case_sensitive, hit;
  } cases[] = {
      {"a.b", "a.b", false, false, false, true},   {"axb", "a.b", false, false, false, false},
      {"axb", "a.b", true, false, false, true},    {"a foo b", "foo", false, true, false, true},
      {"foobar", "foo", false, true, false, false}, {"x-foo", "-foo", false, true, false, true},
      {"xfoo", "-foo", false, true, false, false},  {"FOO", "foo", false, false, false, true},
      {"FOO", "foo", false, false, true, false},    {"été x", "ÉTÉ", false, true, false, true},
      {"étéx", "été", false, true, false, false},   {"foo_1", "foo", false, true, false, false},
      {"say foo.", "fo+", true, true, false, true}, {"say fooo", "fo", true, true, false, false},
      {"(x)", "(", false, false, false, true},     {"a b", " ", false, false, false, true},
  };
  for (const auto& c : cases) {
    write(dir_ / "f.txt", c.line + "\n");
    auto o = search(c.query, c.regex, c.whole, std::nullopt, c.case_sensitive);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->hits.size(), c.hit ? 1u : 0u) << "'" << c.query << "' in '" << c.line << "'";
  }
  // If a match used up the separator after it, the next word would have no boundary left on its
  // near side, and the middle "foo" would be lost.
  write(dir_ / "f.txt", "foo foo,foo\n");
  auto o = search("foo", false, true);
  ASSERT_EQ(o->hits.size(), 1u);
  EXPECT_EQ(o->hits[0].matches.size(), 3u) << "words one separator apart all match";
}

TEST_F(FsSearch, Errors) {
  // The path is bad as well, so this also fixes the order of the checks: the query comes before
  // the path.
  EXPECT_EQ(run_text_search({.path = "/no/such", .query = ""}).error(), "search query is empty");
  EXPECT_EQ(run_text_search({.path = "rel", .query = "x"}).error(), "path must be absolute");
  write(dir_ / "file", "x");
  EXPECT_EQ(run_text_search({.path = (dir_ / "file").string(), .query = "x"}).error(), "not a directory: " + (dir_ / "file").string());
  EXPECT_EQ(search("(", true).error().substr(0, 14), "invalid regex:");
  // The pattern is well formed; it is the repeated Unicode classes that make it too big once
  // compiled.
  EXPECT_EQ(search("\\pL{1000}\\pN{1000}\\pL{1000}", true).error(), "regex is too large");
}

TEST_F(FsSearch, WhatIsWalkedAndSkipped) {
  write(dir_ / "main.rs", "hit\n");
  write(dir_ / "util_test.rs", "hit\n");
  write(dir_ / "node_modules/x.rs", "hit\n");
  write(dir_ / "Node_Modules/y.rs", "hit\n");
  write(dir_ / ".github/ci.rs", "hit\n");
  write(dir_ / ".env", "hit\n");
  // The four bytes of the last line bring this file to exactly the size limit, which is still
  // searched; the next file is one byte longer and is skipped.
  write(dir_ / "at-limit", std::string(kMaxSearchFileBytes - 4, 'a') + "hit\n");
  write(dir_ / "over-limit", std::string(kMaxSearchFileBytes - 3, 'a') + "hit\n");
  std::string nul8191(9000, 'a'), nul8192(9000, 'a');
  // Only the first 8192 bytes are looked at for a NUL: index 8191 is the last one inside and marks
  // the file as not text, while index 8192 is just outside and the file is searched.
  nul8191[8191] = '\0';
  nul8192[8192] = '\0';
  write(dir_ / "nul8191", nul8191 + "hit\n");
  write(dir_ / "nul8192", nul8192 + "hit\n");
  // The byte E9 followed by a space is not valid UTF-8, so the whole file is left out, although
  // "hit" itself is plain ASCII.
  write(dir_ / "latin1", "caf\xe9 hit\n");
  fs::create_symlink(dir_ / "main.rs", dir_ / "link.rs");
  auto all = search("hit");
  ASSERT_TRUE(all);
  // Names sort by byte value, so capitals come before small letters. "Node_Modules" is here
  // because the skipped folder name is matched with its exact case, and the link is absent because
  // it is not followed.
  EXPECT_EQ(files_hit(*all), (std::vector<std::string>{".env", ".github/ci.rs", "Node_Modules/y.rs", "at-limit", "main.rs",
                                                      "nul8192", "util_test.rs"}));
  EXPECT_EQ(files_hit(*search("hit", false, false, "*.rs; !*_test.rs")),
            (std::vector<std::string>{".github/ci.rs", "Node_Modules/y.rs", "main.rs"}));
  // Masks ignore case: the four are the three files above and util_test.rs, which no exclusion
  // removes here.
  EXPECT_EQ(files_hit(*search("hit", false, false, "*.RS")).size(), 4u);
  // A mask of separators alone, or a "!" with nothing after it, filters nothing, so all seven
  // files come back.
  EXPECT_EQ(files_hit(*search("hit", false, false, " ; , ")).size(), 7u);
  EXPECT_EQ(files_hit(*search("hit", false, false, "!")).size(), 7u);
  auto inside = run_text_search({.path = (dir_ / "node_modules").string(), .query = "hit"});
  EXPECT_EQ(inside->hits.size(), 1u) << "a search of node_modules itself searches it";
}

TEST_F(FsSearch, LinesWindowsAndSpans) {
  // Every carriage return at the end of a line is dropped, not just one, and a lone one does not
  // start a new line; otherwise an empty line would stand before "last".
  write(dir_ / "cr.txt", "x\r\r\nlast\r");
  auto cr = search("x");
  ASSERT_EQ(cr->hits.size(), 1u);
  EXPECT_EQ(cr->hits[0].line_text, "x");
  EXPECT_EQ(cr->hits[0].after, std::vector<std::string>{"last"});
  fs::remove(dir_ / "cr.txt");

  // A shown line is cut to 400 characters. The match at 50 fits the window that starts at 0; the
  // one at 900 gets the last 400, from 600, so its span starts at 900 - 600 = 300 while its column
  // still counts in the full line.
  std::string long_line(1000, '.');
  long_line.replace(50, 3, "abc");
  std::string far_line(1000, '.');
  far_line.replace(900, 3, "abc");
  write(dir_ / "long.txt", long_line + "\n" + far_line + "\n");
  auto w = search("abc");
  ASSERT_EQ(w->hits.size(), 2u);
  EXPECT_EQ(w->hits[0].line_text, long_line.substr(0, 400));
  EXPECT_EQ(w->hits[0].column, 51u);
  EXPECT_EQ(w->hits[1].line_text, far_line.substr(600, 400));
  EXPECT_EQ(w->hits[1].column, 901u);
  EXPECT_EQ(w->hits[1].matches[0].start, 300u);
  fs::remove(dir_ / "long.txt");

  // The emoji takes four bytes in UTF-8 but two units in UTF-16, so the match starts at unit 2
  // and, counted from 1, at column 3.
  write(dir_ / "u.txt", "\xF0\x9F\x98\x80match\n");
  auto u = search("match");
  EXPECT_EQ(u->hits[0].column, 3u);
  EXPECT_EQ(u->hits[0].matches[0].start, 2u);
  fs::remove(dir_ / "u.txt");

  // The two matches, 0 to 2 and 2 to 4, touch and are joined into one span from 0 to 4.
  write(dir_ / "merge.txt", "abcd\n");
  auto m = search("ab|cd", true);
  ASSERT_EQ(m->hits[0].matches.size(), 1u);
  EXPECT_EQ(m->hits[0].matches[0].start, 0u);
  EXPECT_EQ(m->hits[0].matches[0].end, 4u);
  EXPECT_EQ(search("x*", true)->hits.size(), 0u) << "empty matches make no hit";
  fs::remove(dir_ / "merge.txt");

  write(dir_ / "ctx.txt", "one\ntwo\nthree\nfour\nfive\n");
  auto first = search("one");
  EXPECT_TRUE(first->hits[0].before.empty());
  EXPECT_EQ(first->hits[0].after, (std::vector<std::string>{"two", "three"}));
  auto mid = search("three");
  EXPECT_EQ(mid->hits[0].line, 3u);
  EXPECT_EQ(mid->hits[0].before, (std::vector<std::string>{"one", "two"}));
  auto last = search("five");
  EXPECT_EQ(last->hits[0].line, 5u);
  EXPECT_TRUE(last->hits[0].after.empty());
}

TEST_F(FsSearch, HitLimit) {
  // Exactly 2000 hits reach the default limit without being truncated; it takes one more hit, in
  // the second file, to set the flag.
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "hit\n";
  write(dir_ / "a.txt", lines);
  auto exact = search("hit");
  EXPECT_EQ(exact->hits.size(), 2000u);
  EXPECT_FALSE(exact->truncated);
  write(dir_ / "b.txt", "hit\n");
  auto over = search("hit");
  EXPECT_EQ(over->hits.size(), 2000u);
  EXPECT_TRUE(over->truncated);
  auto reply = fs_search(services_, {"r", "rel", "x", false, false, false, {}, {}});
  const auto& r = as<sm::FsSearchResult>(reply);
  EXPECT_EQ(r.error, "path must be absolute");
  EXPECT_EQ(r.node_id, "standalone");
  EXPECT_EQ(r.path, "rel");
}

// Each limit reached among many files, some in later batches and some among files that several
// threads search at once: the outcome is that of one walk in name order.
TEST_F(FsSearch, LimitsOverManyFilesAreThoseOfOneOrderedWalk) {
  // 21 bytes and 3 hits a file.
  for (int i = 0; i < 700; ++i) write(dir_ / fmt::format("d{}/f{:03}.txt", i / 300, i), "hit 1\nhit 2\nno\nhit 3\n");
  // The files d0 to d2 hold numbers 0 to 299, 300 to 599 and 600 to 699, and the zero-padded names
  // make walk order the same as number order.
  struct Case {
    const char* what;
    TextSearchLimits limits;
    std::size_t hits;
    std::uint32_t searched;
    bool truncated;
    const char* last_path;
  };
  // With 1000 hits allowed, 333 files give 999 and the 334th, f333, gives the last one, so it
  // counts as searched though it is cut short. The byte budget of 21 * 500 pays for exactly 500
  // files, ending at f499.
  const Case cases[] = {
      {"no limit reached", {.max_hits = 5000}, 2100, 700, false, "d2/f699.txt"},
      {"hit limit in a later batch", {.max_hits = 1000}, 1000, 334, true, "d1/f333.txt"},
      {"hit limit inside one batch", {.max_hits = 10}, 10, 4, true, "d0/f003.txt"},
      {"byte budget", {.max_bytes = 21 * 500}, 1500, 500, true, "d1/f499.txt"},
      {"file count", {.max_files = 260}, 780, 260, true, "d0/f259.txt"},
      {"file count, one file past a batch still searched", {.max_files = 257}, 771, 257, true, "d0/f256.txt"},
  };
  for (const auto& c : cases) {
    auto found = run_text_search({.path = dir_.string(), .query = "hit"}, c.limits);
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->hits.size(), c.hits) << c.what;
    EXPECT_EQ(found->files_searched, c.searched) << c.what;
    EXPECT_EQ(found->truncated, c.truncated) << c.what;
    // This one must stop the test, because taking the last of no hits is undefined.
    ASSERT_FALSE(found->hits.empty()) << c.what;
    EXPECT_EQ(found->hits.back().path, c.last_path) << c.what;
    // The comparison is strict, so a hit reported twice fails as well as one out of order.
    for (std::size_t i = 1; i < found->hits.size(); ++i) {
      const auto& a = found->hits[i - 1];
      const auto& b = found->hits[i];
      ASSERT_TRUE(a.path < b.path || (a.path == b.path && a.line < b.line)) << c.what << " at hit " << i;
    }
  }
}

TEST(FsSearchMask, Wildcards) {
  EXPECT_TRUE(mask_matches(U"*.rs", U"main.rs"));
  // The mask has to cover the whole name, not just the start of it.
  EXPECT_FALSE(mask_matches(U"*.rs", U"main.rsx"));
  EXPECT_TRUE(mask_matches(U"a?c*", U"abc"));
  // The first "*" has to take in two letters before the "a", and the second the two between "a"
  // and "b".
  EXPECT_TRUE(mask_matches(U"*a*b*", U"xxaxxb"));
  EXPECT_FALSE(mask_matches(U"?", U""));
  EXPECT_TRUE(mask_matches(U"***", U""));
}

}  // namespace
}  // namespace wendro::daemon::files::testing
