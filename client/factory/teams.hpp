#pragma once
// The factory's company and project teams as the board reports them, and the owner's requests
// to them: naming a team or an employee, a message, a wake, pause or resume, a backlog duty
// written into the team's roster. The arguments are the team tools' JSON objects; nothing here
// sends a request.

#include <optional>
#include <string>
#include <vector>

#include "protocol/client_message/client_message.hpp"
#include "protocol/factory/board.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::client::factory {

struct FactoryTeam {
  std::string name;
  const FactoryCompany* company = nullptr;  // valid while the board is held
};
std::vector<FactoryTeam> collect_factory_teams(const FactoryBoard& board);

// One row per team: its name, kind, pause, roster state and employees.
// One employee of a team listing: autonomy, backlog duty, id, name, repositories, state, wake.
json::Value company_employee_row(const CompanyEmployee& employee);
json::Value team_rows(const FactoryBoard& board);

// A message (`wendro_factory_team_message`) or an owner action (`wendro_factory_team_action`)
// and the text naming whom it reaches ("to ada on acme", "acme").
struct TeamRequest {
  ClientMessage message;
  std::string label;
};
Result<TeamRequest> build_team_request(std::string_view tool, const FactoryBoard& board, const json::Value& args,
                                       const std::string& request_id);

// The roster save that sets or clears an employee's backlog duty, the team it goes to and
// the new duty's summary ("promote 5 labels=ui,docs skip=later", or "off").
struct BacklogDutyChange {
  ClientMessage message;
  std::string team, employee, summary;
};
// "refine" or "promote"; "off" is none.
Result<std::optional<CompanyBacklogMode>> parse_backlog_mode(std::string_view word);
Result<BacklogDutyChange> build_backlog_duty(const FactoryBoard& board, const json::Value& args, const std::string& request_id);
std::string backlog_duty_summary(const std::optional<CompanyBacklogDuty>& duty);

}  // namespace wendro::client::factory
