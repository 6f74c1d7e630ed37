#include "daemon/factory/engine/tick.hpp"

#include "daemon/factory/dispatch.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/project_rules.hpp"
#include "daemon/factory/projects.hpp"

namespace wendro::factory {

using log::kv;

void factory_tick(const FactoryEngine& engine) {
  if (auto projects = local_runner_projects(engine); projects) {
    for (const auto& project : *projects) refresh_project_rules(engine, project);
  } else {
    factory_log().warn("could not load factory projects", {kv("error", projects.error().to_string())});
  }
  if (auto started = dispatch(engine); !started)
    factory_log().warn("factory dispatch failed", {kv("error", started.error().to_string())});
}

}  // namespace wendro::factory
