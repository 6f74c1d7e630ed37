#include "daemon/factory/routing.hpp"

#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "protocol/client_message/factory/factory_company.hpp"

namespace wendro::factory {
namespace {

namespace cm = client_message;
using Route = Result<std::optional<Uuid>>;

Route at(const FactoryEngine& engine, const Uuid& node) {
  if (engine.is_this_node(node)) return std::optional<Uuid>();
  return std::optional<Uuid>(node);
}

Route project_runner(const FactoryEngine& engine, const Uuid& project_id) {
  auto project = factory_project(engine, project_id);
  if (!project) return std::unexpected(std::move(project.error()));
  auto node = project_runner_node(engine, *project);
  if (!node) return std::unexpected(std::move(node.error()));
  return at(engine, *node);
}

Route card_runner(const FactoryEngine& engine, const Uuid& card_id) {
  auto card = factory_card(engine, card_id);
  if (!card) return std::unexpected(std::move(card.error()));
  return project_runner(engine, card->project_id);
}

template <class P>
const P* payload(const ClientMessage& request) {
  return request.payload.get<P>();
}

}  // namespace

Route route_factory_request(const FactoryEngine& engine, const ClientMessage& request) {
  if (!engine.node_id()) return std::optional<Uuid>();
  if (const auto* p = payload<cm::ListFactoryUsers>(request)) return at(engine, p->node_id);
  if (const auto* p = payload<cm::CreateFactoryUser>(request)) return at(engine, p->node_id);
  if (const auto* p = payload<cm::InstallFactoryUserCli>(request)) return at(engine, p->node_id);
  if (const auto* p = payload<cm::ListFactoryRepos>(request)) {
    // An account this node does not know, or one for browsing, is refused here.
    auto account = factory_account(engine, p->account_id);
    if (!account) return std::optional<Uuid>();
    return at(engine, account->host_node_id);
  }
  if (const auto* p = payload<cm::SaveFactoryProject>(request)) {
    const auto* folder = std::get_if<FactoryProjectSource::Folder>(&p->project.source.v);
    if (folder && !p->project.removed) return at(engine, folder->node_id);
    return std::optional<Uuid>();
  }
  if (const auto* p = payload<cm::InspectFactoryProject>(request)) {
    if (const auto* folder = std::get_if<FactoryProjectSource::Folder>(&p->source.v)) return at(engine, folder->node_id);
    return std::optional<Uuid>();
  }
  if (const auto* p = payload<cm::PatchFactoryProject>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::DryRunFactoryProject>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::GetFactoryRepoRules>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::PublishFactoryRules>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::SaveFactoryAttachment>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::MoveFactoryCard>(request)) {
    auto card = factory_card(engine, p->card_id);
    if (!card) return std::unexpected(std::move(card.error()));
    const bool enters_work = p->column == FactoryColumn::InProgress && card->column != FactoryColumn::InProgress;
    if (!card->hold && !card->claimed_by && !enters_work) return std::optional<Uuid>();
    return project_runner(engine, card->project_id);
  }
  if (const auto* p = payload<cm::MoveFactoryCardToProject>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::ApproveFactoryProposal>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::RunFactoryStep>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::HoldFactoryCard>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::ReleaseFactoryCard>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::EditFactoryChecklist>(request)) return card_runner(engine, p->card_id);
  if (const auto* p = payload<cm::FactoryItemAction>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::AnswerFactoryDecision>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::ListFactoryHoldouts>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::SaveFactoryHoldout>(request)) return project_runner(engine, p->holdout.project_id);
  if (const auto* p = payload<cm::DeleteFactoryHoldout>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::ApproveFactoryPlan>(request)) return project_runner(engine, p->project_id);
  if (const auto* p = payload<cm::SendCompanyMessage>(request)) {
    if (const auto* project = std::get_if<CompanyScope::Project>(&p->scope.v)) return project_runner(engine, project->project_id);
    return std::optional<Uuid>();
  }
  if (const auto* p = payload<cm::CompanyOwnerAction>(request)) {
    if (const auto* project = std::get_if<CompanyScope::Project>(&p->scope.v)) return project_runner(engine, project->project_id);
    return std::optional<Uuid>();
  }
  // The board, the overview, the settings, card saves, journals and comments are served where
  // they arrive; forge accounts' kinds will route by their account's host once forges are wired.
  return std::optional<Uuid>();
}

}  // namespace wendro::factory
