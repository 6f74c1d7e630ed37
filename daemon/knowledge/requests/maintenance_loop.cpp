/*
 * Runs a reconcile pass and then a back-up attempt in an endless coroutine, with a process-wide
 * wake-up that cuts the sleep between rounds short. The pass comes first, so what it stores is in
 * place before the back-up starts.
 */
#include "daemon/knowledge/requests/maintenance_loop.hpp"

#include "daemon/core/spawn_logged.hpp"
#include "daemon/knowledge/backup/backup_run.hpp"
#include "daemon/knowledge/requests/reconcile.hpp"

namespace wendro::knowledge {

namespace asio = boost::asio;

async::SingleWake& knowledge_wake() {
  static async::SingleWake wake;
  return wake;
}

void notify_knowledge_changed() { knowledge_wake().notify(); }

asio::awaitable<void> knowledge_maintenance_loop(std::shared_ptr<const KnowledgeServices> services, Clock& clock) {
  for (;;) {
    co_await knowledge_reconcile_pass(*services);
    // A refusal or failure is recorded by the run itself; the loop goes on.
    (void)co_await run_knowledge_backup(*services, false);
    const Clock::SteadyTime deadline = clock.now_steady() + kMaintenancePeriod;
    // A wake before the deadline adds the short pause, while a timeout goes straight on: a change
    // 10 s into the wait starts the next pass at about 12 s.
    if (co_await knowledge_wake().wait_until(clock, deadline)) co_await clock.wait_for(kAfterChangeDelay);
  }
}

void spawn_knowledge_maintenance(const asio::any_io_executor& executor, std::shared_ptr<const KnowledgeServices> services,
                                 Clock& clock) {
  daemon::spawn_logged(executor, "knowledge maintenance", [services = std::move(services), &clock]() -> asio::awaitable<void> {
    co_await knowledge_maintenance_loop(services, clock);
  });
}

}  // namespace wendro::knowledge
