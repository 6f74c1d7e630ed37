// The texts made from a review, the diff the reviewer reads, and an agent program's result line.

#include <gtest/gtest.h>

#include "daemon/factory/answers/review_texts.hpp"

namespace wendro::factory {
namespace {

// Turns findings, risk and evidence into the texts that agents and people read, and pulls an
// agent's answer out of its output lines. One set of findings of mixed severity feeds several
// texts, so the cases show which severities reach which text. P1 findings go into the blocking
// list and are left out of the reviewer notes, where P2 and P3 appear.
TEST(ReviewTexts, FindingsAndSummary) {
  const std::vector<FactoryFinding> findings{{FactorySeverity::P1, std::string("a.rs"), "breaks login"},
                                             {FactorySeverity::P2, std::nullopt, "naming"},
                                             {FactorySeverity::P1, std::nullopt, "no test"},
                                             {FactorySeverity::P3, std::string("b.rs"), "typo"}};
  EXPECT_EQ(blocking_findings_list(findings), "- a.rs: breaks login\n- no test");
  // The one finding passed is a P2, which does not block, so the quoted list comes out empty.
  EXPECT_EQ(blocking_findings_message({findings[1]}),
            "A reviewer read your change and found problems that block it. Fix each one and commit.\n\nFindings:\n"
            "```text\n\n```");
  // With no reasons and no review, only the tier line is left; the other sections need a review.
  EXPECT_EQ(review_summary(FactoryRisk{FactoryTier::T2, {}}, std::nullopt), "**Risk tier T2**\n\n");
  FactoryReview review{std::nullopt, findings, "It adds a check.", {"Why now?"}};
  EXPECT_EQ(review_summary(FactoryRisk{FactoryTier::T1, {"a", "b"}}, review),
            "**Risk tier T1**: a; b\n\n**What changed**\n\nIt adds a check.\n\n**Before merging, can you answer:**\n\n"
            "- Why now?\n\n**Reviewer notes**\n\n- P2: naming\n- P3 `b.rs`: typo\n\n");
}

TEST(ReviewTexts, DiffAndResultLine) {
  // Exactly the limit: 60000 characters pass unchanged, and two more are replaced by a note that
  // counts them and names the command to read the rest.
  const std::string exact(60000, 'd');
  EXPECT_EQ(diff_for_review(exact, "main", "/w"), exact);
  EXPECT_EQ(diff_for_review(exact + "xy", "main", "/w"),
            exact + "\n[... 2 more characters: read the rest with `git diff main...HEAD` in `/w`]");
  // The text holds a run of three backquotes, so the fence takes four; with three, the inner run
  // could end the block early.
  EXPECT_EQ(quote_trimmed("  a ``` b \n"), "````text\na ``` b\n````");
  const auto claude = AgentProvider::Claude;
  // The result line is found although a progress line follows it, so it need not be the last.
  EXPECT_EQ(agent_result_text(claude, {R"({"type":"result","result":"done"})", R"({"type":"progress","step":1})"}), "done");
  // The second line contains the quoted word result but is not JSON, so finding the word is not
  // enough.
  EXPECT_EQ(agent_result_text(claude, {R"({"type":"progress"})", "not json \"result\""}), std::nullopt);
  // Codex writes no result line: its answer is the newest reply after the daemon's last user turn.
  const std::string said = R"({"type":"item.completed","item":{"type":"agent_message","text":"old"}})";
  const std::string user = R"({"type":"wendro_user","text":"again"})";
  const std::string now = R"({"type":"item.completed","item":{"type":"agent_message","text":"```json\n{}\n```"}})";
  EXPECT_EQ(agent_result_text(AgentProvider::Codex, {said, user, now, R"({"type":"turn.completed"})"}), "```json\n{}\n```");
  // The old reply comes before the user turn and must not be taken as the answer to it.
  EXPECT_EQ(agent_result_text(AgentProvider::Codex, {said, user}), std::nullopt) << "the new turn said nothing";
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

TEST(ReviewTexts, FindingAndEvidenceLines) {
  // Unlike the blocking list, this one keeps every severity and puts it in front; a finding
  // without a file goes straight to its text.
  EXPECT_EQ(finding_lines({{FactorySeverity::P1, std::string("notes.txt"), "x"}, {FactorySeverity::P3, std::nullopt, "y"}}),
            "- P1: notes.txt: x\n- P3: y");
  FactoryEvidence shot, clip;
  shot.name = "a.png", shot.caption = "the form", shot.kind = FactoryEvidenceKind::Image;
  clip.name = "b.webm", clip.caption = "the flow", clip.kind = FactoryEvidenceKind::Video;
  // The path is the given directory joined with the file name, and the kind supplies the word in
  // brackets.
  EXPECT_EQ(evidence_lines({shot, clip}, ".wendro/evidence"),
            "- `.wendro/evidence/a.png` (image): the form\n- `.wendro/evidence/b.webm` (video): the flow");
}

}  // namespace
}  // namespace wendro::factory
