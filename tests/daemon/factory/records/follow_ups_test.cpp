// The turns sent to a run's engineer after its first brief: the pieces left out when blank, and
// outside text always fenced.

#include <gtest/gtest.h>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/factory/briefs/quoting.hpp"

namespace wendro::factory {
namespace {

// Checks how the later turns of a run are assembled from optional pieces, and how raw output is
// cut and stripped for a log. Most builders are compared as whole strings, which pins the blank
// lines and the order of the pieces along with the wording. A piece of nothing but whitespace must
// give the same text as an absent one. The tests share only this constant, the ending of each
// retry message; it opens with a line feed to make the blank line before it.
constexpr std::string_view kRetryTail =
    "\nThe owner pressed Retry. Keep what you found out so far and do not repeat what made the run stop. Continue the task "
    "from where you stopped and commit when it is done. If it cannot be done, explain why in one short paragraph.";

TEST(FollowUps, RetryLeavesOutBlankPieces) {
  EXPECT_EQ(retry_message(std::nullopt, std::nullopt, std::nullopt),
            "The factory stopped this run and waited for the owner.\n" + std::string(kRetryTail));
  EXPECT_EQ(retry_message(std::string("  "), std::nullopt, std::string(" \n ")),
            "The factory stopped this run and waited for the owner.\n" + std::string(kRetryTail));
  // With a reason the first sentence ends in a colon instead of a full stop, and the pieces follow
  // in a fixed order: reason, changed task, note, closing part.
  EXPECT_EQ(retry_message(std::string("check failed"), std::string("new task"), std::string("try b")),
            "The factory stopped this run and waited for the owner:\n```text\ncheck failed\n```\n"
            "\nThe owner changed the task since; work to this version:\n```text\nnew task\n```\n"
            "\nThe owner's note for this attempt:\n```text\ntry b\n```\n" +
                std::string(kRetryTail));
}

TEST(FollowUps, OwnerAnswersAndPermissions) {
  EXPECT_EQ(plan_approved_message(std::string("  ")), "Your plan is approved.\n\nImplement it now and commit.");
  EXPECT_EQ(plan_approved_message(std::string("keep it small")),
            "The owner approved your plan with these notes:\n```text\nkeep it small\n```\n\nImplement it now and commit.");
  // The question tool has an answer of its own, in which the reason passed along does not appear.
  EXPECT_EQ(permission_refusal("AskUserQuestion", std::string("any reason")),
            "Nobody answers questions during a factory turn. Decide yourself and say what you chose in your final message, or "
            "end the turn with a `Blocked:` line and options as your rules describe.");
  const std::string bash = permission_refusal("Bash", std::string("  "));
  EXPECT_EQ(bash.find("Claude Code stopped it"), std::string::npos);
  EXPECT_TRUE(bash.starts_with("The factory refused this Bash call: nobody is watching this run to approve it. Rewrite"));
  // The reason is trimmed and sits between the refusal and the advice to rewrite the call.
  EXPECT_NE(permission_refusal("Bash", std::string(" unquoted $x ")).find("approve it. Claude Code stopped it: unquoted $x Rewrite"),
            std::string::npos);
}

TEST(FollowUps, OwnerMessagesComeFirstInArrivalOrder) {
  // Without messages the turn passes through unchanged, with no heading over an empty list.
  EXPECT_EQ(with_owner_messages({}, "go on"), "go on");
  EXPECT_EQ(with_owner_messages({" first ", "second\n"}, "go on"),
            "Messages from the owner while you worked (take them into account):\n- first\n- second\n\ngo on");
}

TEST(FollowUps, OutputWithAFenceIsQuotedWithALongerOne) {
  // A bare fence line in the output would end a three-backtick block and leave "b" outside it, so
  // four are used.
  const std::string text = check_failed_message("make check", 2, 3, "a\n```\nb");
  EXPECT_EQ(text, "`make check` failed on your commits (attempt 2 of 3). Fix the cause and commit.\n\nOutput tail:\n````text\na\n```\nb\n````");
  EXPECT_TRUE(suite_failed_message("make", "make test", 1, 2, "x")
                  .starts_with("`make` passes, but the test suite `make test` failed on your commits (attempt 1 of 2). Fix the "
                               "cause and commit; run `make test` yourself before you finish."));
}

}  // namespace
}  // namespace wendro::factory

namespace wendro::factory {
namespace {

TEST(LogText, TailsAndLogLinesWithoutEscapes) {
  EXPECT_EQ(text_tail("abc", 5), "abc");
  EXPECT_EQ(text_tail("x\xC3\xA9yz", 3), "yz");  // the cut inside "é" moves on to "y"
  // The limit counts bytes: "é" takes two, so four bytes start exactly at its first and keep it
  // whole.
  EXPECT_EQ(text_tail("x\xC3\xA9yz", 4), "\xC3\xA9yz");
  std::string log;
  // Covers colour codes, a title ended by BEL, a link ended by ESC and a backslash, and a
  // two-character escape. The literal is split before "Adone" because the compiler would read that
  // A as another hex digit of the escape. The stray byte FF is not UTF-8 and becomes the
  // replacement character.
  append_log_line(log, "\x1b[1;31mred\x1b[0m \x1b]0;title\x07ok \x1b]8;;x\x1b\\link \x1b" "Adone \xFF");
  // An empty line still adds its line feed, hence the two at the end.
  append_log_line(log, "");
  EXPECT_EQ(log, "red ok link done \xEF\xBF\xBD\n\n");
}

}  // namespace
}  // namespace wendro::factory
