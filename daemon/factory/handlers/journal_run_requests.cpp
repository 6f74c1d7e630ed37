/*
 * Hands requests about a card's journal and its runs to the card, journal and run code. The two
 * serve functions test the payload's type branch by branch and return nullopt when none fits, so a
 * caller can go on to its next handler; in an answer that is present, the inner Result tells
 * success from refusal. Both are plain functions, while the move to another project is a coroutine
 * because it awaits the relocation.
 */
#include "daemon/factory/handlers/journal_run_requests.hpp"

#include "daemon/factory/cards/moves.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/journal/checklists.hpp"
#include "daemon/factory/journal/entries.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/factory/runs/relocate.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;

// Each lookup feeds the next, card to project to runner node, and the first failure is returned
// with its own error. The store is only probed at the start, so a node without one refuses before
// any lookup.
Result<std::string> edit_checklist_request(const FactoryEngine& engine, const cm::EditFactoryChecklist& request) {
  if (!card_journal_enabled(engine)) return fail("checklists are off (the factory.card_journal flag)");
  if (auto db = engine.store(); !db) return std::unexpected(std::move(db.error()));
  auto card = factory_card(engine, request.card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  auto project = factory_project(engine, card->project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto runner = project_runner_node(engine, *project);
  if (!runner) return std::unexpected(std::move(runner.error()));
  // A remote runner is refused here, not forwarded: passing requests between nodes happens before
  // this function is reached.
  if (!engine.is_this_node(*runner)) return fail("checklist changes belong on the project's runner node");
  // The card's read-change-store does not interleave with a hold's release.
  auto held = engine.hold_lock();
  // The lock has a name so that it lasts until the return, after the edit is done.
  return edit_card_checklist(engine, request.card_id, request.op, entry_author(request.by), request.person);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> move_factory_card_to_project(const FactoryEngine& engine,
                                                                         client_message::MoveFactoryCardToProject request) {
  auto notes = co_await relocate_card(engine, request.card_id, request.project_id, request.person);
  if (!notes) co_return std::unexpected(std::move(notes.error()));
  auto target = factory_project(engine, request.project_id);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (notes->empty()) co_return fmt::format("Moved to {}", target->name);
  // Two notes "a" and "b" for a project named Web give "Moved to Web; a; b".
  co_return fmt::format("Moved to {}; {}", target->name, fmt::join(*notes, "; "));
}

std::optional<Result<std::string>> serve_journal_or_run_request(const FactoryEngine& engine, const ClientMessage& request) {
  if (const auto* p = request.payload.get<cm::AddFactoryCardComment>())
    return add_card_comment(engine, p->card_id, p->text, entry_author(p->by), p->person);
  if (const auto* p = request.payload.get<cm::SetFactoryCheckResult>())
    return set_check_result(engine, p->card_id, p->check_id, p->passed, p->note, p->person);
  if (const auto* p = request.payload.get<cm::EditFactoryChecklist>()) return edit_checklist_request(engine, *p);
  return std::nullopt;
}

// An OwnerAnswer may not be the end of the request: handle_factory_request passes it to
// finish_owner_answer and awaits that before it replies.
std::optional<Result<OwnerAnswer>> serve_owner_answer_request(const FactoryEngine& engine, const ClientMessage& request) {
  if (const auto* p = request.payload.get<cm::MoveFactoryCard>()) return move_card_request(engine, *p);
  if (const auto* p = request.payload.get<cm::FactoryItemAction>())
    return with_item_guard_answer(engine, p->project_id, p->item_id, p->action, p->person);
  if (const auto* p = request.payload.get<cm::ApproveFactoryPlan>())
    return approve_plan_with_notes(engine, p->project_id, p->item_id, p->notes, p->person);
  if (const auto* p = request.payload.get<cm::AnswerFactoryDecision>())
    return answer_factory_decision(engine, p->project_id, p->item_id, p->answer, p->person);
  return std::nullopt;
}

}  // namespace wendro::factory
