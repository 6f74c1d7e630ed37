/*
 * Runs the factory project commands by turning parsed options into requests over a FactoryLink and
 * printing the outcome on a Console. Commands that name a project first fetch the board and
 * resolve the reference against it. Options for add and edit become a JSON object, which the
 * builders in `factory` turn into a project or a patch that is then sent under a fresh request id.
 * Errors travel as Result values, and the first one ends the command. The coroutines hold the
 * link, console and command by reference, so these must outlive the returned task.
 */
#include "client/commands/factory/projects.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/factory/board_view.hpp"
#include "client/factory/card_edit.hpp"
#include "client/factory/project_args.hpp"
#include "client/factory/references.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/json/writer.hpp"

namespace wendro::client {

namespace cm = client_message;
namespace sm = server_message;
using factory::FactoryLink;

namespace {

// The reply is matched by message kind alone, with no request id, unlike the repository inspection
// below.
Task<Result<std::vector<GithubAccountConfig>>> fetch_github_accounts(FactoryLink& link) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListGithubAccounts);
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::GithubAccounts);
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Relies on exchange handing back only a message that `accepts` let through, so the payload
  // pointer is used without a null test. The list is moved out because the reply ends here.
  co_return std::move(reply->get<sm::GithubAccounts>()->accounts);
}

// Only an absent option becomes null. An option given as an empty string stays a string, so the
// builders can tell the two apart.
json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }
// Keeps three states: true, false and null for an option that was not given. A plain bool would
// turn "not given" into false.
json::Value flag_or_null(const std::optional<bool>& b) { return b ? json::Value(*b) : json::Value(); }
// Zero stays the number 0 and only an absent option becomes null. Widening to 64 bits keeps every
// 32-bit value unchanged.
json::Value number_or_null(const std::optional<std::uint32_t>& n) {
  return n ? json::Value(std::uint64_t{*n}) : json::Value();
}

// The fourteen settings keys, in the create tool's order.
json::Object settings_args(const ProjectSettings& s) {
  // All the keys are written even when nothing was given. For example, with only a WIP limit of 3
  // the object holds "wip_limit": 3 and thirteen nulls.
  json::Object o;
  o.push_back({"name", text_or_null(s.name)});
  o.push_back({"autonomy", text_or_null(s.autonomy)});
  o.push_back({"paused", flag_or_null(s.paused)});
  o.push_back({"lite", flag_or_null(s.lite)});
  o.push_back({"wip_limit", number_or_null(s.wip_limit)});
  o.push_back({"weight", number_or_null(s.weight)});
  o.push_back({"runner", text_or_null(s.runner)});
  o.push_back({"run_as", text_or_null(s.run_as)});
  o.push_back({"own_user_ack", flag_or_null(s.own_user_ack)});
  o.push_back({"target", text_or_null(s.target)});
  o.push_back({"push_remote", text_or_null(s.push_remote)});
  o.push_back({"fork", flag_or_null(s.fork)});
  o.push_back({"plan_tier", text_or_null(s.plan_tier)});
  o.push_back({"merge_tier", text_or_null(s.merge_tier)});
  return o;
}

// Fetches the board and points `*project` at the entry that `reference` names. The pointer leads
// into the board's own project list, so the caller must keep the returned board while using it. On
// an error `*project` is left as it was.
Task<Result<FactoryBoard>> board_with_project(FactoryLink& link, const std::string& reference,
                                              const FactoryProject** project) {
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  auto found = factory::resolve_factory_project(board->projects, reference);
  if (!found) co_return std::unexpected(std::move(found.error()));
  *project = *found;
  // The board must be moved, not copied: a copy would have its own project elements and leave
  // `*project` pointing into the one destroyed here. A move keeps the pointer good as long as it
  // leaves the elements in place, as moving a std::vector does.
  co_return std::move(*board);
}

Task<Result<std::vector<Project>>> fetch_workspaces(FactoryLink& link) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListProjects);
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ProjectList);
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->get<sm::ProjectList>()->projects);
}

// Prints the project as JSON, adding a workspace name and the pipeline stages when there are any
// to add.
Task<Result<void>> show_project(const std::string& reference, FactoryLink& link, const Console& console) {
  const FactoryProject* project = nullptr;
  auto board = co_await board_with_project(link, reference, &project);
  // `board` has to stay in scope to the end, since `project` points into it.
  if (!board) co_return std::unexpected(std::move(board.error()));
  json::Value shown = factory::factory_project_json(*project);
  // The project stores only a workspace id, so the name needs a second request, which is skipped
  // for a project with no workspace.
  if (project->wendro_project_id) {
    auto workspaces = co_await fetch_workspaces(link);
    if (!workspaces) co_return std::unexpected(std::move(workspaces.error()));
    // This text is printed when no listed workspace has the id, so a stale link shows up in the
    // output and does not fail the command.
    std::string name = "(not found)";
    for (const auto& w : *workspaces)
      if (w.id == *project->wendro_project_id) name = w.name;
    shown.as_object().push_back({"workspace", json::Value(name)});
  }
  // With no pipeline for this project the "pipeline" key is left out altogether, not written as
  // null or an empty array.
  if (const auto* pipeline = factory::project_pipeline(*board, project->id))
  {
    json::Array stages;
    for (const auto& stage : pipeline->stages) stages.push_back(rec::to_value(stage));
    shown.as_object().push_back({"pipeline", json::Value(std::move(stages))});
  }
  json::normalise(shown);
  console.print(json::to_pretty(shown) + "\n");
  co_return Result<void>{};
}

// Sends the inspection that creates the project's repository and judges its answer.
Task<Result<void>> create_repository(FactoryLink& link, const FactoryProject& project, FactoryPrepare prepare) {
  const std::string request_id = factory::new_request_id();
  // Accepts only the inspection that carries this request's id, so an answer to another inspection
  // is not mistaken for ours. The id is captured by copy, which keeps the predicate independent of
  // this local.
  DaemonConnection::Accepts accepts = [request_id](const ServerMessage& m) {
    const auto* inspection = m.get<sm::FactoryInspection>();
    return inspection && inspection->request_id == request_id;
  };
  auto request = ClientMessage::make(
      cm::InspectFactoryProject{.source = project.source, .prepare = std::move(prepare), .request_id = request_id});
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* inspection = reply->get<sm::FactoryInspection>();
  // An answer can arrive and still report a refusal. Its message becomes the error, with a general
  // text when it has none.
  if (!inspection->ok) co_return fail(inspection->message.value_or("the repository could not be created"));
  co_return Result<void>{};
}

// Everything that can be checked is fetched and checked first, then the repository is created if
// asked for, and the project is saved last.
Task<Result<void>> add_project(const ProjectCommand::Add& add, FactoryLink& link, const Console& console) {
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  auto cluster = co_await factory::fetch_cluster_status(link);
  if (!cluster) co_return std::unexpected(std::move(cluster.error()));
  auto accounts = co_await fetch_github_accounts(link);
  if (!accounts) co_return std::unexpected(std::move(accounts.error()));
  // The command goes through the same argument object as the project-create tool, so both are
  // checked by build_factory_project.
  const json::Value args = project_add_args(add);
  auto project = factory::build_factory_project(args, board->projects, *accounts, *cluster);
  if (!project) co_return std::unexpected(std::move(project.error()));
  // The outer Result says whether the request was valid, and the inner optional whether a
  // repository is wanted at all. Hence the test of `*prepare` and the double dereference below.
  auto prepare = factory::read_create_repo_request(args, *project);
  if (!prepare) co_return std::unexpected(std::move(prepare.error()));
  // This must come before the save: if the repository cannot be created, the command ends and no
  // project is saved that refers to it.
  if (*prepare) {
    auto created = co_await create_repository(link, *project, std::move(**prepare));
    if (!created) co_return created;
  }
  const std::string request_id = factory::new_request_id();
  // The project is passed without a move because the summary line below still reads it.
  ClientMessage request = ClientMessage::make(cm::SaveFactoryProject{.project = *project, .request_id = request_id});
  auto saved = co_await factory::send_factory_action(link, std::move(request), request_id);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  console.print(fmt::format("{}: {} {} ({}), {}, runs as {}\n", *saved, project->id.to_string(), project->name,
                            factory::project_source_label(project->source), factory::project_mode_text(*project),
                            factory::project_runs_as_label(*project)));
  co_return Result<void>{};
}


// Sends only a patch, not the whole project. The builder gets the present project and the cluster
// along with the options.
Task<Result<void>> edit_project(const ProjectCommand::Edit& edit, FactoryLink& link, const Console& console) {
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  auto cluster = co_await factory::fetch_cluster_status(link);
  if (!cluster) co_return std::unexpected(std::move(cluster.error()));
  auto project = factory::resolve_factory_project(board->projects, edit.project);
  if (!project) co_return std::unexpected(std::move(project.error()));
  // The rules and risk texts are read before anything is sent, so an error in either leaves the
  // project untouched.
  auto rules = factory::read_text_option(edit.rules_file, edit.clear_rules);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  auto risk = factory::read_text_option(edit.risk_file, edit.clear_risk);
  if (!risk) co_return std::unexpected(std::move(risk.error()));
  // The fourteen settings and the four keys below make eighteen, with null for each option the
  // user did not give.
  json::Object o = settings_args(edit.settings);
  o.push_back({"factory_toml", text_or_null(*rules)});
  o.push_back({"risk_toml", text_or_null(*risk)});
  o.push_back({"ops_user", text_or_null(edit.ops_user)});
  o.push_back({"workspace", text_or_null(edit.workspace)});
  std::vector<Project> workspaces;
  // The workspace list is needed only to resolve a given workspace. Without that option the
  // request is saved and the builder gets an empty list.
  if (edit.workspace) {
    auto listed = co_await fetch_workspaces(link);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    workspaces = std::move(*listed);
  }
  auto patch = factory::build_factory_project_patch(json::Value(std::move(o)), **project, *cluster, workspaces);
  if (!patch) co_return std::unexpected(std::move(patch.error()));
  // The id placed in the message must be the one handed to send_factory_action, which takes it as
  // a separate argument.
  const std::string request_id = factory::new_request_id();
  ClientMessage request = ClientMessage::make(
      cm::PatchFactoryProject{.project_id = (*project)->id, .patch = std::move(*patch), .request_id = request_id});
  auto done = co_await factory::send_factory_action(link, std::move(request), request_id);
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(fmt::format("{}: {}\n", *done, (*project)->name));
  co_return Result<void>{};
}

// Dry run and removal: one request about the resolved project, then the project's line.
Task<Result<void>> act_on_project(const std::string& reference, bool remove, FactoryLink& link, const Console& console) {
  // Points into `board` below, so both the request and the final line must be made while `board`
  // is in scope.
  const FactoryProject* project = nullptr;
  auto board = co_await board_with_project(link, reference, &project);
  if (!board) co_return std::unexpected(std::move(board.error()));
  const std::string request_id = factory::new_request_id();
  ClientMessage request =
      remove ? factory::build_project_removal(*project, request_id)
             : ClientMessage::make(cm::DryRunFactoryProject{.project_id = project->id, .request_id = request_id});
  auto done = co_await factory::send_factory_action(link, std::move(request), request_id);
  if (!done) co_return std::unexpected(std::move(done.error()));
  // A removal is reported by name. A dry run only reports that it was accepted, so its line gives
  // the full id in a command that shows the result.
  if (remove) console.print(fmt::format("{}: {}\n", *done, project->name));
  else console.print(fmt::format("{}. See the result with: wendro factory project show {}\n", *done, project->id.to_string()));
  co_return Result<void>{};
}

}  // namespace

// Adds seven keys to the fourteen settings, giving twenty-one. `create_repo` is the one key passed
// straight on instead of through a null helper.
json::Value project_add_args(const ProjectCommand::Add& add) {
  json::Object o = settings_args(add.settings);
  o.push_back({"repo", text_or_null(add.repo)});
  o.push_back({"account", text_or_null(add.account)});
  // A given folder goes through absolute_path_arg on the client's side, where a relative path has
  // its meaning. A folder left out stays null.
  o.push_back({"folder", text_or_null(add.folder ? std::optional(absolute_path_arg(*add.folder)) : std::nullopt)});
  o.push_back({"node", text_or_null(add.node)});
  o.push_back({"subdir", text_or_null(add.subdir)});
  o.push_back({"create_repo", json::Value(add.create_repo)});
  o.push_back({"description", text_or_null(add.description)});
  return json::Value(std::move(o));
}

Task<Result<void>> run_factory_projects(FactoryLink& link, const Console& console) {
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  // Without projects a sentence is printed in place of a bare table header.
  if (board->projects.empty()) {
    console.print("No factory projects.\n");
    co_return Result<void>{};
  }
  std::string out = fmt::format("{:<38} {:<24} {:<10} {:<6} {:<24} SOURCE\n", "ID", "NAME", "AUTONOMY", "CARDS", "RUNS AS");
  for (const auto& p : board->projects) {
    // Counts by adding one for each card whose project id matches, so a project without cards
    // shows 0. The whole card list is walked once per project.
    std::size_t cards = 0;
    for (const auto& c : board->cards) cards += c.project_id == p.id;
    // These widths must match the header's. A fmt width is a minimum and does not cut, so long
    // names are shortened to a limit of 22 for their 24-wide columns.
    out += fmt::format("{:<38} {:<24} {:<10} {:<6} {:<24} {}\n", p.id.to_string(), truncate_with_ellipsis(p.name, 22),
                       factory::project_mode_text(p), cards, truncate_with_ellipsis(factory::project_runs_as_label(p), 22),
                       factory::project_source_label(p.source));
  }
  console.print(out);
  co_return Result<void>{};
}

// Tries the alternatives in turn and awaits the matching handler. DryRun and Remove share
// act_on_project and differ only in the flag.
Task<Result<void>> run_factory_project_command(const ProjectCommand& command, FactoryLink& link, const Console& console) {
  if (const auto* show = std::get_if<ProjectCommand::Show>(&command.kind)) co_return co_await show_project(show->project, link, console);
  if (const auto* add = std::get_if<ProjectCommand::Add>(&command.kind)) co_return co_await add_project(*add, link, console);
  if (const auto* edit = std::get_if<ProjectCommand::Edit>(&command.kind)) co_return co_await edit_project(*edit, link, console);
  if (const auto* dry = std::get_if<ProjectCommand::DryRun>(&command.kind))
    co_return co_await act_on_project(dry->project, false, link, console);
  if (const auto* remove = std::get_if<ProjectCommand::Remove>(&command.kind))
    co_return co_await act_on_project(remove->project, true, link, console);
  // Reached when `kind` holds none of the five alternatives tested above.
  co_return fail("a subcommand is required but one was not provided");
}

}  // namespace wendro::client
