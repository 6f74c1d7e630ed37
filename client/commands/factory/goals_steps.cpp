#include "client/commands/factory/goals_steps.hpp"

#include <cstdio>

#include <unistd.h>

#include <fmt/format.h>

#include "client/factory/goal_view.hpp"
#include "client/factory/owner_steps.hpp"
#include "client/factory/references.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

using factory::FactoryLink;

namespace {

const FactoryProject* project_of(const FactoryBoard& board, const FactoryCard& card) {
  for (const auto& p : board.projects)
    if (p.id == card.project_id) return &p;
  return nullptr;
}

// One line from standard input, none at its end or on a read error.
std::optional<std::string> read_answer() {
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c == '\n') return line;
    line += static_cast<char>(c);
  }
  if (std::ferror(stdin) || line.empty()) return std::nullopt;
  return line;
}

}  // namespace

Task<Result<void>> run_factory_goal(const FactoryCommand::Goal& command, FactoryLink& link, const Console& console) {
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  auto card = factory::resolve_card_prefix(board->cards, command.card);
  if (!card) co_return std::unexpected(std::move(card.error()));
  const FactoryCard& goal = factory::goal_of(**card, board->cards);
  auto own = co_await factory::fetch_card_journal(link, goal.id);
  if (!own) co_return std::unexpected(std::move(own.error()));
  std::vector<FactoryCardEntry> entries = std::move(*own);
  for (const auto* part : factory::card_parts(goal, board->cards)) {
    auto more = co_await factory::fetch_card_journal(link, part->id);
    if (!more) co_return std::unexpected(std::move(more.error()));
    std::ranges::move(*more, std::back_inserter(entries));
  }
  if (command.json) {
    json::Value document = factory::factory_goal_document(goal, board->cards, entries);
    json::normalise(document);
    console.print(json::to_pretty(document) + "\n");
  } else {
    factory::print_factory_card(console, goal, board->cards, entries);
  }
  co_return Result<void>{};
}

Task<Result<void>> run_factory_step_command(const FactoryStepCommand& command, FactoryLink& link, const Console& console) {
  const bool run = std::holds_alternative<FactoryStepCommand::Run>(command.kind);
  const std::string& reference =
      run ? std::get<FactoryStepCommand::Run>(command.kind).card : std::get<FactoryStepCommand::Show>(command.kind).card;
  auto board = co_await factory::fetch_factory_board(link);
  if (!board) co_return std::unexpected(std::move(board.error()));
  auto found = factory::resolve_card_prefix(board->cards, reference);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const FactoryCard& card = **found;
  const FactoryProject* project = project_of(*board, card);
  auto text = factory::owner_step_text(card, project);
  if (!text) co_return std::unexpected(std::move(text.error()));
  console.print(*text);
  if (!run) co_return Result<void>{};

  if (!card.step_script) co_return failf("owner step {} has no script to run", card.id.to_string());
  if (!project || !project->runner.ops_user) co_return fail("the project has no ops user to run the script as");
  if (!std::get<FactoryStepCommand::Run>(command.kind).yes) {
    if (!::isatty(STDIN_FILENO)) co_return fail("pass --yes to run the script without a prompt");
    console.print(fmt::format("\nRun this script once as {} on the project's runner node? [y/N] ", *project->runner.ops_user));
    if (std::fflush(console.out) != 0) co_return fail("could not write the question");
    const auto answer = read_answer();
    const auto word = answer ? text::trim_space(*answer) : std::string_view();
    if (word != "y" && word != "Y" && word != "yes") {
      console.print("Not run.\n");
      co_return Result<void>{};
    }
  }
  // The approval is the agent tool's own call: the same arguments and the same checks of the
  // digest shown against the card's script.
  const auto call = factory::run_step_call(card, card.step_script->sha256);
  const std::string request_id = factory::new_request_id();
  auto request = factory::build_run_step_request(card, call.arguments.find("script_sha256")->as_string(), request_id);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto done = co_await factory::send_factory_action(link, std::move(*request), request_id);
  if (!done) co_return std::unexpected(std::move(done.error()));
  console.print(fmt::format("{}. Its output and result land in the card's history.\n", *done));
  co_return Result<void>{};
}

}  // namespace wendro::client
