#include "daemon/factory/project_rules.hpp"

#include <cmath>

#include "daemon/factory/log.hpp"
#include "daemon/factory/rules/layers.hpp"
#include "daemon/factory/engine/store_records.hpp"

namespace wendro::factory {

using log::kv;

Result<RepoConfig> project_rules(const FactoryEngine& engine, const FactoryProject& project) {
  auto defaults = load_defaults(engine);
  if (!defaults) return std::unexpected(std::move(defaults.error()));
  std::optional<std::string_view> settings;
  if (*defaults && (*defaults)->factory_toml) settings = *(*defaults)->factory_toml;
  std::optional<std::string_view> own;
  if (project.factory_toml) own = *project.factory_toml;
  // The repository's own file is read from its default branch through the mirror, which the
  // run road brings; until then the settings and the project's text are the layers.
  return merge_rule_sources(project_layers(settings, std::nullopt, std::nullopt, own));
}

void refresh_project_rules(const FactoryEngine& engine, const FactoryProject& project) {
  auto rules = project_rules(engine, project);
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
}

}  // namespace wendro::factory
