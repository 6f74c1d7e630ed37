#include "client/commands/factory/dispatch.hpp"

#include "client/commands/factory/cards.hpp"
#include "client/commands/factory/files.hpp"
#include "client/commands/factory/goals_steps.hpp"
#include "client/commands/factory/projects.hpp"
#include "client/commands/factory/shares.hpp"
#include "client/commands/factory/teams.hpp"
#include "client/commands/factory/users.hpp"

namespace wendro::client {

std::optional<Result<void>> run_factory_local(const cli::Matches& command, const Console& console) {
  if (!command.is({"factory", "users", "sign-in"})) return std::nullopt;
  auto parsed = read_factory_command(command);
  if (!parsed) return Result<void>(std::unexpected(std::move(parsed.error())));
  const auto& sign_in = std::get<FactoryUsersCommand::SignIn>(std::get<FactoryUsersCommand>(parsed->kind).kind);
  auto text = sign_in_instructions(sign_in.user, sign_in.provider);
  if (!text) return Result<void>(std::unexpected(std::move(text.error())));
  console.print(*text);
  return Result<void>{};
}

bool is_factory_command(const cli::Matches& command) {
  return !command.path.empty() && command.path.front() == "factory";
}

Task<Result<void>> run_factory_command(const cli::Matches& command, DaemonConnection& connection, const Console& console) {
  auto parsed = read_factory_command(command);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  factory::HeldLink link(connection, console);
  if (std::holds_alternative<FactoryCommand::Projects>(parsed->kind)) co_return co_await run_factory_projects(link, console);
  if (const auto* project = std::get_if<ProjectCommand>(&parsed->kind))
    co_return co_await run_factory_project_command(*project, link, console);
  if (const auto* board = std::get_if<FactoryCommand::Board>(&parsed->kind))
    co_return co_await run_factory_board(*board, link, console);
  if (const auto* card = std::get_if<FactoryCardCommand>(&parsed->kind))
    co_return co_await run_factory_card_command(*card, link, console);
  if (const auto* goal = std::get_if<FactoryCommand::Goal>(&parsed->kind)) co_return co_await run_factory_goal(*goal, link, console);
  if (const auto* step = std::get_if<FactoryStepCommand>(&parsed->kind))
    co_return co_await run_factory_step_command(*step, link, console);
  if (const auto* users = std::get_if<FactoryUsersCommand>(&parsed->kind))
    co_return co_await run_factory_users_command(*users, link, console);
  if (const auto* files = std::get_if<FilesCommand>(&parsed->kind))
    co_return co_await run_factory_files_command(*files, link, console);
  if (const auto* share = std::get_if<FactoryShareCommand>(&parsed->kind))
    co_return co_await run_factory_share_command(*share, link, console);
  co_return co_await run_factory_team_command(std::get<FactoryTeamCommand>(parsed->kind), link, console);
}

}  // namespace wendro::client
