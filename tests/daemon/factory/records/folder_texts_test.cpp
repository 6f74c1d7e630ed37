// The fixed texts of a folder run: work branch names from card titles, the check's fix turn,
// and what the merge script's output means to the run.

#include <gtest/gtest.h>

#include "daemon/factory/stages/folder_texts.hpp"

namespace wendro::factory {
namespace {

TEST(FolderTexts, WorkBranchNamesFromTitles) {
  const Uuid id = *Uuid::parse("1234abcd-0000-4000-8000-000000000000");
  struct Case {
    std::string title, branch;
  };
  const Case cases[] = {
      {"Add hello.txt", "factory/add-hello-txt-1234abcd"},
      {"  --Fix: the \"parser\"!  ", "factory/fix-the-parser-1234abcd"},
      {"-rf /", "factory/rf-1234abcd"},  // never starts with "-": no option for git
      {"Ünïcode only ✓", "factory/n-code-only-1234abcd"},
      {"!!!", "factory/item-1234abcd"},
      {std::string(60, 'a'), "factory/" + std::string(40, 'a') + "-1234abcd"},
      {std::string(39, 'a') + " b", "factory/" + std::string(39, 'a') + "-1234abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(work_branch_name(id, c.title), c.branch) << c.title;
}

TEST(FolderTexts, TheCheckFixTurnQuotesTheOutput) {
  EXPECT_EQ(check_fix_brief("make check", "  boom ``` \n", 1, 2),
            "`make check` failed on your commits (attempt 1 of 2). Fix the cause and commit.\n\nOutput tail:\n````text\nboom ```\n````");
}

TEST(FolderTexts, WhatTheMergeScriptSaid) {
  using K = LocalMergeResult::Kind;
  struct Case {
    bool ok;
    std::string output;
    K kind;
    std::string text;
  };
  const Case cases[] = {
      {true, "WENDRO_FACTORY_DIRTY", K::Merged, ""},
      {false, "WENDRO_FACTORY_BEHIND\n", K::Behind, ""},
      {false, "WENDRO_FACTORY_DIRTY\n", K::Blocked,
       "/r has uncommitted changes on main: commit or stash them and the factory merges on its next pass."},
      {false, "WENDRO_FACTORY_ELSEWHERE\n", K::Blocked, "main is checked out in another worktree of /r; the factory merges once it is not."},
      {false, "  fatal: bad object\n", K::Blocked, "could not merge into main of /r: fatal: bad object"},
  };
  for (const auto& c : cases) {
    const auto r = classify_local_merge(c.ok, c.output, "/r", "main");
    EXPECT_EQ(r.kind, c.kind) << c.output;
    EXPECT_EQ(r.text, c.text) << c.output;
  }
}

TEST(FolderTexts, TheMergeScriptQuotesEveryPathAndBranch) {
  const std::string script = local_merge_script("/home/o'neil/repo", "main", "factory/x-1");
  EXPECT_NE(script.find("g() { git -c safe.directory='/home/o'\\''neil/repo' -C '/home/o'\\''neil/repo' \"$@\"; }\n"), std::string::npos)
      << script;
  EXPECT_NE(script.find("g merge-base --is-ancestor 'refs/heads/factory/x-1' 'refs/heads/main' && exit 0\n"), std::string::npos);
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 11) << "twelve lines";
  EXPECT_FALSE(script.ends_with("\n"));
}

}  // namespace
}  // namespace wendro::factory
