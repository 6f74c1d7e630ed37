// A change's risk: the risk rules files read and merged, the diff reader, path patterns and the
// tier classification with its reasons in order.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/factory/mirror/branch_files.hpp"
#include "daemon/factory/risk/classify.hpp"
#include "daemon/factory/risk/path_patterns.hpp"
#include "daemon/factory/risk/risk_rules.hpp"

namespace wendro::factory {
namespace {

// Checks the steps that lead to a change's risk tier: rules text is parsed, merged or combined, a
// unified diff becomes DiffFile records, glob patterns are matched against paths, and
// classify_change_risk turns files, rules and the agent's own rating into a tier with reasons. The
// tests call each step directly on literal input, so a failure points at one step. Messages and
// reasons are compared as text, so a change of wording or of reason order fails here. The last
// test covers the tree listing, which has its own record format.
std::string refusal(const Result<std::vector<RiskRule>>& r) { return r ? "" : r.error().to_string(); }

// Text without rules, even a lone comment, loads as an empty list rather than an error.
TEST(RiskRules, ParseAndMerge) {
  EXPECT_EQ(parse_risk_rules("")->size(), 0u);
  EXPECT_EQ(parse_risk_rules("# only a comment\n")->size(), 0u);
  const char* kPaths = ".wendro/factory/risk.toml: every rule needs at least one non-empty path";
  EXPECT_EQ(refusal(parse_risk_rules("[[rule]]\npaths = []\ntier = \"t2\"\n")), kPaths);
  EXPECT_EQ(refusal(parse_risk_rules("[[rule]]\npaths = [\"a/**\", \" \"]\ntier = \"t2\"\n")), kPaths);
  EXPECT_EQ(refusal(parse_risk_rules("[[rule]]\npaths = [\"a\"]\n")),
            "invalid .wendro/factory/risk.toml: missing field `tier`");
  // Tier names are case-sensitive: t2 loads and T2 is an unknown variant. Just the start of the
  // message is compared, so what follows it may change freely.
  EXPECT_TRUE(refusal(parse_risk_rules("[[rule]]\npaths = [\"a\"]\ntier = \"T2\"\n"))
                  .starts_with("invalid .wendro/factory/risk.toml: unknown variant `T2`"));

  auto merged = merge_risk_rules("[[rule]]\npaths = [\"a\"]\ntier = \"t3\"\n", "[[rule]]\npaths = [\"a\"]\ntier = \"t1\"\n");
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 2u);  // nothing is de-duplicated
  // The first text's rules come first, so its t3 is at index 0 and the second text's t1 follows
  // for the same path.
  EXPECT_EQ((*merged)[0].tier, FactoryTier::T3);
  // A failure in the second text is labelled as the project's before the parser's own message, so
  // the owner can tell which of the two sources to correct. A first text of nullopt is simply left
  // out.
  EXPECT_TRUE(refusal(merge_risk_rules(std::nullopt, "[[rule]]\ntier = \"t1\"\n"))
                  .starts_with("invalid risk rules of the project: invalid .wendro/factory/risk.toml: "));
}

// Each part is trimmed at both ends and the result ends in one newline, so the two leading spaces
// and the extra blank line of project disappear.
TEST(RiskRules, Combine) {
  const std::string project = "  [[rule]]\npaths = [\"infra/**\"]\ntier = \"t2\"\n\n";
  EXPECT_EQ(*combine_risk_rules(std::nullopt, project), "[[rule]]\npaths = [\"infra/**\"]\ntier = \"t2\"\n");
  // A file of white space alone gives the same result as no file at all.
  EXPECT_EQ(*combine_risk_rules(" \n\t", project), "[[rule]]\npaths = [\"infra/**\"]\ntier = \"t2\"\n");
  auto both = combine_risk_rules("[[rule]]\npaths = [\"src/auth/**\"]\ntier = \"t3\"\nwhy = \"auth\"\n\n\n", project);
  ASSERT_TRUE(both) << both.error().to_string();
  // Exactly one blank line separates the parts, although the first text ended in three newlines.
  EXPECT_EQ(*both,
            "[[rule]]\npaths = [\"src/auth/**\"]\ntier = \"t3\"\nwhy = \"auth\"\n\n"
            "[[rule]]\npaths = [\"infra/**\"]\ntier = \"t2\"\n");
  // The combined text must read as well: a file whose rules are an inline array takes no more.
  auto inline_file = combine_risk_rules("rule = [{paths = [\"a\"], tier = \"t3\"}]\n", project);
  // TOML does not let a [[rule]] header extend an array written inline, so the joined text fails
  // to parse and the error is returned instead of the text.
  ASSERT_FALSE(inline_file);
  EXPECT_TRUE(inline_file.error().to_string().starts_with("invalid .wendro/factory/risk.toml: ")) << inline_file.error().to_string();
}

// The input mixes cases a line-by-line reader can confuse: noise before the first header, a
// removed line that looks like a file header, a CRLF ending, and a file name containing the
// separator between old and new path.
TEST(Diff, ReadsFilesAndLines) {
  const char* kDiff =
      "warning: ignored\n"
      "diff --git a/x b/y\n"
      "index 1..2 100644\n"
      "--- a/x\n"
      "+++ b/y\n"
      "@@ -1,3 +1,3 @@\n"
      " context\n"
      "---\n"
      "+added\r\n"
      "\n"
      "diff --git a/dir b/odd b/name.txt b/dir b/odd b/name.txt\n"
      "Binary files a/p and b/p differ\n";
  auto files = parse_unified_diff(kDiff);
  ASSERT_EQ(files.size(), 2u);
  // The name comes from the new side, y rather than x. Inside the hunk, --- is a removed line
  // whose text is --, and the carriage return of the added line is dropped.
  EXPECT_EQ(files[0], (DiffFile{"y", {"added"}, {"--"}, 1, 1}));
  // The path is what follows the last " b/" of the header, so this odd name shortens to name.txt.
  // A binary file has no lines to read and counts as one added line, which keeps it from looking
  // like no change.
  EXPECT_EQ(files[1], (DiffFile{"name.txt", {}, {}, 1, 0}));
  EXPECT_EQ(changed_files_of_diff(kDiff), (std::vector<std::string>{"y", "name.txt"}));

  // A rebased change with the same text has the same digest; one byte more does not.
  EXPECT_EQ(diff_digest(kDiff), diff_digest(std::string(kDiff)));
  // The digest covers the raw text, so even a trailing space that changes no file makes a new
  // digest.
  EXPECT_NE(diff_digest(kDiff), diff_digest(std::string(kDiff) + " "));
  EXPECT_EQ(diff_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // The sum is 3 + 4 for a.rs and 1 for the binary image. Cargo.lock is a lock file and adds
  // nothing, and the last record has no path and is skipped.
  EXPECT_EQ(numstat_changed_lines("3\t4\tsrc/a.rs\n-\t-\timg.png\n10\t0\tCargo.lock\n1\t2\n"), 8u);
  EXPECT_TRUE(is_lock_file("web/yarn.lock"));
  // Lock files are known by their exact file name in any directory, and the case must match.
  EXPECT_FALSE(is_lock_file("Yarn.lock"));
}

TEST(PathPatterns, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {".github/workflows/**", ".github/workflows/ci.yml", true},
      {".github/workflows/**", ".github/workflows/sub/a.yml", true},
      {".github/workflows/**", ".github/workflows", true},
      {".github/workflows/**", ".github/ci.yml", false},
      {"Dockerfile", "Dockerfile", true},
      {"Dockerfile", "svc/Dockerfile", true},
      {"**/Dockerfile", "Dockerfile", true},
      {"**/Dockerfile", "a/b/Dockerfile", true},
      {"./docs/*.md", "docs/a.md", true},
      {"docs/*.md", "docs/sub/a.md", false},
      {"*.MD", "readme.md", false},
      {"**/migrations/**", "db/migrations/001.sql", true},
      {"src/**/test?.rs", "src/a/b/test1.rs", true},
      {"src/**/test?.rs", "src/test12.rs", false},
      {"/src/*", "src/x", true},
      {"a/**/**/b", "a/b", true},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxbxx", false},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

// Derives the counts from the given lines so that the two agree. extra_lines raises just the added
// count, which lets a case have 401 changed lines without writing their text.
DiffFile file(std::string path, std::vector<std::string> added = {}, std::vector<std::string> removed = {},
              std::uint32_t extra_lines = 0) {
  DiffFile f{std::move(path), std::move(added), std::move(removed), 0, 0};
  // Reads the sizes from f, because the parameters were moved from on the line above.
  f.added = static_cast<std::uint32_t>(f.added_lines.size()) + extra_lines;
  f.removed = static_cast<std::uint32_t>(f.removed_lines.size());
  return f;
}

// The highest tier found wins and its reasons add up: the workflow note is T3 by the built-in
// pattern, and the project's T2 rule still adds its own reason. A T0 rule or a T0 rating from the
// agent cannot lower a change, and an empty change stays T1 even when the agent says T3.
TEST(RiskClassification, Table) {
  const std::vector<RiskRule> rules{{{".github/**"}, FactoryTier::T2, "ci config"},
                                    {{"src/pay/**"}, FactoryTier::T3, std::nullopt},
                                    {{"src/ok/**"}, FactoryTier::T0, std::nullopt}};
  struct Case {
    const char* name;
    std::vector<DiffFile> files;
    std::optional<FactoryTier> agent;
    FactoryRisk want;
  };
  std::vector<DiffFile> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(file(fmt::format("docs/{}.md", i)));
  std::vector<DiffFile> fifteen(sixteen.begin(), sixteen.begin() + 15);
  // Cases about code also carry a test file where the missing-test reason would get in the way.
  // Repeated reasons collapse only when adjacent: secret, network, network becomes two reasons,
  // but secret, network, secret stays three.
  const Case cases[] = {
      {"nothing", {}, FactoryTier::T3, {FactoryTier::T1, {}}},
      {"docs and locks", {file("README.md"), file("Cargo.lock")}, std::nullopt,
       {FactoryTier::T0, {"only documentation or lock files"}}},
      {"401 doc lines", {file("README.md", {}, {}, 401), file("Cargo.lock")}, std::nullopt,
       {FactoryTier::T2, {"only documentation or lock files", "401 changed lines"}}},
      {"doc in workflows", {file(".github/workflows/notes.md")}, std::nullopt,
       {FactoryTier::T3,
        {"only documentation or lock files", ".github/workflows/notes.md matches .github/workflows/**",
         ".github/workflows/notes.md: ci config"}}},
      {"code without tests", {file("src/pay/a.rs")}, std::nullopt,
       {FactoryTier::T3, {"src/pay/a.rs: src/pay/**", "code changed without a test change"}}},
      {"T0 rule adds nothing", {file("src/ok/a.rs"), file("tests/a_test.rs")}, std::nullopt, {FactoryTier::T1, {}}},
      {"manifest", {file("web/package.json"), file("web/a.test.js")}, std::nullopt,
       {FactoryTier::T2, {"web/package.json changes a dependency manifest"}}},
      {"sensitive lines", {file("a.js", {"x = process.env.A; fetch(u)", "y = fetch(v)", "create table t"}), file("test/a.js")},
       std::nullopt,
       {FactoryTier::T2,
        {"a.js adds an environment or secret reference", "a.js adds a network call"}}},
      {"alternating reasons stay", {file("a.js", {"process.env.A", "fetch(v)", "process.env.B"}), file("test/a.js")},
       std::nullopt,
       {FactoryTier::T2,
        {"a.js adds an environment or secret reference", "a.js adds a network call",
         "a.js adds an environment or secret reference"}}},
      {"schema", {file("m.sql", {"CREATE TABLE t (a int);"}), file("tests/m.sql")}, std::nullopt,
       {FactoryTier::T3, {"m.sql adds SQL schema changes"}}},
      {"weakened tests", {file("tests/a.py", {"assert x"}, {"  assert a", "self.assertEqual(b)", "expect(c)"})},
       std::nullopt, {FactoryTier::T2, {"3 assertions removed, 1 added"}}},
      {"equal assertions", {file("tests/a.py", {"assert x"}, {"assert y"})}, std::nullopt, {FactoryTier::T1, {}}},
      {"agent T3", {file("tests/a.py")}, FactoryTier::T3, {FactoryTier::T3, {"the agent rated it T3"}}},
      {"agent T0", {file("tests/a.py")}, FactoryTier::T0, {FactoryTier::T1, {}}},
      {"fifteen files", fifteen, std::nullopt, {FactoryTier::T0, {"only documentation or lock files"}}},
      {"sixteen files", sixteen, std::nullopt,
       {FactoryTier::T2, {"only documentation or lock files", "16 files changed"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_change_risk(c.files, rules, c.agent), c.want) << c.name;
}

TEST(RiskClassification, FileClasses) {
  EXPECT_TRUE(is_doc_file("LICENSE-MIT"));
  EXPECT_TRUE(is_doc_file("src/license.rs"));  // any file name of 7 or more starting with "license"
  EXPECT_FALSE(is_doc_file("src/licen"));
  EXPECT_TRUE(is_test_file("src/__tests__/a.js"));
  EXPECT_TRUE(is_test_file("pkg/test_util.py"));
  // The word test inside contest does not make a test file; it has to stand apart, as in
  // test_util.py or __tests__.
  EXPECT_FALSE(is_test_file("src/contest.rs"));
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

// A record is mode, type, id and size, then a tab and the path. Anything but a blob, a missing tab
// or a size that is no number gives nullopt.
TEST(Diff, TreeListingRecords) {
  // The size may be padded with several spaces, and the path keeps its own space because the split
  // is at the tab.
  EXPECT_EQ(parse_ls_tree_blob_line("100644 blob 1a2b3c     120\tdocs/my file.md"),
            (RepoBlobEntry{"docs/my file.md", "1a2b3c", 120}));
  EXPECT_EQ(parse_ls_tree_blob_line("100644 blob 1a2b +7\tx")->size, 7u);
  EXPECT_EQ(parse_ls_tree_blob_line("040000 tree 1a2b -\tsrc"), std::nullopt);
  EXPECT_EQ(parse_ls_tree_blob_line("160000 commit 1a2b -\tsub"), std::nullopt);
  EXPECT_EQ(parse_ls_tree_blob_line("100644 blob 1a2b 12 x"), std::nullopt);
  EXPECT_EQ(parse_ls_tree_blob_line("100644 blob 1a2b big\tx"), std::nullopt);
  // The whole listing: entries end at NUL bytes, a path keeps its spaces and tabs, trees and the
  // empty piece after the last NUL are skipped.
  const std::string listing("100644 blob aa 3\ta b\tc\0" "040000 tree bb -\tsrc\0" "100755 blob cc 9\tbin/run\0", 69);
  // The length 69 is 23 + 21 + 25 bytes, each record with its NUL; without it the string would end
  // at the first NUL. The literals are split after each NUL escape because the digits that follow
  // would otherwise be read as part of it.
  EXPECT_EQ(list_branch_blobs(listing), (std::vector<RepoBlobEntry>{{"a b\tc", "aa", 3}, {"bin/run", "cc", 9}}));
}

}  // namespace
}  // namespace wendro::factory
