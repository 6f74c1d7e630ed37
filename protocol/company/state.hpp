#pragma once
// What a company keeps between its employees' turns: whether it is paused, each employee's day
// and turn bookkeeping, the open questions and proposals, and notes per factory item. Messages
// and memory notes live in tables of their own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/company/company.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// One employee's bookkeeping. Days are calendar dates of the node's local time.
struct Runtime {
  Uuid link_id;  // a fresh random id when a stored record has none
  std::optional<Uuid> agent_id;
  std::optional<CalendarDate> agent_day;
  bool turn_pending = false;
  std::optional<Timestamp> turn_sent_at;
  bool reply_ready = false;
  std::optional<Timestamp> last_turn_at;
  std::optional<Timestamp> sleep_until;
  bool wake_now = false;
  std::vector<Uuid> inbox;
  std::vector<Uuid> answers;
  std::vector<std::string> notices;
  std::map<Uuid, std::string> task_states;
  std::uint8_t turn_hops = 0;
  std::optional<Uuid> turn_about;
  std::optional<CompanyTurnReason> turn_reason;
  std::vector<std::string> turn_from;
  std::optional<CalendarDate> turns_day;
  std::uint32_t turns_today = 0;
  std::vector<std::string> refused;
  std::optional<std::string> correction;
  std::uint32_t corrections = 0;
  std::optional<CalendarDate> over_budget_notified;
  std::optional<CalendarDate> earlier_spend_day;
  std::int64_t earlier_spend_micros = 0;  // spent that day outside the current agent
  std::vector<Uuid> turn_inbox;
  std::vector<Uuid> turn_answers;
  std::vector<std::string> turn_notices;
  bool turn_counted = false;
  std::uint32_t failures = 0;
  std::optional<Timestamp> retry_at;
  std::optional<std::string> last_error;
  bool operator==(const Runtime&) const = default;
};
REC_DECLARE(Runtime)

struct CompanyState {
  bool paused = false;
  std::map<std::string, Runtime> employees;  // by roster id
  std::vector<CompanyAsk> asks;
  std::vector<CompanyProposal> proposals;
  std::map<Uuid, std::vector<std::string>> item_notes;  // by factory item
  bool operator==(const CompanyState&) const = default;
};
REC_DECLARE(CompanyState)

}  // namespace wendro
