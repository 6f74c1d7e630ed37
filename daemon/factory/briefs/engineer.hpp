#pragma once
// The briefs of the factory's engineer: the first message of a run (the task, its images, the
// caller's section and the rules), the plan-first brief, the brief repeated in a new
// conversation, and the section that shows an issue as it reads now.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/factory/item.hpp"
#include "util/timestamp.hpp"

namespace wendro::factory {

struct IssueTask {
  std::uint64_t number = 0;
  std::string title;
  std::string description;
};
struct FailingCiTask {
  std::string branch;
  std::string log_tails;
};
struct PlainTask {
  std::string title;
  std::string details;
};
using TaskSource = std::variant<IssueTask, FailingCiTask, PlainTask>;

struct BriefInputs {
  TaskSource task;
  std::string repo;    // owner/name
  std::string folder;  // the run's clone
  std::string branch;
  std::string check;  // the command the engineer runs before it finishes
  std::optional<std::string> section;
};

std::string engineer_rules(std::string_view folder, std::string_view branch, std::string_view check);
std::string engineer_prompt(const BriefInputs& in);
std::string plan_first_prompt(const BriefInputs& in, bool offer_split, bool goal);
std::string continuation_prompt(std::string_view title, std::optional<std::string_view> details, std::string_view rules);

// The task text an agent gets for a run: a headline by the run's source ("Issue #{n}: {title}",
// "Fix the failing CI on `{branch}`." or the task's title and body), then the card's brief when
// it could be built.
std::string item_task_text(const FactoryItem& item, std::string_view red_ci_branch,
                           const std::optional<std::string>& card_brief);

// The targets of the Markdown image links that point into a factory attachment store, each once.
std::vector<std::string> image_attachments(std::string_view text);

struct IssueComment {
  std::string login;
  std::string association;  // as the forge writes it: OWNER, MEMBER, COLLABORATOR, ...
  std::string body;
  Timestamp created_at;
};

// Whether an issue comment is worth relaying into a card's brief: not a bot's, and not one of the
// texts the factory itself posts (its hidden markers, its closing and resolution comments).
bool is_relayable_comment(std::string_view body, bool bot);

// None when the issue reads as the card was made and no owner, member or collaborator commented.
std::optional<std::string> issue_update_section(std::uint64_t number, Timestamp fetched, std::string_view card_text,
                                                const std::vector<IssueComment>& comments, std::string_view description);

}  // namespace wendro::factory
