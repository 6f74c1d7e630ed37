// What the factory reads out of its agents' final messages: the engineer's fixed lines, the
// planner's plan block, the reviewer's, stage agent's and verifier's JSON, and ledger lines.

#include <string>

#include <gtest/gtest.h>

#include "daemon/factory/answers/final_message.hpp"
#include "daemon/factory/answers/ledger.hpp"
#include "daemon/factory/answers/plan_block.hpp"
#include "daemon/factory/answers/text_forms.hpp"
#include "daemon/factory/answers/verdict.hpp"

namespace wendro::factory {
namespace {

// marker_line reads from the end: of several lines with the same marker, the last one that says
// something wins. reply_marker_text, tested next, goes the other way, so the two can't be swapped.
TEST(FinalMessage, Markers) {
  EXPECT_EQ(marker_line("Blocked: first reason\nBlocked: second reason\n", "Blocked:"), "second reason");
  // The marker may sit behind a list dash and inside bold. The stray closing asterisks are cut
  // from the value too.
  EXPECT_EQ(marker_line("- **Waits on owner:** sign in as admin**", "Waits on owner:"), "sign in as admin");
  EXPECT_EQ(marker_line("Blocked: real\r\nBlocked:  ** \n", "Blocked:"), "real");  // an empty rest is passed over
  EXPECT_EQ(marker_line("nothing here", "Blocked:"), std::nullopt);
  // A marker's text is cut at 500 characters with no dots added, hence exactly 500 from 600.
  EXPECT_EQ(marker_line("No change: " + std::string(600, 'x'), "No change:")->size(), 500u);
  // Backticks and the full stop after the name are not part of it, and in the next line the comma
  // ends the name.
  EXPECT_EQ(other_repository("Other repository: `acme/tools`."), "acme/tools");
  EXPECT_EQ(other_repository("Other repository: acme/tools, then more"), "acme/tools");
  // What is left must still look like owner/name; a lone dot does not, so there is no repository.
  EXPECT_EQ(other_repository("Other repository: `.`"), std::nullopt);

  // T9 is no tier, so the later line does not count and the earlier T1 stands.
  EXPECT_EQ(risk_tier("Risk: T1\nwork\nRisk: T9"), FactoryTier::T1);
  EXPECT_EQ(risk_tier("Risk:T3"), FactoryTier::T3);
  // The tier may be lower case and may be followed by a reason, but it has to come first: "tier 2"
  // below gives nothing.
  EXPECT_EQ(risk_tier("* Risk: t2 because of the schema"), FactoryTier::T2);
  EXPECT_EQ(risk_tier("Risk: tier 2"), std::nullopt);
}

TEST(FinalMessage, ReplyMarkerTextTakesTheFirstLine) {
  EXPECT_EQ(reply_marker_text("- No change: already there**\nNo change: later", "No change:"), "already there");
  EXPECT_EQ(reply_marker_text("**No change:** it is done", "No change:"), "it is done");
  // The first marked line decides, even when it says nothing.
  EXPECT_EQ(reply_marker_text("No change:  **\nNo change: later", "No change:"), std::nullopt);
  EXPECT_EQ(reply_marker_text("nothing here", "No change:"), std::nullopt);
  EXPECT_EQ(reply_marker_text("No change: " + std::string(600, 'x'), "No change:")->size(), 500u);
}

TEST(FinalMessage, NoCommitsAndOptions) {
  EXPECT_EQ(no_commits_reason(std::nullopt), "the agent made no commits");
  // A message of nothing but whitespace reads like a missing one, so the sentence doesn't end in
  // an empty reason.
  EXPECT_EQ(no_commits_reason(" \n\t"), "the agent made no commits");
  // The message is folded into one line: the line break and its indent become a single space.
  EXPECT_EQ(no_commits_reason("Already\n  done."), "the agent made no commits: Already done.");
  // 400 characters are cut to 300 and three dots are added, unlike marker lines, which are cut
  // without any.
  EXPECT_EQ(no_commits_reason(std::string(400, 'a')), "the agent made no commits: " + std::string(300, 'a') + "...");

  // Only option lines count, so the Blocked line is skipped. The first " - " parts the label from
  // its text, and bold marks around the label are dropped.
  auto two = decision_options("Blocked: pick\n- Option: **Keep** - leave it\nOption: Drop\n");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (FactoryDecisionOption{"Keep", std::string("leave it")}));
  EXPECT_EQ(two[1], (FactoryDecisionOption{"Drop", std::nullopt}));
  // One option is no choice, so fewer than two readable lines give an empty list.
  EXPECT_TRUE(decision_options("Option: only one").empty());
  // The first line has no label and is dropped. That leaves one option, which is again too few.
  EXPECT_TRUE(decision_options("Option: - no label\nOption: a").empty());
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "Option: o" + std::to_string(i) + "\n";
  // The list stops at six options, so the seventh is left out without an error.
  EXPECT_EQ(decision_options(seven).size(), 6u);
}

TEST(FinalMessage, OwnerStepScript) {
  // A fence closes only on a run of backticks as long as its opening. The three backticks inside
  // therefore belong to the script, and so does the indent before "echo b".
  EXPECT_EQ(owner_step_script("````owner-step\necho a\n```\n  echo b\n````\nWaits on owner: run it"),
            "echo a\n```\n  echo b");
  // The last block wins, and spaces around the block's name don't matter.
  EXPECT_EQ(owner_step_script("```owner-step\nfirst\n```\n``` owner-step \nsecond\n```"), "second");
  EXPECT_EQ(owner_step_script("```owner-step\nnever closed\n"), std::nullopt);
  EXPECT_EQ(owner_step_script("```owner-step\n  \n```"), std::nullopt);
  // 8000 characters is the longest script accepted. One more and the whole script is refused, not
  // clipped, as a cut script would no longer do the same work.
  EXPECT_EQ(owner_step_script("```owner-step\n" + std::string(8000, 's') + "\n```")->size(), 8000u);
  EXPECT_EQ(owner_step_script("```owner-step\n" + std::string(8001, 's') + "\n```"), std::nullopt);
}

TEST(PlanBlock, Subtasks) {
  // Puts the JSON in a fenced block with prose on both sides, so every case also goes through the
  // search for the block.
  auto read = [](const std::string& json) { return plan_subtasks("Plan:\n```json\n" + json + "\n```\nDone."); };
  // The second subtask shows what is allowed: a padded title, an empty body, and a dependency on a
  // lower index.
  auto ok = read(R"({"subtasks":[{"title":"a","body":"b"},{"title":" c ","body":"","depends_on":[0]}]})");
  ASSERT_TRUE(ok) << ok.error().to_string();
  // There are two layers to check: the outer result says whether the block could be read, the
  // inner optional whether it holds a plan to split.
  ASSERT_TRUE(*ok);
  EXPECT_EQ((*ok)->size(), 2u);

  std::string thirteen = R"({"subtasks":[)";
  for (int i = 0; i < 13; ++i) thirteen += std::string(i ? "," : "") + R"({"title":"t"})";
  thirteen += "]}";
  struct Case {
    std::string json;
    const char* refusal;
  };
  // Subtasks are counted from 0, and each may depend only on lower indexes. Subtask 0 naming 0 and
  // subtask 1 naming 1 both fail, which also rules out cycles. The long strings are a
  // 201-character title against a limit of 200, and a body of 16385.
  const Case cases[] = {
      {thirteen, "the plan splits into more than 12 subtasks"},
      {R"({"subtasks":[{"title":"a","depends_on":[0]}]})", "subtask 0 may only depend on earlier subtasks"},
      {R"({"subtasks":[{"title":"a"},{"title":"b","depends_on":[1]}]})", "subtask 1 may only depend on earlier subtasks"},
      {R"({"subtasks":[{"title":"a"},{"title":"   "}]})", "subtask 1 needs a title of 1-200 characters"},
      {R"({"subtasks":[{"title":")" + std::string(201, 't') + R"("}]})", "subtask 0 needs a title of 1-200 characters"},
      {R"({"subtasks":[{"title":"a","body":")" + std::string(16385, 'b') + R"("}]})", "subtask 0's body is too long"},
  };
  for (const Case& c : cases) {
    auto r = read(c.json);
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error().to_string(), c.refusal);
  }
  // Unknown keys are refused by the block's records.
  EXPECT_FALSE(read(R"({"subtasks":[{"title":"a","size":1}]})"));
  // No block, an empty list: nothing to split.
  EXPECT_EQ(*plan_subtasks("no block"), std::nullopt);
  // An empty list counts as no plan even when the block carries other keys that can be read.
  EXPECT_EQ(*read(R"({"subtasks":[],"acceptance":[{"text":"x"}]})"), std::nullopt);
}

TEST(PlanBlock, FindsTheLastBlockThatNamesItsKeys) {
  // Of the four blocks the third is the one to find: the first is an older plan, the second names
  // no plan key, and the fourth is not tagged json. Its opening line ends in a carriage return,
  // which must not hide it.
  const std::string answer =
      "```json\n{\"subtasks\":[{\"title\":\"old\"}]}\n```\n"
      "```json\n{\"other\":1}\n```\n"
      "```json\r\n{\"acceptance\":[{\"text\":\"passes\",\"verify\":\"make test\"}]}\n```\n"
      "```jsonx\n{\"acceptance\":[]}\n```\n";
  auto checks = plan_acceptance(answer);
  ASSERT_TRUE(checks) << checks.error().to_string();
  ASSERT_EQ(checks->size(), 1u);
  EXPECT_EQ((*checks)[0].verify, "make test");
  EXPECT_EQ(*plan_subtasks(answer), std::nullopt);  // the last plan block holds no subtasks
  EXPECT_EQ(find_plan_block("```json {\"subtasks\":[]}```"), std::nullopt);  // no line break after the opening
  // Having no block is a success with no checks, not an error.
  EXPECT_TRUE(plan_acceptance("none")->empty());
}

TEST(Verdict, Reviewer) {
  auto read = [](std::string_view answer) { return read_verdict(answer, std::string("m")); };
  // The fence in the middle of the first line does not open a block, so its walkthrough "no" is
  // never read. The real block mixes usable entries with blank ones to show which are dropped.
  auto ok = read(
      "first ```json {\"walkthrough\":\"no\"} ``` then\n```json\n{\"walkthrough\":\" w \",\"tier\":\"t2\","
      "\"questions\":[\"\",\" \",\"a\",\"b\",\"c\",\"d\"],\"findings\":[{\"severity\":\"p1\",\"file\":\"null\",\"text\":\" t \"},"
      "{\"severity\":\"p2\",\"file\":\"  \",\"text\":\" \"},{\"severity\":\"p3\",\"file\":\"a.rs\",\"text\":\"x\"}]}\n```");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->review.walkthrough, "w");
  EXPECT_EQ(ok->review.model, "m");
  // Blank questions go before the limit of three is applied. Counting them first would leave only
  // "a"; this way a, b and c stay and d is cut.
  EXPECT_EQ(ok->review.questions, (std::vector<std::string>{"a", "b", "c"}));
  // The finding with blank text is dropped, leaving two of three. A file given as the word "null"
  // becomes no file.
  ASSERT_EQ(ok->review.findings.size(), 2u);
  EXPECT_EQ(ok->review.findings[0], (FactoryFinding{FactorySeverity::P1, std::nullopt, "t"}));
  EXPECT_EQ(ok->review.findings[1].file, "a.rs");
  EXPECT_EQ(ok->tier, FactoryTier::T2);

  // A bare object without a fence is accepted, and the walkthrough is the only key it must have.
  EXPECT_TRUE(read("{\"walkthrough\":\"only\"}"));
  struct Case {
    const char* answer;
    const char* starts_with;
  };
  // A blank walkthrough has its own message; a missing one fails as bad JSON. An unclosed fence is
  // refused although the object inside is complete, and severities must be lower case.
  const Case cases[] = {
      {"{\"walkthrough\":\"  \"}", "the reviewer left the walkthrough empty"},
      {"{}", "the reviewer's answer is not the requested JSON: "},
      {"```json\n{\"walkthrough\":\"w\"}", "the reviewer's answer is not the requested JSON: "},
      {"{\"walkthrough\":\"w\",\"findings\":[{\"severity\":\"P1\",\"text\":\"t\"}]}",
       "the reviewer's answer is not the requested JSON: "},
      {"{\"walkthrough\":\"w\",\"tier\":\"huge\"}", "the reviewer's answer is not the requested JSON: "},
  };
  for (const Case& c : cases) {
    auto r = read(c.answer);
    ASSERT_FALSE(r) << c.answer;
    EXPECT_TRUE(r.error().to_string().starts_with(c.starts_with)) << r.error().to_string();
  }
  // The stage agent's answer needs findings only, with no walkthrough.
  auto stage = read_stage_findings("```json\n{\"findings\":[{\"severity\":\"p2\",\"text\":\"x\"}]}\n```");
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->size(), 1u);
  EXPECT_TRUE(read_stage_findings("nope").error().to_string().starts_with(
      "the stage agent's answer is not the requested JSON: "));
}

TEST(Verdict, Verifier) {
  const FactoryAcceptanceCheck a{Uuid::v4(), "a passes", std::nullopt};
  const FactoryAcceptanceCheck b{Uuid::v4(), "b passes", std::nullopt};
  // Check a is reported twice, first as failed with spaces around its id, then as passed. The
  // block after it has no "verified" key, so it must not replace this one.
  const std::string answer = "```json\n{\"verified\":[{\"id\":\" " + a.id.to_string() +
                             " \",\"passed\":false},{\"id\":\"" + a.id.to_string() + "\",\"passed\":true,\"evidence\":\"" +
                             std::string(1200, 'e') + "\"}]}\n```\n```json\n{\"other\":[]}\n```";
  // There is one result for each check passed in, in that order, whatever the verifier wrote.
  auto results = read_verifier_answer(answer, {a, b});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].passed);  // the last line for a check wins
  // 1200 characters of evidence are cut to 1000 plus three dots.
  EXPECT_EQ(results[0].evidence, std::string(1000, 'e') + "...");
  EXPECT_EQ(results[1], (AcceptanceCheckResult{b.id, "b passes", false, "the verifier did not report this check"}));
  // A bare "passed" that names no check proves nothing, so the check stays failed.
  EXPECT_FALSE(read_verifier_answer("```json\n{\"passed\":true}\n```", {a})[0].passed);
}

TEST(Ledger, ReadsLinesOutsideCode) {
  // Repeats are dropped and the first spelling is kept: the two findings are equal, the two "docs"
  // parts differ only in case and spacing. Lines inside a code fence and markers in lower case are
  // not read.
  const std::string message =
      "Done.\n"
      "- Finding: the cache is per node\n"
      "Finding: the cache is per node\n"
      "finding: lower case is not read\n"
      "```text\nFinding: inside code\n```\n"
      "* Part: Write   the docs\n"
      "Part: write the DOCS\n"
      "Part: " + std::string(250, 'p') + "\n"
      "Message: `lead`: please review\n"
      "Message: @lead: dropped\n"
      "Message: no second colon\n"
      "Message: lead:   \n";
  const LedgerLines lines = read_ledger_lines(message);
  EXPECT_EQ(lines.findings, std::vector<std::string>{"the cache is per node"});
  ASSERT_EQ(lines.parts.size(), 2u);
  EXPECT_EQ(lines.parts[0], "Write the docs");
  EXPECT_EQ(lines.parts[1], std::string(200, 'p') + "...");
  // Backticks around the name are removed, but "@lead", a line without a second colon and an empty
  // text each drop the message.
  EXPECT_EQ(lines.messages, (std::vector<LedgerMessage>{{"lead", "please review"}}));

  std::string six;
  for (int i = 0; i < 6; ++i) six += "Finding: f" + std::to_string(i) + "\n";
  // At most five findings are kept from one message, so the sixth is lost.
  EXPECT_EQ(read_ledger_lines(six).findings.size(), 5u);
}

TEST(Ledger, RulesText) {
  const std::string alone = ledger_lines_rules({});
  // With no colleagues to write to, the rules must not mention the message line at all.
  EXPECT_EQ(alone.find("Message:"), std::string::npos);
  EXPECT_TRUE(alone.starts_with("Ledger lines: besides the lines the rules name,"));
  EXPECT_NE(ledger_lines_rules({"lead", "qa"}).find("(at most 3). Colleagues: lead, qa."), std::string::npos);
}

TEST(Ledger, JournalEntries) {
  FactoryCardEntry common;
  common.card_id = Uuid::v4();
  common.run_id = Uuid::v4();
  // Neither builder should return this kind, so an entry that merely copied it would fail below.
  common.kind = FactoryEntryKind::Comment;
  const Uuid item = Uuid::v4();
  const auto findings = finding_entries({"a", "b"}, item, common);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[1].text, "b");
  EXPECT_EQ(findings[0].kind, FactoryEntryKind::Finding);
  // The author is the item passed in, not the run id in the shared fields; the two ids differ
  // here.
  EXPECT_EQ(findings[0].author, (FactoryEntryAuthor{FactoryEntryAuthor::Run{item}}));
  EXPECT_EQ(findings[0].run_id, common.run_id);
  const auto answers = answer_entries({"yes"}, common);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, FactoryEntryKind::Answer);
  EXPECT_EQ(answers[0].author, (FactoryEntryAuthor{FactoryEntryAuthor::Owner{}}));
  EXPECT_EQ(answers[0].card_id, common.card_id);
}

TEST(TextForms, OneLineClipAndTitles) {
  // The no-break space counts as whitespace as well, so b and c end up one plain space apart.
  EXPECT_EQ(one_line("  a \n\t b\u00a0c "), "a b c");
  EXPECT_EQ(clip_text("abcdef", 6), "abcdef");
  // The first four characters are "abc " and the trailing space goes before the dots are added.
  EXPECT_EQ(clip_text("abc def", 4), "abc...");
  // The limit counts characters, not bytes: each é takes two bytes in UTF-8, and two whole ones
  // are kept.
  EXPECT_EQ(clip_text("ééé", 2), "éé...");
  EXPECT_TRUE(same_title("Write  the Docs", "write the docs"));
  EXPECT_FALSE(same_title("a", "b"));
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

TEST(FinalMessage, OptionLines) {
  // Only the first " - " separates, so the text may hold another one.
  EXPECT_EQ(parse_option_line("- **Option:** Keep - a - b**"), (FactoryDecisionOption{"Keep", std::string("a - b")}));
  EXPECT_EQ(parse_option_line("Option: *** - text"), std::nullopt);
  EXPECT_EQ(parse_option_line("Option: - text"), std::nullopt);
  // The separator needs a space on both sides; without them the dash is part of the label.
  EXPECT_EQ(parse_option_line("Option:-text"), (FactoryDecisionOption{"-text", std::nullopt}));
  EXPECT_EQ(parse_option_line("Option: x - "), (FactoryDecisionOption{"x -", std::nullopt}));  // trimmed first: no separator
  EXPECT_EQ(parse_option_line("option: x"), std::nullopt);
  // Labels are cut at 80 characters with no dots added.
  EXPECT_EQ(parse_option_line("Option: " + std::string(90, 'l'))->label.size(), 80u);
}

}  // namespace
}  // namespace wendro::factory
