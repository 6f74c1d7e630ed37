/*
 * Runs the factory tools that propose a project and that read or change the teams.
 * run_factory_team_tool picks the tool by name, and each tool first fetches the board, because
 * project names, card prefixes and team requests are resolved against it. A change is then built
 * as one client message with a fresh request id and sent over the link, and the reply becomes a
 * sentence for the caller. A proposal is only a backlog card that carries the wanted repository,
 * description and cards. The first error ends a tool before anything is sent.
 */
#include "client/mcp/factory/team_tools.hpp"

#include <fmt/format.h>

#include "client/factory/card_edit.hpp"
#include "client/factory/references.hpp"
#include "client/factory/teams.hpp"
#include "client/mcp/factory/readers.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace args = factory_args;

namespace {

// Declares var as the whole Result, so the value is reached as *var, and leaves the coroutine with
// the error otherwise. It expands to two statements and a co_return, so it fits only inside a
// coroutine and not as the unbraced body of an if.
#define WENDRO_TRY(var, expr)                                              \
  auto var = (expr);                                                       \
  if (!var) co_return std::unexpected(std::move(var.error()))

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "é" is the
// bytes C3 A9 and counts as 1.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// One message, kShape, answers every mistake of type or a missing title, while the length limits
// have messages of their own. A null body or depends_on is treated as absent.
Result<FactoryProposedCard> proposed_card(const json::Value& v) {
  constexpr std::string_view kShape = "each card needs a title, and optionally a body and depends_on indexes";
  const json::Value* title = v.is_object() ? v.find("title") : nullptr;
  if (!title || !title->is_string()) return fail(std::string(kShape));
  FactoryProposedCard card;
  card.title = std::string(text::trim_space(title->as_string()));
  // The title is measured after trimming and in characters, so accented letters do not use up the
  // limit faster. The body below is measured in bytes and keeps its blanks.
  if (card.title.empty() || chars(card.title) > factory::kTitleLimit) return fail("a card title must be 1-200 characters");
  if (const json::Value* body = v.find("body"); body && !body->is_null()) {
    if (!body->is_string()) return fail(std::string(kShape));
    if (body->as_string().size() > factory::kBodyLimit) return fail("a card body is longer than 60000 bytes");
    card.body = body->as_string();
  }
  if (const json::Value* deps = v.find("depends_on"); deps && !deps->is_null()) {
    if (!deps->is_array()) return fail(std::string(kShape));
    for (const auto& d : deps->as_array()) {
      // Negative numbers and fractions are refused, since the entries are used as indexes.
      if (!d.is_unsigned()) return fail(std::string(kShape));
      card.depends_on.push_back(d.as_unsigned());
    }
  }
  return card;
}

}  // namespace

// Does no request of its own, so it can run on a project already in hand. It stops at the first
// bad argument, in the order repo, cards, description.
Result<FactoryProjectProposal> read_project_proposal_args(const json::Value& a, const FactoryProject& source,
                                                          std::vector<Uuid> move_cards) {
  FactoryProjectProposal proposal;
  proposal.move_cards = std::move(move_cards);
  auto repo = args::require_string_arg(a, "repo");
  if (!repo) return std::unexpected(std::move(repo.error()));
  // A name with a slash is taken as it stands, whatever the source project is.
  if (repo->find('/') != std::string::npos) {
    proposal.repo = *repo;
  } else if (const auto* forge = std::get_if<FactoryProjectSource::Forge>(&source.source.v);
             forge && forge->repo.find('/') != std::string::npos) {
    // The owner is the part before the first slash: with a source repository "owner/site", the
    // name "blog" becomes "owner/blog". A source that is no forge project, or whose own repository
    // has no slash, has no owner to lend, and the call fails.
    proposal.repo = forge->repo.substr(0, forge->repo.find('/')) + "/" + *repo;
  } else {
    return fail("name the repository as owner/name");
  }
  if (const json::Value* cards = args::member(a, "cards")) {
    if (!cards->is_array()) return fail("cards must be a list");
    for (const auto& c : cards->as_array()) {
      auto card = proposed_card(c);
      if (!card) return std::unexpected(std::move(card.error()));
      proposal.cards.push_back(std::move(*card));
    }
  }
  // A blank description arrives as none, and the proposal card then gets an empty body.
  auto description = args::optional_text_arg(a, "description");
  if (!description) return std::unexpected(std::move(description.error()));
  proposal.description = std::move(*description);
  return proposal;
}

namespace {

// Resolves the project and every card to move before building anything, so one bad reference
// refuses the whole proposal.
Task<Result<std::string>> propose_project_tool(const json::Value& a, ToolLink& link) {
  WENDRO_TRY(project_ref, args::require_string_arg(a, "project"));
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  WENDRO_TRY(project, factory::resolve_factory_project(board->projects, *project_ref));
  WENDRO_TRY(move_refs, args::text_list_arg(a, "move_cards"));
  FactoryProjectProposal proposal;
  for (const auto& ref : *move_refs) {
    // The result holds a pointer to a card, hence the double dereference. References are resolved
    // over the whole board, not only the cards of the source project.
    WENDRO_TRY(card, factory::resolve_card_prefix(board->cards, ref));
    proposal.move_cards.push_back((*card)->id);
  }
  // The resolved ids are moved in and come back inside the proposal that is read, so the
  // assignment below loses none of them.
  WENDRO_TRY(read, read_project_proposal_args(a, **project, std::move(proposal.move_cards)));
  proposal = std::move(*read);
  // The card takes its title and body from the proposal, so it must be built before the proposal
  // is moved into it.
  FactoryCard card = factory::new_card((*project)->id, (*project)->id, "New project " + proposal.repo,
                                       proposal.description.value_or(""), FactoryColumn::Backlog);
  card.author.v = FactoryCardAuthor::Employee{.id = "agent"};
  card.labels = {"proposed"};
  card.proposal = std::move(proposal);
  // Id and title are copied out before the card is moved into the request, as the closing sentence
  // still needs them. The request id is derived from the card's id, which ties the two together.
  const std::string id = card.id.to_string(), title = card.title, request_id = "mcp-" + id;
  ClientMessage request = ClientMessage::make(cm::SaveFactoryCard{.card = std::move(card), .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  co_return fmt::format("Proposed \"{}\" as card {} on {}. Nothing is created until the owner approves it.", title, id,
                        (*project)->name);
}

Task<Result<std::string>> team_tool(ToolLink& link) {
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  json::Value rows = factory::team_rows(*board);
  // An empty table is answered with a plain sentence that says what to do next, and not as an
  // error.
  if (rows.as_array().empty()) co_return std::string("No company or project team. The owner starts one in the Factory view.");
  co_return render_tool_json(std::move(rows), kToolStringBudget, link.settings().token);
}

// Both branches fetch the board, build the message from it and send it under the same request id
// that was given to the builder. Backlog duty has its own branch because its builder returns the
// employee, team and summary to report, where the others return one label.
Task<Result<std::string>> team_change_tool(const std::string& name, const json::Value& a, ToolLink& link) {
  if (name == "wendro_factory_set_backlog_duty") {
    WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
    const std::string request_id = tool_request_id("roster");
    WENDRO_TRY(change, factory::build_backlog_duty(*board, a, request_id));
    WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(change->message), request_id));
    co_return fmt::format("{}: {} on {} has backlog duty {}.", *done, change->employee, change->team, change->summary);
  }
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  const std::string request_id = tool_request_id("team");
  WENDRO_TRY(request, factory::build_team_request(name, *board, a, request_id));
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request->message), request_id));
  co_return fmt::format("{}: {}.", *done, request->label);
}

}  // namespace

Task<Result<std::string>> run_factory_team_tool(const std::string& name, const json::Value& a, ToolLink& link) {
  if (name == "wendro_factory_propose_project") co_return co_await propose_project_tool(a, link);
  if (name == "wendro_factory_team") co_return co_await team_tool(link);
  if (name == "wendro_factory_team_message" || name == "wendro_factory_team_action" ||
      name == "wendro_factory_set_backlog_duty")
    co_return co_await team_change_tool(name, a, link);
  // Reached only when no name above matched, and before any request is made.
  co_return failf("unknown factory tool: {}", name);
}

#undef WENDRO_TRY

}  // namespace wendro::client::mcp
