#include "client/commands/factory/cards.hpp"

#include <fmt/format.h>

#include "client/factory/board_view.hpp"
#include "client/factory/card_edit.hpp"
#include "client/factory/references.hpp"
#include "client/session_env.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::client {

namespace cm = client_message;
using factory::FactoryLink;


namespace {

// A card action's request and the line printed after it: "{message}: {title}".
Task<Result<void>> act_on_card(FactoryLink& link, const Console& console, ClientMessage request, std::string request_id,
                               std::string title) {
  auto done = co_await factory::send_factory_action(link, std::move(request), std::move(request_id));
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(fmt::format("{}: {}\n", *done, title));
  co_return Result<void>{};
}

Task<Result<void>> add_card(const FactoryCardCommand::Add& add, FactoryLink& link, const Console& console) {
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  auto project = factory::resolve_factory_project(board->projects, add.project);
  if (!project) co_return std::unexpected(std::move(project.error()));
  Uuid board_id = (*project)->id;
  if (add.board) {
    auto named = factory::resolve_factory_board(board->boards, **project, *add.board);
    if (!named) co_return std::unexpected(std::move(named.error()));
    board_id = (*named)->id;
  }
  auto column = factory::new_card_column(add.column);
  if (!column) co_return std::unexpected(std::move(column.error()));
  FactoryCard card = factory::new_card((*project)->id, board_id, add.title, add.body, *column);
  auto user = factory::parse_factory_user_arg(add.run_as);
  if (!user) co_return std::unexpected(std::move(user.error()));
  card.run_as_user = std::move(*user);
  auto agent = factory::resolve_agent_choice(std::nullopt, add.provider, add.model);
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  card.agent = std::move(*agent);
  const std::string request_id = factory::new_request_id();
  const std::string id = card.id.to_string();
  ClientMessage request = ClientMessage::make(cm::SaveFactoryCard{.card = std::move(card), .request_id = request_id});
  auto saved = co_await factory::send_factory_action(link, std::move(request), request_id);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  console.print(fmt::format("{}: card {} in {}\n", *saved, id, factory::card_column_name(*column)));
  co_return Result<void>{};
}

Task<Result<void>> edit_card(const FactoryCardCommand::Edit& edit, FactoryLink& link, const Console& console) {
  auto change = factory::card_edit_from_command(edit);
  if (!change) co_return std::unexpected(std::move(change.error()));
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  auto card = factory::resolve_card_prefix(board->cards, edit.card);
  if (!card) co_return std::unexpected(std::move(card.error()));
  auto edited = factory::apply_card_edit(**card, *change, *board);
  if (!edited) co_return std::unexpected(std::move(edited.error()));
  const std::string request_id = factory::new_request_id();
  const std::string title = edited->title;
  ClientMessage request = ClientMessage::make(cm::SaveFactoryCard{.card = std::move(*edited), .request_id = request_id});
  co_return co_await act_on_card(link, console, std::move(request), request_id, title);
}

Task<Result<void>> check_card(const FactoryCardCommand::Check& check, FactoryLink& link, const Console& console) {
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  auto goal = factory::resolve_card_prefix(board->cards, check.card);
  if (!goal) co_return std::unexpected(std::move(goal.error()));
  auto found = factory::resolve_acceptance_check(**goal, check.check);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const std::string request_id = factory::new_request_id();
  ClientMessage request = ClientMessage::make(cm::SetFactoryCheckResult{
      .card_id = (*goal)->id, .check_id = (*found)->id, .passed = check.pass, .note = check.note, .request_id = request_id});
  auto done = co_await factory::send_factory_action(link, std::move(request), request_id);
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(fmt::format("{}: \"{}\" {}\n", *done, (*found)->text, check.pass ? "passed" : "failed"));
  co_return Result<void>{};
}

// The request of a move, take, retry or release of `card`, with its request id.
Result<std::pair<ClientMessage, std::string>> card_request(const FactoryCardCommand& command, const FactoryCard& card) {
  std::string request_id = factory::new_request_id();
  if (const auto* move = std::get_if<FactoryCardCommand::Move>(&command.kind)) {
    auto column = factory::parse_card_column(move->column);
    if (!column) return std::unexpected(std::move(column.error()));
    return std::pair{ClientMessage::make(cm::MoveFactoryCard{
                         .card_id = card.id, .column = *column, .rank = "", .note = move->note, .request_id = request_id}),
                     request_id};
  }
  if (std::holds_alternative<FactoryCardCommand::Take>(command.kind))
    return std::pair{
        ClientMessage::make(cm::HoldFactoryCard{.card_id = card.id, .holder = current_holder(), .request_id = request_id}),
        request_id};
  if (std::holds_alternative<FactoryCardCommand::Retry>(command.kind)) {
    if (!card.run_id) return failf("card {} has no run to retry", card.title);
    return std::pair{ClientMessage::make(cm::FactoryItemAction{.project_id = card.project_id,
                                                              .item_id = *card.run_id,
                                                              .action = FactoryItemActionKind::Retry,
                                                              .request_id = request_id}),
                     request_id};
  }
  const auto& release = std::get<FactoryCardCommand::Release>(command.kind);
  std::optional<FactoryColumn> column;
  if (release.column) {
    auto parsed = factory::parse_card_column(*release.column);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    column = *parsed;
  }
  return std::pair{ClientMessage::make(cm::ReleaseFactoryCard{.card_id = card.id, .column = column, .request_id = request_id}),
                   request_id};
}

// Move, take, retry and release: the card resolved on the board, one request about it.
Task<Result<void>> card_action(const FactoryCardCommand& command, FactoryLink& link, const Console& console) {
  const std::string* reference = nullptr;
  std::visit([&](const auto& c) {
    if constexpr (requires { c.card; }) reference = &c.card;
  }, command.kind);
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  auto found = factory::resolve_card_prefix(board->cards, *reference);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto request = card_request(command, **found);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return co_await act_on_card(link, console, std::move(request->first), std::move(request->second), (*found)->title);
}

}  // namespace

FactoryHolder current_holder() {
  FactoryHolder holder;
  if (auto agent = uuid_from_env("AGENT_ID")) holder.v = FactoryHolder::Agent{.agent_id = *agent};
  else if (auto session = uuid_from_env("SESSION_ID")) holder.v = FactoryHolder::Session{.session_id = *session};
  else holder.v = FactoryHolder::Owner{};
  return holder;
}

Task<Result<void>> run_factory_board(const FactoryCommand::Board& command, FactoryLink& link, const Console& console) {
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  std::vector<const FactoryProject*> shown;
  if (command.project) {
    auto project = factory::resolve_factory_project(board->projects, *command.project);
    if (!project) co_return std::unexpected(std::move(project.error()));
    shown.push_back(*project);
  } else {
    for (const auto& p : board->projects) shown.push_back(&p);
  }
  if (shown.empty()) {
    console.print("No factory projects.\n");
    co_return Result<void>{};
  }
  for (const auto* project : shown) {
    std::vector<const FactoryProjectBoard*> boards;
    if (command.board) {
      auto named = factory::resolve_factory_board(board->boards, *project, *command.board);
      if (!named) co_return std::unexpected(std::move(named.error()));
      boards.push_back(*named);
    } else {
      boards = factory::project_boards(*board, *project);
    }
    std::string out = fmt::format("{} ({})\n", project->name, factory::project_source_label(project->source));
    if (const auto* pipeline = factory::project_pipeline(*board, project->id))
      out += fmt::format("  pipeline: {}\n", factory::pipeline_text(pipeline->stages));
    console.print(out);
    for (const auto* b : boards) factory::print_factory_board(console, *b, board->cards, board->nodes);
  }
  co_return Result<void>{};
}

Task<Result<void>> run_factory_card_command(const FactoryCardCommand& command, FactoryLink& link, const Console& console) {
  if (const auto* add = std::get_if<FactoryCardCommand::Add>(&command.kind)) co_return co_await add_card(*add, link, console);
  if (const auto* edit = std::get_if<FactoryCardCommand::Edit>(&command.kind)) co_return co_await edit_card(*edit, link, console);
  if (const auto* check = std::get_if<FactoryCardCommand::Check>(&command.kind))
    co_return co_await check_card(*check, link, console);
  co_return co_await card_action(command, link, console);
}

}  // namespace wendro::client
