#include "daemon/factory/projects/project_rules.hpp"

#include <cmath>
#include <variant>

#include "daemon/factory/company/org/rule_layers.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/rules/layers.hpp"
#include "daemon/factory/rules/pipeline.hpp"
#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {

using log::kv;

namespace {

// A folder project whose work lands on a branch of its folder (or one pushed from it) has no
// pull request and so no CI stage.
bool delivers_to_folder_branch(const FactoryProject& project) {
  if (!std::holds_alternative<FactoryProjectSource::Folder>(project.source.v)) return false;
  return std::holds_alternative<FactoryDelivery::LocalBranch>(project.delivery.v) ||
         std::holds_alternative<FactoryDelivery::PushBranch>(project.delivery.v);
}

}  // namespace

Result<RepoConfig> project_rules(const FactoryEngine& engine, const FactoryProject& project) {
  auto defaults = load_defaults(engine);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  return project_rules(project, *defaults);
}

Result<RepoConfig> project_rules(const FactoryEngine& engine, const FactoryProject& project,
                                 const std::optional<std::string>& repository_file) {
  return project_rules(engine, project, repository_file, std::nullopt);
}

Result<RepoConfig> project_rules(const FactoryEngine& engine, const FactoryProject& project,
                                 const std::optional<std::string>& repository_file, const std::optional<std::string>& organization) {
  auto defaults = load_defaults(engine);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  std::optional<std::string_view> settings, org, repository, own;
  if (*defaults && (*defaults)->factory_toml) settings = *(*defaults)->factory_toml;
  if (organization) org = *organization;
  if (repository_file) repository = *repository_file;
  if (project.factory_toml) own = *project.factory_toml;
  return load_repo_rules(project_layers(settings, org, repository, own));
}

Result<RepoConfig> project_rules(const FactoryProject& project, const std::optional<FactoryDefaults>& defaults) {
  return project_rules(project, defaults, std::nullopt);
}

Result<RepoConfig> project_rules(const FactoryProject& project, const std::optional<FactoryDefaults>& defaults,
                                 const std::optional<std::string>& organization) {
  std::optional<std::string_view> settings, org;
  if (organization) org = *organization;
  if (defaults && defaults->factory_toml) settings = *defaults->factory_toml;
  std::optional<std::string_view> own;
  if (project.factory_toml) own = *project.factory_toml;
  // The repository's own file is read from its default branch through the mirror, which is
  // not built yet; until then the settings and the project's text are the layers.
  return load_repo_rules(project_layers(settings, org, std::nullopt, own));
}

void refresh_project_rules(const FactoryEngine& engine, const FactoryProject& project,
                           const std::optional<FactoryDefaults>& settings) {
  // The same project and settings load the same rules: nothing to do.
  const FactoryEngine::RulesStamp stamp{project.updated_at, settings ? settings->updated_at : Timestamp{}};
  if (engine.rules_loaded_at(project.id) == stamp) return;
  // The organisation's layer as its company's pass last read it (a new text clears the stamps).
  auto rules = project_rules(project, settings, cached_organization_rules(engine, project));
  engine.note_rules_loaded(project.id, stamp);
  if (!rules) {
    if (engine.mark_harness_blocked(project.id, project.updated_at))
      factory_log().warn("factory project rules do not load; the dispatcher starts none of its cards until they change",
                         {kv("project_id", project.id.to_string()), kv("error", rules.error().to_string())});
    return;
  }
  engine.clear_harness_blocked(project.id);
  FactoryEngine::ProjectLimits limits;
  limits.max_open_prs = rules->max_open_prs;
  if (rules->max_usd_per_day) limits.daily_limit_micros = static_cast<std::int64_t>(std::llround(*rules->max_usd_per_day * 1e6));
  engine.set_project_limits(project.id, limits);
  // A new pipeline shows on the board and in the snapshot the peers get.
  if (engine.set_pipeline(project.id, pipeline_stage_defs(*rules, !delivers_to_folder_branch(project)))) engine.board_changed().notify();
}

}  // namespace wendro::factory
