// What the start begins only once the held sessions are back: the agents' continuations and
// waiting messages, the task scheduler and its watcher, the task failover, the team revival and
// the scheduled sends and the factory; then, once those have started, the release of the
// start's code pages.

#include "daemon/startup/phases/steps.hpp"

#include "daemon/agent/messaging/messages.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/startup/agents/engine.hpp"
#include "daemon/startup/wiring/services/factory.hpp"
#include "daemon/startup/wiring/services/factory_share.hpp"
#include "daemon/startup/wiring/node_update.hpp"
#include "daemon/startup/wiring/scheduler.hpp"
#include "daemon/startup/wiring/session_team.hpp"
#include "daemon/startup/agents/task_launcher.hpp"
#include "util/clock.hpp"
#include "util/platform/mapped_code.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

// How long the tasks begun after the restore are given for their first passes before the code
// the start ran is let go.
constexpr std::chrono::seconds kStartSettle{2};

}  // namespace

void spawn_start_after_restore(const asio::any_io_executor& main_loop, asio::thread_pool& pool, Startup& s) {
  // What starts agents, tasks or sessions, or delivers to them, begins once the held sessions
  // are back (the daemon answers "/health" before): none of it may find a session missing that
  // is about to return, or start one beside the clean-up of the previous run. A stop that comes
  // first starts none of it.
  auto this_node = s.settings().cluster ? s.settings().cluster->node_id : std::nullopt;
  spawn_logged(main_loop, "start after the restore",
               [state = s.state, gate = s.restore, draining = s.draining, had = std::move(s.agents_with_session),
                conversations = std::move(s.conversation_ids), this_node, &pool,
                main_loop]() mutable -> asio::awaitable<void> {
                 co_await gate->wait();
                 if (draining && draining->load()) co_return;
                 if (state->agents) {
                   spawn_logged(main_loop, "agent restart continuations",
                                [agents = state->agents, had = std::move(had), this_node]() -> asio::awaitable<void> {
                                  co_await continue_agent_turns(agents, had, this_node);
                                });
                   spawn_logged(state->agents->loop, "waiting agent messages", [agents = state->agents]() -> asio::awaitable<void> {
                     co_await agent::waiting_agent_message_loop(agents);
                   });
                 }
                 if (state->scheduler)
                   spawn_logged(main_loop, "task scheduler start", [scheduler = state->scheduler, &pool]() -> asio::awaitable<void> {
                     co_await start_scheduler(scheduler, pool);
                   });
                 if (state->scheduler) start_agent_task_watcher(main_loop, state);
                 start_task_failover(state);
                 if (state->session_teams) {
                   spawn_logged(main_loop, "team member revival",
                                [teams = state->session_teams, ghosts = gate->run().ghosts,
                                 conversations = std::move(conversations)]() -> asio::awaitable<void> {
                                  co_await revive_team_members(teams, ghosts, conversations);
                                });
                 }
                 start_scheduled_send_loop(main_loop, state->scheduled_sends);
                 // The factory's store work runs off the main loop.
                 start_factory_engine(state, pool.get_executor());
                 start_factory_shares(state, pool.get_executor());
                 // The start's code (the wiring, the migrations, the restore) is not run again:
                 // its pages are dropped from the daemon's mappings rather than kept until the
                 // first periodic trim.
                 spawn_logged(main_loop, "start code release", [&pool]() -> asio::awaitable<void> {
                   co_await Clock::real().wait_for(kStartSettle);
                   co_await run_blocking(pool, [] { return platform::release_read_only_pages(); });
                 });
               });
}

}  // namespace wendro::daemon
