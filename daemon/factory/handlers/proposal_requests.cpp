/*
 * Checks in turn whether a card's proposal of a new project may go ahead: the card, the proposal,
 * the project, then its forge account. Each step uses what the one before it found, and the first
 * failure ends the call. Passing them all ends in a refusal too, which names the repository for
 * the owner to create by hand.
 */
#include "daemon/factory/handlers/proposal_requests.hpp"

#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/projects/work_scope.hpp"
#include "daemon/factory/runs/owner_actions.hpp"

namespace wendro::factory {

Result<std::string> approve_project_proposal(const FactoryEngine& engine, const Uuid& card_id,
                                             const std::optional<ClientIdentity>& /*person*/) {
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  if (!card->proposal) return fail("the card proposes no project");
  // The Done column stands for an approved proposal, so a second approval stops here.
  if (card->column == FactoryColumn::Done) return fail("the proposal was approved already");
  if (auto r = validate_project_proposal(*card->proposal); !r) return std::unexpected(std::move(r.error()));
  auto project = runner_project(engine, card->project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project->source.v);
  if (!forge) return fail("only a forge project's factory account creates repositories; this project is a folder");
  auto account = factory_account(engine, forge->account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  // Scope is tested before kind, so an account that fails both hears of its scope.
  if (auto r = account_work_scope(account->kind, account->work_scope, card->proposal->repo); !r)
    return std::unexpected(std::move(r.error()));
  if (account->kind != FactoryEngine::ForgeAccount::Kind::Github)
    return fail("creating repositories works with GitHub factory accounts only");
  return failf("this node does not create GitHub repositories for the factory yet; create {} on GitHub, then add its project",
               card->proposal->repo);
}

}  // namespace wendro::factory
