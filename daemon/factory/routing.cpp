/*
 * Picks the node that must answer a factory request by testing the request's payload type case by
 * case, with an empty answer meaning this node. A matching case takes an id from the request, and
 * small helpers turn it into a node: a card leads to its project, a project to its runner, an
 * account to its host. They end in `at`, which turns this node's own id into the empty answer. A
 * failed lookup travels up as the result, except for an issue import. The engine is only read,
 * through a const reference.
 */
#include "daemon/factory/routing.hpp"

#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;
using Route = Result<std::optional<Uuid>>;

// Turns a node id into a route: this node's own id becomes the empty optional, so a caller never
// sees this node named as the other node to send to.
Route at(const FactoryEngine& engine, const Uuid& node) {
  if (engine.is_this_node(node)) return std::optional<Uuid>();
  return std::optional<Uuid>(node);
}

// A missing or removed project ends here as an error, which the router returns instead of a node.
Route project_runner(const FactoryEngine& engine, const Uuid& project_id) {
  auto node = project_runner_node_by_id(engine, project_id);
  if (!node) return std::unexpected(std::move(node.error()));
  return at(engine, *node);
}

// Account counterpart of `project_runner`: the lookup error is moved on untouched, and a host that
// is this node becomes the empty route.
Route account_host(const FactoryEngine& engine, const Uuid& account_id) {
  auto node = account_host_node(engine, account_id);
  if (!node) return std::unexpected(std::move(node.error()));
  return at(engine, *node);
}

// An issue import runs where the GitHub account of the board's link is hosted.
Route board_account_host(const FactoryEngine& engine, const Uuid& board_id) {
  // Two layers to unwrap: the outer result fails when loading fails, the inner optional is empty
  // when there is no such board. Both must be checked before the link is read.
  auto board = load_board(engine, board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board || (*board)->removed) return failf("no board {}", board_id.to_string());
  if (!(*board)->link) return fail("the board is not linked to a repository");
  const Uuid& account = (*board)->link->account_id;
  // The id alone is not enough: an account of another kind with the same id is passed over, and
  // with no GitHub match the route fails.
  for (const auto& a : engine.forge_accounts())
    if (a.kind == FactoryEngine::ForgeAccount::Kind::Github && a.id == account) return at(engine, a.host_node_id);
  return failf("no GitHub account {}", account.to_string());
}

// A file of the Files tab is served where what it belongs to lives.
Route file_node(const FactoryEngine& engine, const FactoryFileRef& file) {
  // Both project alternatives go to the project's runner, the company repository to the host of
  // its account; whatever else the reference holds is served here.
  if (const auto* f = std::get_if<FactoryFileRef::ProjectOverlay>(&file.v)) return project_runner(engine, f->project_id);
  if (const auto* f = std::get_if<FactoryFileRef::ProjectRepo>(&file.v)) return project_runner(engine, f->project_id);
  if (const auto* f = std::get_if<FactoryFileRef::CompanyRepo>(&file.v)) return account_host(engine, f->account_id);
  return std::optional<Uuid>();
}

// A project scope goes to the project's runner and an organization scope to the host of its
// account. A scope that is neither falls through to this node.
Route company_node(const FactoryEngine& engine, const CompanyScope& scope) {
  if (const auto* project = std::get_if<CompanyScope::Project>(&scope.v)) return project_runner(engine, project->project_id);
  if (const auto* org = std::get_if<CompanyScope::Organization>(&scope.v)) return account_host(engine, org->account_id);
  return std::optional<Uuid>();
}

// Goes through the card's current project, so the route follows the card when it changes project.
Route card_runner(const FactoryEngine& engine, const Uuid& card_id) {
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  return project_runner(engine, card->project_id);
}

// Gives null when the request holds another payload type, which lets the router below declare and
// test the pointer in one `if`.
template <class P>
const P* payload(const ClientMessage& request) {
  return request.payload.get<P>();
}

}  // namespace

// Returns the real host id even when it is this node; callers that want a route pass it through
// `at`.
Result<Uuid> account_host_node(const FactoryEngine& engine, const Uuid& account_id) {
  auto account = factory_account(engine, account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  return account->host_node_id;
}

// Loads the project first, because the runner is worked out from the whole project record and not
// from its id.
Result<Uuid> project_runner_node_by_id(const FactoryEngine& engine, const Uuid& project_id) {
  auto project = factory_project(engine, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  return project_runner_node(engine, *project);
}

// The payload types exclude one another, so the order of the tests does not change the answer. A
// new request type without a case here falls to the end and is served where it arrives; add one if
// it needs a project's runner or an account's host.
Route factory_request_node(const FactoryEngine& engine, const ClientMessage& request) {
  // Without a node id of its own there is nothing to compare with, so everything is served here.
  // This comes before any lookup, so a missing card or project is not reported from this function
  // in that case.
  if (!engine.node_id()) return std::optional<Uuid>();
  if (const auto* p = payload<cm::ListFactoryUsers>(request)) return at(engine, p->node_id);
  if (const auto* p = payload<cm::CreateFactoryUser>(request)) return at(engine, p->node_id);
  if (const auto* p = payload<cm::InstallFactoryUserCli>(request)) return at(engine, p->node_id);
  if (const auto* p = payload<cm::ListFactoryRepos>(request)) return account_host(engine, p->account_id);
  // The node comes from the project inside the request and not from a lookup, so a project that is
  // not stored yet can be routed too. A folder project goes to the folder's node; a removal, or a
  // project with another source, is saved here.
  if (const auto* p = payload<cm::SaveFactoryProject>(request)) {
    const auto* folder = std::get_if<FactoryProjectSource::Folder>(&p->project.source.v);
    if (folder && !p->project.removed) return at(engine, folder->node_id);
    return std::optional<Uuid>();
  }
  if (const auto* p = payload<cm::InspectFactoryProject>(request)) {
    if (const auto* folder = std::get_if<FactoryProjectSource::Folder>(&p->source.v)) return at(engine, folder->node_id);
    // `std::get` throws when the variant holds another alternative, so this relies on a source
    // that is not a folder being a forge one.
    return account_host(engine, std::get<FactoryProjectSource::Forge>(p->source.v).account_id);
  }
  if (const auto* p = payload<cm::ImportFactoryIssues>(request)) {
    // A board that cannot be routed (missing, unlinked) is answered here by the import's own
    // checks, which look at the request first.
    auto host = board_account_host(engine, p->board_id);
    // Drops the error on purpose, unlike the other cases: empty means "serve it here", not "no
    // such board".
    if (!host) return std::optional<Uuid>();
    return host;
  }
  // Listing follows the same owners as reading and saving in `file_node`: company files at the
  // account's host, project files at the project's runner. Keep the two in step, or a file would
  // be listed on one node and opened on another.
  if (const auto* p = payload<cm::ListFactoryFiles>(request)) {
    if (const auto* company = std::get_if<FactoryFilesScope::Company>(&p->scope.v)) return account_host(engine, company->account_id);
    if (const auto* project = std::get_if<FactoryFilesScope::Project>(&p->scope.v)) return project_runner(engine, project->project_id);
    return std::optional<Uuid>();
  }
  if (const auto* p = payload<cm::ReadFactoryFile>(request)) return file_node(engine, p->file);
  if (const auto* p = payload<cm::SaveFactoryFile>(request)) return file_node(engine, p->file);
  if (const auto* p = payload<cm::PatchFactoryProject>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::DryRunFactoryProject>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::GetFactoryRepoRules>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::PublishFactoryRules>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::SaveFactoryAttachment>(request)) return project_runner(engine, p->project_id);
  // A move needs the runner only when the card is held, is claimed, or is entering InProgress. For
  // example, a free card moved out of InProgress is served here, while the same card moved into it
  // goes to the project's runner. A card already in InProgress does not count as entering it.
  if (const auto* p = payload<cm::MoveFactoryCard>(request)) {
    auto card = factory_card(engine, p->card_id);
    if (!card) return std::unexpected(std::move(card.error()));
    const bool enters_work = p->column == FactoryColumn::InProgress && card->column != FactoryColumn::InProgress;
    if (!card->hold && !card->claimed_by && !enters_work) return std::optional<Uuid>();
    return project_runner(engine, card->project_id);
  }
  // Routed by the project the card is in now, not by the one it is moving to.
  if (const auto* p = payload<cm::MoveFactoryCardToProject>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::ApproveFactoryProposal>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::RunFactoryStep>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::HoldFactoryCard>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::ReleaseFactoryCard>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::EditFactoryChecklist>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::FactoryItemAction>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::AnswerFactoryDecision>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::ListFactoryHoldouts>(request)) return project_runner(engine, p->project_id);
  // The project id sits inside the holdout record here, while listing and deleting carry it on the
  // request itself.
  if (const auto* p = payload<cm::SaveFactoryHoldout>(request)) return project_runner(engine, p->holdout.project_id);
  if (const auto* p = payload<cm::DeleteFactoryHoldout>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::ApproveFactoryPlan>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::SendCompanyMessage>(request)) return company_node(engine, p->scope);
  if (const auto* p = payload<cm::CompanyOwnerAction>(request)) return company_node(engine, p->scope);
  // The board, the overview, the settings, card saves, journals and comments are served where
  // they arrive.
  return std::optional<Uuid>();
}

}  // namespace wendro::factory
