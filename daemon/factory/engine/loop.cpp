#include "daemon/factory/engine/loop.hpp"

#include <algorithm>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/factory/company/org/org_pass.hpp"
#include "daemon/factory/company/turns/pass.hpp"
#include "daemon/factory/company/state.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/engine/board_order.hpp"
#include "daemon/factory/engine/peer_snapshots.hpp"
#include "daemon/factory/engine/snapshots.hpp"
#include "daemon/factory/engine/tasks.hpp"
#include "daemon/factory/engine/tick.hpp"
#include "daemon/factory/issue_sync/pass.hpp"
#include "daemon/factory/projects/rework.hpp"
#include "daemon/factory/runs/recovery.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "daemon/factory/stages/supervise.hpp"

namespace wendro::factory {

namespace asio = boost::asio;
using log::kv;

asio::awaitable<void> factory_loop(std::shared_ptr<FactoryEngine> engine, Clock& clock) {
  const auto executor = co_await asio::this_coro::executor;
  auto start_step = [engine, executor](const Uuid& run_id) {
    spawn_factory_task(*engine, executor, run_step_task(engine, run_id, supervise_item));
  };
  // Turns cut off by the restart are settled before the first tick.
  co_await recover_runs(*engine);
  // Agents whose end of turn was announced before their transcript showed it, with the passes
  // left to look again.
  std::map<Uuid, int> recheck;
  ReworkSchedule reworks;
  while (!engine->stopping()) {
    factory_tick(*engine, start_step);
    co_await forge_sync_step(engine);
    // Each hosted organisation's company, in a task of its own (its roster may be read from
    // GitHub), then the folder projects' teams.
    company_org_step(engine, executor);
    // The folder projects' teams, after the runs: a run's messages reach them in this tick.
    company_folder_step(engine, executor);
    check_reworks(engine, executor, clock, reworks);
    const auto wait = recheck.empty() ? kTickInterval : kTurnRecheckInterval;
    (void)co_await engine->wake().wait_until(clock, clock.now_steady() + wait);
    auto agents = engine->take_idle_agents();
    for (const auto& [agent, left] : recheck)
      if (std::find(agents.begin(), agents.end(), agent) == agents.end()) agents.push_back(agent);
    std::map<Uuid, int> again;
    for (const Uuid& agent : agents) {
      const std::optional<bool> employee = note_employee_turn_done(*engine, agent);
      if (employee ? *employee : finish_agent_turn(*engine, agent)) continue;
      const auto was = recheck.find(agent);
      const int left = was == recheck.end() ? kTurnRechecks : was->second - 1;
      if (left > 0) again.emplace(agent, left);
    }
    recheck = std::move(again);
  }
}

asio::awaitable<void> run_board_publisher(std::shared_ptr<FactoryEngine> engine, Clock& clock) {
  while (!engine->stopping()) {
    const bool changed = co_await engine->board_changed().wait_until(clock, clock.now_steady() + kTickInterval);
    if (!changed || engine->stopping()) continue;
    co_await clock.wait_for(kBoardPause);
    if (engine->stopping()) continue;
    if (auto board = numbered_board_message(*engine); board) engine->publish_board(std::move(*board));
    else factory_log().warn("could not build the factory board", {kv("error", board.error().to_string())});
    // The peers hear of this node's runs after the same changes, once per new snapshot.
    send_changed_snapshot(*engine);
  }
}

void start_factory(const std::shared_ptr<FactoryEngine>& engine, const asio::any_io_executor& executor, Clock& clock) {
  engine->bind_executor(executor);
  auto report = [](const char* what) {
    return [what](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        factory_log().error("a factory task ended", {kv("task", std::string(what)), kv("error", std::string(ex.what()))});
      }
    };
  };
  spawn_factory_task(*engine, executor, factory_loop(engine, clock), report("factory loop"));
  spawn_factory_task(*engine, executor, run_board_publisher(engine, clock), report("board publisher"));
}

}  // namespace wendro::factory
