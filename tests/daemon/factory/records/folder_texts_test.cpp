// The fixed texts of a folder run: work branch names from card titles, the check's fix turn,
// what the merge script's output means to the run, a plan's tier and the reviewer's brief.

#include <gtest/gtest.h>

#include "daemon/factory/stages/first_turn.hpp"
#include "daemon/factory/stages/folder_texts.hpp"
#include "daemon/factory/stages/review_prompt.hpp"

namespace wendro::factory {
namespace {

// Pins the short texts and decisions a folder run derives from plain input: branch names, fix
// turns, the reading of merge output, review prompts, plan tiers and the reason given for a turn
// that changed nothing. Each test hands literal values to one builder and shares no state with the
// others, so their order does not matter. Short answers are compared whole; long prompts are
// searched for one joined stretch, which pins the order and blank lines of its sections too. Table
// rows stream an input or the built text, so a failure shows which row broke.
TEST(FolderTexts, WorkBranchNamesFromTitles) {
  const Uuid id = *Uuid::parse("1234abcd-0000-4000-8000-000000000000");
  struct Case {
    std::string title, branch;
  };
  // The slug holds at most 40 characters: sixty letters are cut to 40, while 39 letters plus " b"
  // would be cut just after the hyphen, which is dropped as well and leaves 39. Characters outside
  // ASCII letters and digits become single hyphens, "item" stands in when nothing is left, and the
  // first eight digits of the id close the name.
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
  // The output holds three backticks in a row, so the fence takes four; with three, the quoted
  // text could close its own block. Blanks around the output are trimmed first.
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
  // The success flag outranks the output, so the first row is Merged despite its marker. On
  // failure a known marker picks the kind, with or without a line feed after it, and other output
  // is trimmed and quoted in a Blocked text. Merged and Behind carry no text.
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
  // A single-quoted shell string cannot hold an apostrophe, so the quote is closed, an escaped
  // apostrophe added and the quote opened again. Both uses of the path need this, or the shell
  // would split the command in the wrong place.
  EXPECT_NE(script.find("g() { git -c safe.directory='/home/o'\\''neil/repo' -C '/home/o'\\''neil/repo' \"$@\"; }\n"), std::string::npos)
      << script;
  // When the work branch is already contained in main the script leaves with 0, so running it
  // again after a merge counts as success.
  EXPECT_NE(script.find("g merge-base --is-ancestor 'refs/heads/factory/x-1' 'refs/heads/main' && exit 0\n"), std::string::npos);
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 11) << "twelve lines";
  // With no line feed at the end, the eleven counted above separate twelve lines.
  EXPECT_FALSE(script.ends_with("\n"));
}

TEST(ReviewerPrompt, TheTaskAndDiffAreFencedAndTheAnswerIsAskedForLast) {
  const std::string prompt = reviewer_prompt("Add `````x````` please", "+a\n", "origin/main", "/w/c", "", std::nullopt);
  // Five backticks in the task: a six-backtick fence; no earlier review: straight to the rules.
  EXPECT_NE(prompt.find("Task:\n``````text\nAdd `````x````` please\n``````\n\nDiff against `origin/main`:\n```text\n+a\n```\n\nRules:\n"),
            std::string::npos)
      << prompt;
  EXPECT_TRUE(prompt.starts_with("You are the factory's reviewer. Another agent made the change below for this task."));
  EXPECT_NE(prompt.find("in `/w/c` where you need context, but change nothing"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("\"questions\": [\"...\", \"...\"]}\n```")) << "no line feed after the closing fence";

  // A long diff is cut where the reviewer can read the rest.
  const std::string long_diff = reviewer_prompt("t", std::string(60001, 'd'), "origin/main", "/w/c", "", std::nullopt);
  // One character over the limit: 60000 are kept and the note counts the 1 left out, naming the
  // command and directory that show it.
  EXPECT_NE(long_diff.find(std::string(60000, 'd') + "\n[... 1 more characters: read the rest with `git diff origin/main...HEAD` in `/w/c`]"),
            std::string::npos);
}

TEST(ReviewerPrompt, AnEarlierReviewIsCheckedFirst) {
  // Twenty characters, so the expected text proves the cut to the first twelve, both in the
  // sentence and in the diff command.
  const std::string commit = "0123456789abcdef0123";
  struct Case {
    std::vector<FactoryFinding> findings;
    std::string said;
  };
  // A review without findings is told in words instead of an empty fence. A finding without a file
  // drops that piece together with its colon, giving "- P3: nit".
  const Case cases[] = {
      {{}, "You found nothing then."},
      {{{FactorySeverity::P1, "a.c", "breaks"}, {FactorySeverity::P3, std::nullopt, "nit"}},
       "Your findings then:\n```text\n- P1: a.c: breaks\n- P3: nit\n```"},
  };
  for (const auto& c : cases) {
    // The evidence brings its own closing blank line and lands between the earlier review and the
    // rules, so the caller must keep that ending.
    const std::string prompt = reviewer_prompt("t", "+a", "origin/main", "/w/c", "Evidence:\n- shot\n\n", EarlierReview{commit, c.findings});
    EXPECT_NE(prompt.find("\n\nYou reviewed an earlier version of this change at `0123456789ab`. The author has committed since; "
                          "`git diff 0123456789ab..HEAD` shows only that. " +
                          c.said +
                          "\nCheck those first and read the new commits; re-read the rest only where the new commits touch it. "
                          "Still judge the whole change.\n\nEvidence:\n- shot\n\nRules:\n"),
              std::string::npos)
        << prompt;
  }
}

TEST(PlanTier, TheFirstRiskLineThatNamesATier) {
  struct Case {
    const char* plan;
    std::optional<FactoryTier> tier;
  };
  // The tier itself may be in lower case, as in "t2", and words after it are ignored, but the key
  // must read "Risk:" exactly. "tier 2" and "T4" name no tier, so that plan yields none.
  const Case cases[] = {
      {"Files: a.c\nRisk: t2 a parser", FactoryTier::T2},
      {"  * - Risk: T1\nRisk: T3", FactoryTier::T1},  // behind list markers; the first line counts
      {"risk: T2", std::nullopt},                      // written exactly so
      {"Risks: T2", std::nullopt},
      {"Risk: tier 2\nRisk: T4", std::nullopt},
      {"no risk line", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_risk_tier(c.plan), c.tier) << c.plan;
}

TEST(FolderTexts, ATurnAfterADeliveryMustMoveTheBranchOn) {
  EXPECT_EQ(no_progress_text(2, "ABC", "abc", std::nullopt, std::nullopt, std::nullopt),
            "the agent made no new commits after the delivered branch; open the run's agent to see why")
      << "heads compare without regard to case";
  // A head that differs from the delivered one is progress, and there is nothing to report.
  EXPECT_EQ(no_progress_text(2, "def", "abc", std::nullopt, std::nullopt, std::nullopt), std::nullopt);
  struct Case {
    std::optional<FixTrigger> trigger;
    std::optional<std::uint64_t> pull;
    std::optional<std::string> reason;
    std::string text;
  };
  // The trigger picks the sentence. A reason is trimmed and replaces the advice to open the run's
  // agent; a blank one counts as absent, so the Review row keeps the advice. The Ci row names its
  // pull request as #7.
  const Case cases[] = {
      {FixTrigger::Conflicts, std::nullopt, std::nullopt,
       "the delivered branch still conflicts with the default branch and the merge turn changed nothing; open the run's agent to see why"},
      {FixTrigger::Ci, 7, std::string(" flaky runner "), "CI still fails on #7 and the fix turn changed nothing: flaky runner"},
      {FixTrigger::Review, std::nullopt, std::string("  "), "the agent changed nothing on the delivered branch for your review; open the run's agent to see why"},
      {FixTrigger::Stage, std::nullopt, std::nullopt, "a custom stage still fails on the delivered branch and the fix turn changed nothing; open the run's agent to see why"},
  };
  // Both heads are equal in each row, so the text must come back and depends on the other
  // arguments alone.
  for (const auto& c : cases) EXPECT_EQ(no_progress_text(0, "abc", "abc", c.pull, c.trigger, c.reason), c.text);
}

}  // namespace
}  // namespace wendro::factory
