// The engineer's briefs: fences longer than any backtick run, clipping in the middle, image
// attachments, the plan-first texts, and the section of an issue as it reads now.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/factory/briefs/engineer.hpp"
#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/briefs/review_requests.hpp"

namespace wendro::factory {
namespace {

TEST(Quoting, FencesAndClips) {
  EXPECT_EQ(quote_block("plain"), "```text\nplain\n```");
  // The fence is one backtick longer than the longest run inside, six for five, so the quoted text
  // can't close it early.
  EXPECT_EQ(quote_block("a ````` b"), "``````text\na ````` b\n``````");
  // 12001 characters, one over the limit. The first 3000 and the last 9000 stay, and the single m
  // between them is what gets left out.
  const std::string long_text = std::string(3000, 'a') + std::string(1, 'm') + std::string(9000, 'z');
  EXPECT_EQ(clip_middle(long_text), std::string(3000, 'a') + "\n[... 1 characters left out ...]\n" + std::string(9000, 'z'));
  EXPECT_EQ(clip_middle(std::string(12000, 'x')).size(), 12000u);
  // Counts whole characters, not bytes, so no é is split.
  EXPECT_EQ(clip_chars("ééé", 2).text, "éé");
  EXPECT_EQ(clip_chars("ééé", 2).left_out, 1u);
  EXPECT_EQ(normalize_text(" a\r\nb \n"), "a\nb");
  // The text is trimmed before it is counted: six characters remain, three are shown and three
  // reported.
  EXPECT_EQ(quote_clipped("  abcdef ", 3), "```text\nabc\n```\n[3 more characters left out]");
}

TEST(EngineerBrief, ImagesAndSections) {
  // Five links give two paths. The relative path and the one with ".." are refused, and the
  // repeated one is listed once. A Windows path passes like a Unix one.
  EXPECT_EQ(image_attachments("![x](C:\\work\\attachments\\factory-12\\a.png) ![y](attachments/factory-1/a.png) "
                              "![z](/d/attachments/factory-2/../b.png) ![w](/d/attachments/factory-3/c.png) "
                              "![again](/d/attachments/factory-3/c.png)"),
            (std::vector<std::string>{"C:\\work\\attachments\\factory-12\\a.png", "/d/attachments/factory-3/c.png"}));

  // The fields are filled by position: task, repository, work folder, branch, check command. All
  // but the last are strings or built from them, so a swap would show only in the text checked
  // below.
  BriefInputs in{PlainTask{"Fix login", "It fails. ![s](/data/attachments/factory-1/s.png)"}, "acme/widget", "/w/run",
                 "fix-login", "make check", std::nullopt};
  const std::string brief = engineer_prompt(in);
  EXPECT_TRUE(brief.starts_with("You are the factory's engineer.\n\nTask for acme/widget: Fix login\n\nDetails:\n```text\n"));
  // The image list has to come before the rules, and one search across both pins that order.
  EXPECT_NE(brief.find("open each one with your file reader before you start.\n- `/data/attachments/factory-1/s.png`\n\nRules:\n"
                       "- Work only in `/w/run`, on the branch `fix-login` that is already checked out.\n"),
            std::string::npos)
      << brief;
  EXPECT_NE(brief.find("- Run `make check` before you finish"), std::string::npos);
  EXPECT_TRUE(brief.ends_with("the factory then sends you the answer here."));

  // With the second argument false the plan must not mention subtasks at all, even for a goal.
  const std::string goal_without_split = plan_first_prompt(in, false, true);
  EXPECT_EQ(goal_without_split.find("subtasks"), std::string::npos);
  EXPECT_TRUE(goal_without_split.ends_with("Keep it under 40 lines."));
  const std::string goal = plan_first_prompt(in, true, true);
  EXPECT_NE(goal.find("{\"subtasks\": [{\"title\": \"...\", \"body\": \"...\", \"depends_on\": []}]}"), std::string::npos);
  // This is the limit plan_subtasks enforces in answers_test.cpp. If only one of them changes, the
  // engineer is told to write plans that get refused.
  EXPECT_NE(goal.find("At most 12 subtasks."), std::string::npos);
  EXPECT_NE(goal.find("This card is a goal."), std::string::npos);

  // A blank second text is left out without a gap. The prompt ends in a rule and an empty line, so
  // more text can follow directly.
  EXPECT_EQ(continuation_prompt("T", std::string_view("  "), "Rules:"),
            "You are the factory's engineer. This task continues in a new conversation, so here it is again.\n\nTask: "
            "T\n\nRules:\n\n---\n\n");
}

// The author is fixed, and the default time equals the fetch time used below.
IssueComment comment(std::string association, std::string body, std::int64_t at = 1'800'000'000) {
  return {"alice", std::move(association), std::move(body), Timestamp(at, 0)};
}

TEST(EngineerBrief, IssueAsItReadsNow) {
  const Timestamp fetched(1'800'000'000, 0);  // 2027-01-15 08:00 UTC
  EXPECT_EQ(issue_update_section(7, fetched, "", {}, "new text"), std::nullopt);  // an empty stored text never changed
  // Line endings and a trailing break are not a change, and a contributor's comment is not
  // counted, so nothing is left to show.
  EXPECT_EQ(issue_update_section(7, fetched, "same\r\n", {comment("CONTRIBUTOR", "hi")}, "same"), std::nullopt);

  auto changed = issue_update_section(7, fetched, "old", {}, "new");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->starts_with("## Current GitHub issue #7 (fetched 2027-01-15 08:00 UTC)\n\n"));
  EXPECT_NE(changed->find("\n\nIssue description now (it changed since the card was made):\n```text\nnew\n```"),
            std::string::npos);

  std::vector<IssueComment> many;
  // Both spellings of the association must count, whatever their case. The comments are one second
  // apart, which gives them a clear order.
  for (int i = 0; i < 25; ++i) many.push_back(comment(i % 2 ? "MEMBER" : "owner", fmt::format("c{}", i), 1'800'000'000 + i));
  auto section = issue_update_section(7, fetched, "same", many, "same");
  ASSERT_TRUE(section);
  // Twenty comments are shown at most: of 25 the oldest five, c0 to c4, are left out and c5 leads.
  EXPECT_NE(section->find("oldest first. 5 earlier comments left out;"), std::string::npos);
  EXPECT_EQ(section->find("```text\nc4\n```"), std::string::npos);
  EXPECT_LT(section->find("```text\nc5\n```"), section->find("```text\nc24\n```"));
  // 21 comments leave out exactly one, which tests the singular wording.
  many.resize(21);
  EXPECT_NE(issue_update_section(7, fetched, "same", many, "same")->find(" 1 earlier comment left out;"), std::string::npos);

  // A description of 6000 characters leaves 6000 for comments: the newest is clipped and shown alone.
  auto clipped = issue_update_section(7, fetched, "old", {comment("COLLABORATOR", "x"), comment("OWNER", std::string(7000, 'y'))},
                                      std::string(8000, 'd'));
  ASSERT_TRUE(clipped);
  // 8000 less the 6000 shown leaves 2000. The newest comment then has 6000 of its 7000 characters
  // shown, and nothing remains for the older one.
  EXPECT_NE(clipped->find("[2000 more characters of the description left out]"), std::string::npos);
  EXPECT_NE(clipped->find("[1000 more characters of this comment left out]"), std::string::npos);
  EXPECT_NE(clipped->find(" 1 earlier comment left out;"), std::string::npos);
  // The association is printed in lower case although it came in as OWNER.
  EXPECT_NE(clipped->find("alice (owner, 2027-01-15 08:00 UTC):\n```text\n"), std::string::npos);
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

TEST(EngineerBrief, TaskTextOfARun) {
  FactoryItem item;
  item.title = "Crash on save";
  item.source = {FactorySource::Issue{42}};
  EXPECT_EQ(item_task_text(item, "main", std::nullopt), "Issue #42: Crash on save");
  EXPECT_EQ(item_task_text(item, "main", std::string("Brief.")), "Issue #42: Crash on save\n\nBrief.");
  item.source = {FactorySource::RedCi{}};
  // The item still has its title, but a CI run is described by its branch alone.
  EXPECT_EQ(item_task_text(item, "release/2", std::nullopt), "Fix the failing CI on `release/2`.");
  item.source = {FactorySource::Task{"Tidy", "the logs"}};
  // A task brings its own title and text, so the item's title is not used here either.
  EXPECT_EQ(item_task_text(item, "main", std::nullopt), "Tidy\n\nthe logs");
}

TEST(EngineerBrief, RelayableComments) {
  // The factory's own comments must not be relayed. Leading spaces don't hide the opening words,
  // but their case has to match.
  EXPECT_FALSE(is_relayable_comment("  Closed by the Wendro factory after merge", false));
  EXPECT_TRUE(is_relayable_comment("closed by the wendro factory", false));
  EXPECT_TRUE(is_relayable_comment("Resolved by #4", false));
  // "Resolved by" is not enough, as the line above shows; the factory must be named as well.
  EXPECT_FALSE(is_relayable_comment("Resolved by #4, merged by the Wendro factory.", false));
  // The hidden marker counts anywhere in the text, not just at its start.
  EXPECT_FALSE(is_relayable_comment("see <!-- wendro-factory:item=x -->", false));
  EXPECT_TRUE(is_relayable_comment("ok", false));
  // The flag alone holds back a comment that would otherwise pass.
  EXPECT_FALSE(is_relayable_comment("ok", true));
  EXPECT_FALSE(is_relayable_comment("  ", false));
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

TEST(ReviewRequests, NameTheLimitAndTheEvidenceFolder) {
  EXPECT_TRUE(change_too_large_message(701, 600).starts_with(
      "Your change is 701 changed lines, over this repository's limit of 600 (lock files do not count)."));
  // Trailing slashes are dropped, however many, so the folder in the brief never has a double
  // slash.
  for (const char* checkout : {"/srv/clones/run", "/srv/clones/run/", "/srv/clones/run//"})
    EXPECT_NE(evidence_request_brief(checkout).find("save them in `/srv/clones/run/.wendro/evidence` and list each"),
              std::string::npos)
        << checkout;
}

TEST(Quoting, ShellWords) {
  // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped quote and
  // opens again.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  // An empty word needs its quotes, or the shell would drop the argument.
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote_all({"git", "diff", "a b"}), "'git' 'diff' 'a b'");
}

}  // namespace
}  // namespace wendro::factory
