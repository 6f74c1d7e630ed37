/*
 * Finds the rule layers that reach a project from outside it. The forge account in the project's
 * source leads to a company record, either loaded when stale or taken straight from the cache, and
 * that record's rules text is handed on beside the stored defaults.
 */
#include "daemon/factory/company/org/rule_layers.hpp"

#include "daemon/factory/company/org/org_roster.hpp"
#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {

boost::asio::awaitable<std::optional<std::string>> organization_rules(const FactoryEngine& engine, const FactoryProject& project) {
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!forge) co_return std::nullopt;
  auto company = co_await load_roster(engine, forge->account_id, false);
  if (!company) co_return std::nullopt;
  // `company` is this call's own copy, so moving the text out leaves the cached record whole.
  co_return std::move(company->factory_toml);
}

std::optional<std::string> cached_organization_rules(const FactoryEngine& engine, const FactoryProject& project) {
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project.source.v);
  if (!forge) return std::nullopt;
  auto company = cached_org_roster(engine, forge->account_id);
  if (!company) return std::nullopt;
  return std::move(company->factory_toml);
}

boost::asio::awaitable<Result<ProjectRuleLayers>> project_rule_layers(const FactoryEngine& engine, const FactoryProject& project) {
  ProjectRuleLayers out;
  // A missing company just leaves this layer empty; only the defaults can fail the call.
  out.organization = co_await organization_rules(engine, project);
  auto defaults = load_defaults(engine);
  if (!defaults) co_return std::unexpected(std::move(defaults.error()));
  out.defaults = std::move(*defaults);
  co_return out;
}

}  // namespace wendro::factory
