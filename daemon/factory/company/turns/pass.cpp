/*
 * Drives company passes and launches the turns they yield. The folder step picks the local folder
 * projects, looks up each one's config and hands it to company_config_pass, which settles ended
 * turns and then spawns a factory task for each start it gets back. An organisation's company
 * enters at company_config_pass directly.
 */
#include "daemon/factory/company/turns/pass.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "daemon/factory/company/turns/settle.hpp"
#include "daemon/factory/company/team.hpp"
#include "daemon/factory/company/turns/turn.hpp"
#include "daemon/factory/engine/tasks.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "util/log/log.hpp"

namespace wendro::factory {
namespace {

using log::kv;

const log::Log& company_log() {
  static const log::Log log("wendro_daemon::factory::company");
  return log;
}

}  // namespace

void company_pass(const std::shared_ptr<FactoryEngine>& engine, const CompanyScope& scope, const boost::asio::any_io_executor& executor) {
  auto config = company_for_scope(*engine, scope, false);
  if (!config) return;
  (void)company_config_pass(engine, *config, executor);
}

std::size_t company_config_pass(const std::shared_ptr<FactoryEngine>& engine, const CompanyConfig& config,
                                const boost::asio::any_io_executor& executor) {
  // settle_company_turns dereferences the roster unchecked, so this test has to come before it.
  if (!config.roster) return 0;
  auto starts = settle_company_turns(*engine, config, Timestamp::now());
  if (!starts) {
    company_log().warn("company pass failed", {kv("company", config.company_id.to_string()), kv("error", starts.error().to_string())});
    return 0;
  }
  // Each start already carries an in-flight mark for its employee, so each one has to be handed to
  // a task. Moving the elements out leaves the vector's size as it was, which is why it can still
  // be returned as the count.
  for (TurnStart& turn : *starts) spawn_factory_task(*engine, executor, company_turn_task(engine, config, std::move(turn)));
  return starts->size();
}

void company_folder_step(const std::shared_ptr<FactoryEngine>& engine, const boost::asio::any_io_executor& executor) {
  auto projects = local_runner_projects(*engine);
  if (!projects) return;
  for (const FactoryProject& project : *projects)
    if (std::holds_alternative<FactoryProjectSource::Folder>(project.source.v))
      company_pass(engine, CompanyScope{CompanyScope::Project{project.id}}, executor);
}

}  // namespace wendro::factory
