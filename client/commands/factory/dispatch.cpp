#include "client/commands/factory/dispatch.hpp"

#include "client/commands/factory/cards.hpp"
#include "client/commands/factory/projects.hpp"

namespace wendro::client {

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
  co_return fail("this factory command is not built yet");
}

}  // namespace wendro::client
