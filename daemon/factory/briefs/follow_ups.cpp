/*
 * Builds the messages that carry a run on after its first brief, one function per reason for
 * another turn. Each is a pure function of its arguments: the attempt numbers, limits and counts
 * are printed as given, and deciding whether a turn is due is left to the caller. Longer outside
 * text, such as log tails or review comments, goes through `quote_block` so it stands apart from
 * the factory's own instructions. `with_owner_messages` can wrap the result of the others.
 */
#include "daemon/factory/briefs/follow_ups.hpp"

#include <fmt/format.h>

#include "daemon/factory/briefs/quoting.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace {

// Absent, empty and whitespace-only text all count as blank, so a message does not announce a
// reason or note and then show nothing under it.
bool blank(const std::optional<std::string>& text) { return !text || text::trim_unicode_space(*text).empty(); }

}  // namespace

// Up to three blocks precede the fixed closing: the reason, the changed task, the note. Without a
// reason the first sentence ends in a full stop instead of a colon; the other two blocks vanish
// when blank.
std::string retry_message(const std::optional<std::string>& reason, const std::optional<std::string>& changed_task,
                          const std::optional<std::string>& note) {
  std::string out = blank(reason) ? std::string("The factory stopped this run and waited for the owner.\n")
                                  : fmt::format("The factory stopped this run and waited for the owner:\n{}\n", quote_block(*reason));
  if (!blank(changed_task))
    out += fmt::format("\nThe owner changed the task since; work to this version:\n{}\n", quote_block(*changed_task));
  if (!blank(note)) out += fmt::format("\nThe owner's note for this attempt:\n{}\n", quote_block(*note));
  out +=
      "\nThe owner pressed Retry. Keep what you found out so far and do not repeat what made the run stop. Continue the task "
      "from where you stopped and commit when it is done. If it cannot be done, explain why in one short paragraph.";
  return out;
}

// The view points at a string literal, which lives as long as the program, so callers may keep it.
std::string_view resume_message() {
  return "Continue the task from where you stopped and commit when it is done. If it cannot be done, explain why in one short "
         "paragraph.";
}

std::string plan_approved_message(const std::optional<std::string>& notes) {
  const std::string lead = blank(notes) ? std::string("Your plan is approved.\n\n")
                                        : fmt::format("The owner approved your plan with these notes:\n{}\n\n", quote_block(*notes));
  return lead + "Implement it now and commit.";
}

// The question is repeated with the answer, so a short answer such as "the second one" still makes
// sense on its own.
std::string decision_answer_message(std::string_view question, std::string_view answer) {
  return fmt::format("You stopped for a decision:\n{}\n\nThe owner decided:\n{}\n\nGo on with the task on that basis and commit.",
                     quote_block(question), quote_block(answer));
}

// `reviewed` lands unquoted in the middle of a sentence, so it has to be a short phrase on one
// line.
std::string review_comments_message(std::string_view reviewed, std::string_view comments) {
  return fmt::format(
      "The owner reviewed {}. Address every point below and commit; the factory takes it again.\n\nReview comments:\n{}",
      reviewed, quote_block(comments));
}

std::string with_owner_messages(const std::vector<std::string>& owner_messages, std::string_view message) {
  if (owner_messages.empty()) return std::string(message);
  std::string out = "Messages from the owner while you worked (take them into account):\n";
  // Only the ends of a message are trimmed; line breaks inside it stay. The empty line added after
  // the loop separates the list from `message`, which follows unaltered.
  for (const auto& m : owner_messages) out += fmt::format("- {}\n", text::trim_unicode_space(m));
  out += '\n';
  out += message;
  return out;
}

// A refused question gets its own answer and ignores `reason`: rewriting the call would not help
// there, while for other tools it may.
std::string permission_refusal(std::string_view tool, const std::optional<std::string>& reason) {
  if (tool == "AskUserQuestion")
    return "Nobody answers questions during a factory turn. Decide yourself and say what you chose in your final message, or "
           "end the turn with a `Blocked:` line and options as your rules describe.";
  // The sentence starts with its own space, so with no reason the text around it closes up without
  // a double space.
  const std::string stopped =
      blank(reason) ? std::string() : fmt::format(" Claude Code stopped it: {}", text::trim_unicode_space(*reason));
  return fmt::format(
      "The factory refused this {} call: nobody is watching this run to approve it.{} Rewrite the call so it passes without "
      "asking (quote variables, use literal paths, split risky steps) and go on.",
      tool, stopped);
}

// The suite's command is printed twice, first as what failed and then as what to run. `check` is
// named as passing, so this message fits only after the check has succeeded.
std::string suite_failed_message(std::string_view check, std::string_view suite, std::uint32_t attempt, std::uint32_t limit,
                                 std::string_view output_tail) {
  return fmt::format(
      "`{}` passes, but the test suite `{}` failed on your commits (attempt {} of {}). Fix the cause and commit; run `{}` "
      "yourself before you finish.\n\nOutput tail:\n{}",
      check, suite, attempt, limit, suite, quote_block(output_tail));
}

std::string check_failed_message(std::string_view check, std::uint32_t attempt, std::uint32_t limit, std::string_view output_tail) {
  return fmt::format("`{}` failed on your commits (attempt {} of {}). Fix the cause and commit.\n\nOutput tail:\n{}", check,
                     attempt, limit, quote_block(output_tail));
}

std::string holdouts_failed_message(const std::vector<std::string>& failed, std::size_t total) {
  std::string names;
  // The names become one list and are quoted together as a single block. Two failures out of five
  // read "2 of 5 acceptance scenarios", so `total` has to include the failed ones.
  for (const auto& name : failed) names += (names.empty() ? "- " : "\n- ") + name;
  return fmt::format(
      "{} of {} acceptance scenarios the owner keeps outside the repository failed on your change. You cannot see them; their "
      "names say what they cover. Re-read the task, find the behavior you missed and commit a fix.\n\nFailed scenarios:\n{}",
      failed.size(), total, quote_block(names));
}

std::string ci_failed_message(std::uint64_t pull_number, std::uint32_t attempt, std::uint32_t limit, std::string_view log_tails) {
  return fmt::format(
      "CI failed on pull request #{} (fix attempt {} of {}). Fix the cause and commit; the factory pushes again.\n\nFailing job "
      "log tails:\n{}",
      pull_number, attempt, limit, quote_block(log_tails));
}

// Both numbers are only printed, not compared, so the caller has to have found `changed` above
// `limit` before sending this.
std::string change_too_large_message(std::uint64_t changed, std::uint64_t limit) {
  return fmt::format(
      "Your change is {} changed lines, over this repository's limit of {} (lock files do not count). A pull request "
      "that size gets no real review. Reduce it to the smallest change that solves the task: drop unrelated edits, "
      "generated files and refactors, and leave follow-up work out. Commit the result. If the task cannot be done "
      "within the limit, say so in one paragraph and name how you would split it.",
      changed, limit);
}

}  // namespace wendro::factory
