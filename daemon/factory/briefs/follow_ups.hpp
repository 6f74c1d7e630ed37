#pragma once
// The turns a run sends its engineer after the first brief: the owner's Retry, approval,
// decision and review; a failed check, test suite, holdout run or CI; a change over the size
// limit; a permission nobody can give; and the owner's words that arrived while it worked.
// Every text from people, the forge or a command's output is fenced and clipped (`quote_block`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::factory {

std::string retry_message(const std::optional<std::string>& reason, const std::optional<std::string>& changed_task,
                          const std::optional<std::string>& note);
// Sent at start-up to a run whose turn was cut off.
std::string_view resume_message();
std::string plan_approved_message(const std::optional<std::string>& notes);
std::string decision_answer_message(std::string_view question, std::string_view answer);
// `reviewed` is the delivery's name: "pull request #{}" or "branch `{}`".
std::string review_comments_message(std::string_view reviewed, std::string_view comments);
// The owner's messages in arrival order ahead of `message`; unchanged without any.
std::string with_owner_messages(const std::vector<std::string>& owner_messages, std::string_view message);
std::string permission_refusal(std::string_view tool, const std::optional<std::string>& reason);
std::string suite_failed_message(std::string_view check, std::string_view suite, std::uint32_t attempt, std::uint32_t limit,
                                 std::string_view output_tail);
std::string check_failed_message(std::string_view check, std::uint32_t attempt, std::uint32_t limit, std::string_view output_tail);
// Only the scenarios' names reach the agent.
std::string holdouts_failed_message(const std::vector<std::string>& failed, std::size_t total);
std::string ci_failed_message(std::uint64_t pull_number, std::uint32_t attempt, std::uint32_t limit, std::string_view log_tails);
// Lock files do not count towards `changed`.
std::string change_too_large_message(std::uint64_t changed, std::uint64_t limit);

}  // namespace wendro::factory
