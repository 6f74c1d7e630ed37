/*
 * Lists company and project teams and sends team actions, working from a freshly fetched board.
 * Listing only formats that board. Other commands are turned into JSON arguments, checked against
 * the board by the team tools' builders, and sent as one factory action. Each action uses one
 * request id for both building and sending.
 */
#include "client/commands/factory/teams.hpp"

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/factory/teams.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace {

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// Unlike text_or_null this has no absent state: an empty list gives an empty array, so callers
// test for emptiness first when the key should be left out.
json::Value strings(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& s : list) out.emplace_back(s);
  return json::Value(std::move(out));
}

// Every team gets at least one row, so one with a broken or empty roster still appears. A team
// with three employees takes three rows, each repeating the team name.
std::string team_table(const FactoryBoard& board) {
  const auto teams = factory::collect_factory_teams(board);
  if (teams.empty()) return "No company or project team.\n";
  std::string out = fmt::format("{:<20} {:<16} {:<20} {:<9} {:<16} BACKLOG\n", "TEAM", "ID", "NAME", "AUTONOMY", "WAKE");
  for (const auto& team : teams) {
    const auto& snap = team.company->company;
    const std::string label = truncate_with_ellipsis(team.name, 18);
    // Tested before the empty roster, so that a roster which failed to load is shown with its
    // error and not as "no employees".
    if (snap.config_error) {
      out += fmt::format("{:<20} roster error: {}\n", label, truncate_with_ellipsis(*snap.config_error, 80));
      continue;
    }
    if (snap.employees.empty()) {
      out += fmt::format("{:<20} ({})\n", label, snap.roster_missing ? "no roster yet" : "no employees");
      continue;
    }
    // An employee without a wake setting is shown as "messages". Texts are cut to two less than
    // their column width, since a fmt width pads but does not shorten.
    for (const auto& e : snap.employees)
      out += fmt::format("{:<20} {:<16} {:<20} {:<9} {:<16} {}\n", label, truncate_with_ellipsis(e.id, 14),
                         truncate_with_ellipsis(e.name, 18), rec::enum_name(e.autonomy),
                         e.wake ? truncate_with_ellipsis(*e.wake, 14) : std::string("messages"),
                         factory::backlog_duty_summary(e.backlog));
  }
  return out;
}

}  // namespace

Task<Result<void>> run_factory_team_command(const FactoryTeamCommand& command, factory::FactoryLink& link,
                                            const Console& console) {
  if (const auto* backlog = std::get_if<FactoryTeamCommand::Backlog>(&command.kind)) {
    // Checks the mode before the board is fetched, so a wrong word fails without any request. The
    // parsed value is dropped, and the original text goes into the arguments below.
    if (auto mode = factory::parse_backlog_mode(backlog->mode); !mode) co_return std::unexpected(std::move(mode.error()));
  }
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  if (const auto* list = std::get_if<FactoryTeamCommand::List>(&command.kind)) {
    // The JSON form comes from team_rows, not from the table, so changes to the table's layout or
    // shortening do not affect scripts.
    if (list->json) {
      json::Value rows = factory::team_rows(*board);
      json::normalise(rows);
      console.print(json::to_pretty(rows) + "\n");
    } else {
      console.print(team_table(*board));
    }
    co_return Result<void>{};
  }
  const std::string request_id = factory::new_request_id();
  if (const auto* backlog = std::get_if<FactoryTeamCommand::Backlog>(&command.kind)) {
    // A missing team or card limit is sent as null. A limit of 0 stays 0.
    json::Object o{{"employee", json::Value(backlog->employee)}, {"team", text_or_null(backlog->team)},
                   {"mode", json::Value(backlog->mode)},
                   {"max_cards", backlog->max_cards ? json::Value(std::uint64_t{*backlog->max_cards}) : json::Value()}};
    // Label lists are added only when they have entries, so the builder sees a missing key and not
    // an empty list when the user gave no labels.
    if (!backlog->labels.empty()) o.push_back({"labels", strings(backlog->labels)});
    if (!backlog->skip_labels.empty()) o.push_back({"skip_labels", strings(backlog->skip_labels)});
    auto change = factory::build_backlog_duty(*board, json::Value(std::move(o)), request_id);
    if (!change) co_return std::unexpected(std::move(change.error()));
    auto done = co_await factory::send_factory_action(link, std::move(change->message), request_id);
    if (!done) co_return std::unexpected(std::move(done.error()));
    // The line is built from the change, not from the options, so it shows the employee and team
    // as the builder resolved them.
    console.print(fmt::format("{}: {} on {} has backlog duty {}\n", *done, change->employee, change->team, change->summary));
    co_return Result<void>{};
  }
  // Wake, pause and resume share this tool and differ in "action". Only Message replaces the name,
  // and the name must fit the arguments built with it.
  std::string tool = "wendro_factory_team_action";
  json::Object o;
  if (const auto* message = std::get_if<FactoryTeamCommand::Message>(&command.kind)) {
    tool = "wendro_factory_team_message";
    o = {{"to", json::Value(message->to)}, {"text", json::Value(message->text)}, {"team", text_or_null(message->team)},
         {"about_project", text_or_null(message->about_project)}};
  } else if (const auto* wake = std::get_if<FactoryTeamCommand::Wake>(&command.kind)) {
    o = {{"action", json::Value("wake")}, {"employee", json::Value(wake->employee)}, {"team", text_or_null(wake->team)}};
  } else if (const auto* pause = std::get_if<FactoryTeamCommand::Pause>(&command.kind)) {
    o = {{"action", json::Value("pause")}, {"team", text_or_null(pause->team)}};
  } else {
    // Resume is the only alternative left here. std::get would throw for any other, so a new
    // command needs a branch above.
    o = {{"action", json::Value("resume")}, {"team", text_or_null(std::get<FactoryTeamCommand::Resume>(command.kind).team)}};
  }
  // A refusal from the builder ends the command before anything is sent.
  auto request = factory::build_team_request(tool, *board, json::Value(std::move(o)), request_id);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto done = co_await factory::send_factory_action(link, std::move(request->message), request_id);
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(fmt::format("{}: {}\n", *done, request->label));
  co_return Result<void>{};
}

}  // namespace wendro::client
