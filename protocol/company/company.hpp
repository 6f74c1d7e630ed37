/*
 * Defines the value types by which a company is described, shown and given orders. CompanyAction
 * asks for a change and CompanySnapshot reports the state, with ids tying the two together: an
 * Answer names a CompanyAsk, and the approve and reject orders name a CompanyProposal. Employees
 * go by the roster's text ids; messages, questions and proposals go by Uuid. The structs compare
 * by value, member by member. The field lists in the .cpp must follow any change to the members
 * here.
 */
#pragma once
// A company of agent employees: which company (its scope), what the daemon shows of it (the
// snapshot with its employees, board messages, questions and proposals), the notes employees
// keep, and the owner's orders with the roster edits they carry.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// A member written `autonomy{}` starts as Observe, the first enumerator, so reordering changes
// that default. The roster file's own form starts at Propose instead.
enum class CompanyAutonomy : std::uint8_t { Observe, Propose, Act };
REC_DECLARE(CompanyAutonomy)

enum class CompanyBacklogMode : std::uint8_t { Refine, Promote };
REC_DECLARE(CompanyBacklogMode)

enum class CompanyProposalState : std::uint8_t { Open, Started, Rejected };
REC_DECLARE(CompanyProposalState)

enum class CompanyEmployeeState : std::uint8_t { Sleeping, Queued, Working, OverBudget, Paused };
REC_DECLARE(CompanyEmployeeState)

enum class CompanyTurnReason : std::uint8_t { Scheduled, Messages, WakeNow, Correction };
REC_DECLARE(CompanyTurnReason)

// Which company: an organisation's, by its factory account, or one project's.
struct CompanyScope {
  struct Organization {
    Uuid account_id;
    bool operator==(const Organization&) const = default;
  };
  struct Project {
    Uuid project_id;
    bool operator==(const Project&) const = default;
  };
  // Both alternatives hold a single Uuid, but variant equality compares the alternative first, so
  // an account and a project with the same id stay different companies.
  std::variant<Organization, Project> v;
  bool operator==(const CompanyScope&) const = default;
};
REC_DECLARE(CompanyScope::Organization)
REC_DECLARE(CompanyScope::Project)
REC_DECLARE(CompanyScope)

// One message on the company board.
struct CompanyMessage {
  Uuid id;
  std::string from;
  std::string to;
  std::string text;
  std::optional<Uuid> about_project;
  Timestamp created_at;
  bool operator==(const CompanyMessage&) const = default;
};
REC_DECLARE(CompanyMessage)

// A board message with its company, as it travels between nodes.
struct CompanyMessageRecord {
  Uuid company_id;
  CompanyMessage message;
  // One byte wide, like `turn_hops` in Runtime; 255 plus one would be stored as 0.
  std::uint8_t hops = 0;
  bool operator==(const CompanyMessageRecord&) const = default;
};
REC_DECLARE(CompanyMessageRecord)

// A note an employee keeps.
struct CompanyMemoryNote {
  Uuid id;
  Uuid company_id;
  std::string employee_id;
  std::string text;
  // A removed note can still travel as a full record with this flag set, so readers must check it
  // before using `text`.
  bool removed = false;
  Timestamp created_at;
  Timestamp updated_at;
  bool operator==(const CompanyMemoryNote&) const = default;
};
REC_DECLARE(CompanyMemoryNote)

// A question an employee put to the owner.
struct CompanyAsk {
  Uuid id;
  std::string employee_id;
  std::string question;
  std::vector<std::string> options;
  // Free text; the type does not tie it to one of `options`.
  std::optional<std::string> recommendation;
  std::optional<Uuid> about_project;
  Timestamp created_at;
  // The type does not link this to `answered_at`; whoever fills one has to keep the other in step.
  std::optional<std::string> answer;
  std::optional<Timestamp> answered_at;
  bool operator==(const CompanyAsk&) const = default;
};
REC_DECLARE(CompanyAsk)

// Work an employee proposes.
struct CompanyProposal {
  Uuid id;
  std::string employee_id;
  std::string repo;
  std::string title;
  std::string body;
  CompanyProposalState state{};
  Timestamp created_at;
  std::optional<Uuid> item_id;  // the factory item that took the work on
  bool operator==(const CompanyProposal&) const = default;
};
REC_DECLARE(CompanyProposal)

// An employee's duty on the board's backlog.
struct CompanyBacklogDuty {
  CompanyBacklogMode mode{};
  // Starts at 0, whereas the roster file's form starts at 3, so a duty built by hand needs a value
  // set.
  std::uint32_t max_cards = 0;
  std::vector<std::string> labels;
  std::vector<std::string> skip_labels;
  bool operator==(const CompanyBacklogDuty&) const = default;
};
REC_DECLARE(CompanyBacklogDuty)

struct CompanyTurn {
  CompanyTurnReason reason{};
  std::vector<std::string> from;
  std::optional<Uuid> about_project;
  Timestamp started_at;
  bool operator==(const CompanyTurn&) const = default;
};
REC_DECLARE(CompanyTurn)

struct CompanyEmployee {
  std::string id;  // the roster's id, not a UUID
  std::string name;
  std::string role;
  std::optional<std::string> role_text;
  std::optional<std::string> model;
  CompanyAutonomy autonomy{};
  std::optional<std::string> wake;
  std::vector<std::string> repos;
  std::optional<CompanyBacklogDuty> backlog;
  CompanyEmployeeState state{};
  // Also read under the key `chat_id`, by the alias in the field list.
  std::optional<Uuid> agent_id;
  std::optional<Timestamp> next_wake_at;
  std::optional<Timestamp> last_turn_at;
  // Whole millionths, so sums stay exact where the roster's `daily_budget_usd` is a double; an
  // amount of 1.50 is 1500000.
  std::int64_t spend_today_micros = 0;
  std::int64_t daily_budget_micros = 0;
  std::uint32_t turns_today = 0;
  std::uint32_t max_turns_per_day = 0;
  std::uint32_t pending_messages = 0;
  std::optional<CompanyTurn> turn;
  std::optional<std::string> last_error;
  bool operator==(const CompanyEmployee&) const = default;
};
REC_DECLARE(CompanyEmployee)

// What the daemon shows of one company.
struct CompanySnapshot {
  std::string repo;
  bool paused = false;
  std::optional<std::string> config_error;
  bool roster_missing = false;
  std::uint32_t channel_hours = 0;
  std::optional<std::string> factory_toml;
  std::optional<std::string> factory_toml_error;
  std::vector<CompanyEmployee> employees;
  std::vector<CompanyMessage> messages;
  std::vector<CompanyAsk> asks;
  std::vector<CompanyProposal> proposals;
  std::uint32_t running = 0;
  std::uint32_t max_running = 0;
  bool operator==(const CompanySnapshot&) const = default;
};
REC_DECLARE(CompanySnapshot)

// The editable part of an employee.
struct CompanyEmployeeEdit {
  // Leaves out what is not a setting: state, agent, wake and turn times, today's spend and turns,
  // pending messages, the current turn and the last error. A setting the owner may change has to
  // be in both this struct and CompanyEmployee.
  std::string id;
  std::string name;
  std::string role;
  std::optional<std::string> role_text;
  std::optional<std::string> model;
  std::optional<std::string> wake;
  CompanyAutonomy autonomy{};
  std::int64_t daily_budget_micros = 0;
  std::uint32_t max_turns_per_day = 0;
  std::vector<std::string> repos;
  std::optional<CompanyBacklogDuty> backlog;
  bool operator==(const CompanyEmployeeEdit&) const = default;
};
REC_DECLARE(CompanyEmployeeEdit)

struct CompanyRosterEdit {
  // Starts at 0, unlike the 24 in the roster file's form. The key is required on reading, so a
  // sender has to fill it in.
  std::uint32_t channel_hours = 0;
  std::vector<CompanyEmployeeEdit> employees;
  bool operator==(const CompanyRosterEdit&) const = default;
};
REC_DECLARE(CompanyRosterEdit)

// One order of a company's owner.
struct CompanyAction {
  struct Pause {
    // Even an empty alternative needs equality, because comparing the variant compares the held
    // alternatives when both sides hold the same one.
    bool operator==(const Pause&) const = default;
  };
  struct Resume {
    bool operator==(const Resume&) const = default;
  };
  struct WakeNow {
    std::string employee_id;
    bool operator==(const WakeNow&) const = default;
  };
  struct Answer {
    Uuid ask_id;
    std::string answer;
    bool operator==(const Answer&) const = default;
  };
  struct ApproveProposal {
    Uuid proposal_id;
    bool operator==(const ApproveProposal&) const = default;
  };
  struct RejectProposal {
    Uuid proposal_id;
    bool operator==(const RejectProposal&) const = default;
  };
  struct Reload {
    bool operator==(const Reload&) const = default;
  };
  struct InitRepo {
    bool operator==(const InitRepo&) const = default;
  };
  struct SaveRoster {
    CompanyRosterEdit roster;
    bool operator==(const SaveRoster&) const = default;
  };
  struct SaveRules {
    // No value and an empty text are distinct here.
    std::optional<std::string> factory_toml;
    bool operator==(const SaveRules&) const = default;
  };
  // A default-built action holds Pause, the first alternative, so `v` must be set before the
  // action is used as any other order.
  std::variant<Pause, Resume, WakeNow, Answer, ApproveProposal, RejectProposal, Reload, InitRepo, SaveRoster,
               SaveRules>
      v;
  bool operator==(const CompanyAction&) const = default;
};
// The four alternatives without fields have no field list and are not declared here; the tagged
// list in the .cpp names them directly.
REC_DECLARE(CompanyAction::WakeNow)
REC_DECLARE(CompanyAction::Answer)
REC_DECLARE(CompanyAction::ApproveProposal)
REC_DECLARE(CompanyAction::RejectProposal)
REC_DECLARE(CompanyAction::SaveRoster)
REC_DECLARE(CompanyAction::SaveRules)
REC_DECLARE(CompanyAction)

}  // namespace wendro
