// The GitHub poller: each account polled on the blocking pool when it is due (the context its
// poll publishes through, and the snapshots, refreshes and clients the requests use:
// daemon/forge/github/poll/context.cpp).
#include "daemon/forge/github/service_state.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/run_blocking.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollerCap = 60s;

}  // namespace

void GithubService::wake() {
  wake_pending_ = true;
  if (strand_ && timer_) asio::post(*strand_, [timer = timer_] { timer->cancel(); });
}

void GithubService::spawn_github_poller(asio::any_io_executor executor) {
  strand_.emplace(asio::make_strand(executor));
  timer_ = std::make_shared<Timer>(*strand_);
  daemon::spawn_logged(*strand_, "GitHub poller", [self = shared_from_this()]() -> asio::awaitable<void> {
    co_await self->forge_poller();
  });
}

asio::awaitable<void> GithubService::forge_poller() {
  for (;;) {
    const auto list = forge_accounts();
    {
      // Drop the state of accounts no longer listed.
      std::set<Uuid> ids;
      for (const auto& a : list) ids.insert(a.id);
      std::lock_guard hold(hosts_mutex_);
      std::erase_if(hosts_, [&](const auto& e) { return !ids.count(e.first); });
      published_.keep_only(ids);
    }
    std::set<Uuid> marked = poll_soon_.take();
    auto deadline = wendro::Clock::real().now_steady() + kPollerCap;
    const auto local = nodes_.local_node_id();
    for (const auto& account : list) {
      // In a cluster, another node may serve the account now: its state here is dropped.
      if (local && preferred_host(account) != *local) {
        {
          std::lock_guard hold(hosts_mutex_);
          hosts_.erase(account.id);
        }
        {
          std::lock_guard hold(clients_mutex_);
          clients_.erase(account.id);
        }
        published_.erase(account.id);
        continue;
      }
      auto host = host_state(account.id);
      const bool soon = marked.count(account.id) > 0;
      // The due test and the poll run off the loop: a poll waits on the network, and the state
      // is read under its lock only. Captured by reference: GCC 12 may destroy a temporary
      // with a destructor in a co_await's full expression twice.
      const PollClock::time_point next =
          co_await run_blocking(*deps_.blocking, [&]() -> PollClock::time_point {
            std::lock_guard hold(host->lock);
            auto& state = host->state;
            bool due = soon || wendro::Clock::real().now_steady() >= state.next_poll_at;
            if (!due && state.token_failures > 0) {
              auto credential = stored_credential(account.id);
              std::optional<std::string> key;
              if (credential) key = github_credential_key(*credential);
              due = key != state.credential_key;
            }
            if (due) github_poll(poll_context(account.id), account, state);
            return state.next_poll_at;
          });
      deadline = std::min(deadline, next);
    }
    if (wake_pending_.exchange(false)) continue;
    timer_->expires_at(deadline);
    co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
    wake_pending_ = false;
  }
}

}  // namespace wendro::forge
