// The watcher task of one agent's shared workspace folder: batches of changes, each listed
// again once the folder has been quiet for a moment.

#include "daemon/agent/workspace/sync/watch_loop.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/workspace/sync/watch.hpp"
#include "util/clock.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

asio::awaitable<void> run_agent_workspace_watcher(std::shared_ptr<const AgentServices> services, Uuid agent_id,
                                                  std::shared_ptr<platform::DirWatcher> watcher, std::shared_ptr<Timer> stop,
                                                  std::shared_ptr<std::atomic<bool>> stopping) {
  using namespace asio::experimental::awaitable_operators;
  auto stopped = [&]() -> asio::awaitable<void> {
    boost::system::error_code ec;
    co_await stop->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  // A stop that comes while no wait is pending is seen through the flag. Each race runs on a
  // strand of its own: the loop's threads would otherwise complete a change and the timer at
  // once, and the race's cancellation would reach a wait that had already gone.
  while (!*stopping) {
    auto next_arg = watcher->next() || stopped();
    auto first = co_await on_own_strand(std::move(next_arg));
    if (first.index() == 1) co_return;
    auto& events = std::get<0>(first);
    if (!events) {
      workspace_watch_log().warn("agent workspace watcher ended", {kv("agent_id", agent_id.to_string()), kv("error", events.error().to_string())});
      co_return;
    }
    // The rest of the batch: until nothing more comes for a moment.
    for (;;) {
      auto next_arg2 = watcher->next() || services->clock->wait_for(kWorkspaceWatchQuiet) || stopped();
      auto more = co_await on_own_strand(std::move(next_arg2));
      if (more.index() == 2 || *stopping) co_return;
      if (more.index() == 1) break;
      if (!std::get<0>(more)) co_return;
    }
    co_await reconcile_once(*services, agent_id, "failed to reconcile shared agent workspace");
  }
}

}  // namespace wendro::daemon::agent
