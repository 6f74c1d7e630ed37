#pragma once
// The text an employee's agent gets at the start of a turn: on a fresh agent who it is, its
// role, colleagues, project and rules, then what is new since its last turn.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/factory/company/roster.hpp"
#include "daemon/factory/company/turns/backlog.hpp"
#include "protocol/company/company.hpp"
#include "protocol/factory/card.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

inline constexpr std::string_view kBlockTag = "wendro-company";

struct BriefTask {
  CompanyProposal proposal;
  std::optional<FactoryItem> run;
};

struct BriefBoardCard {
  std::string column;
  std::string title;
  std::optional<std::string> short_id;
  bool held = false;
};

// One card's line in an employee's board list (removed and Done cards already left out): with
// checklists and goals on, a goal's part is left out and every card shows its short id.
std::optional<BriefBoardCard> board_card_entry(const FactoryCard& card, bool goals_on);

// One open issue of an organisation's repository, as the brief lists it.
struct BriefIssue {
  std::string repo;
  std::uint64_t number = 0;
  std::string title;
  std::vector<std::string> labels;
  Timestamp updated_at;
  std::uint64_t comments = 0;
  std::string url;
};

// What an organisation employee's brief says of its company: the company's name, its
// repository and the employee's product repositories.
struct BriefOrganization {
  std::string company_name;
  std::string company_repo;
  std::vector<std::string> repos;
};

struct EmployeeBrief {
  RosterEmployee employee;
  std::vector<RosterEmployee> roster;
  std::map<Uuid, std::string> project_names;
  std::string clone_folder;
  std::string role_text;
  std::vector<CompanyMessage> messages_to_you;
  std::vector<CompanyMessage> channel;
  std::vector<CompanyAsk> owner_answers;
  std::vector<BriefTask> tasks;
  std::vector<std::string> memory;
  std::vector<std::string> refused;
  std::string project_name;
  std::string branch;
  std::vector<BriefBoardCard> board;
  std::vector<BacklogEntry> backlog;
  std::size_t more_backlog = 0;
  std::optional<std::string> block_error;
  std::int64_t spent_today_micros = 0;
  CompanyTurnReason reason{};
  // An organisation's company only: its details, the open issues of the employee's
  // repositories (most recently updated first), the repositories whose issues could not be
  // read, and the time only later updates are listed from (none: every open issue).
  std::optional<BriefOrganization> organization;
  std::vector<BriefIssue> issues;
  std::vector<std::string> issue_errors;
  std::optional<Timestamp> issues_since;
};

std::string_view wake_reason_text(CompanyTurnReason reason);
std::string turn_brief(const EmployeeBrief& brief);
// The introduction of a fresh agent, then the turn's brief.
std::string employee_brief(const EmployeeBrief& brief);

}  // namespace wendro::factory
