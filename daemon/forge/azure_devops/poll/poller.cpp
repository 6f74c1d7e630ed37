// The Azure DevOps poller: each account polled on the blocking pool when it is due.
#include "daemon/forge/azure_devops/service_state.hpp"

#include <algorithm>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/forge/azure_devops/api/client.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The longest sleep between rounds, so the account list is read again at least this often while
// the poller is idle.
constexpr auto kPollerCap = 60s;

}  // namespace

// The poller.

void AzureDevopsService::wake() {
  // The flag is set before the cancel because a wake during a round finds no wait to cancel; the
  // loop then sees the flag and skips its sleep. The cancel is posted so that the timer is touched
  // on its strand only.
  wake_pending_ = true;
  if (strand_ && timer_) asio::post(*strand_, [timer = timer_] { timer->cancel(); });
}

void AzureDevopsService::spawn_azure_devops_poller(asio::any_io_executor executor) {
  // The strand and timer must exist before the coroutine starts, and its captured `self` keeps the
  // service alive while it runs.
  strand_.emplace(asio::make_strand(executor));
  timer_ = std::make_shared<Timer>(*strand_);
  daemon::spawn_logged(*strand_, "Azure DevOps poller", [self = shared_from_this()]() -> asio::awaitable<void> {
    co_await self->forge_poller();
  });
}

asio::awaitable<void> AzureDevopsService::forge_poller() {
  for (;;) {
    const auto list = azure_devops_accounts();
    {
      std::set<Uuid> ids;
      for (const auto& a : list) ids.insert(a.id);
      // Forgets accounts that are no longer configured, both their poll state and their published
      // snapshot.
      std::lock_guard hold(hosts_mutex_);
      std::erase_if(hosts_, [&](const auto& e) { return !ids.count(e.first); });
      published_.keep_only(ids);
    }
    std::set<Uuid> marked = poll_soon_.take();
    auto deadline = wendro::Clock::real().now_steady() + kPollerCap;
    for (const auto& account : list) {
      auto host = azure_devops_account_state(account.id);
      const bool soon = marked.count(account.id) > 0;
      // Captured by reference: GCC 12 may destroy a temporary with a destructor in a
      // co_await's full expression twice.
      const AdoClock::time_point next = co_await run_blocking(*deps_.blocking, [&]() -> AdoClock::time_point {
        // Held for the whole poll, on a blocking pool thread, so the strand itself never waits for
        // this lock.
        std::lock_guard hold(host->lock);
        auto& state = host->state;
        bool due = soon || wendro::Clock::real().now_steady() >= state.next_poll_at;
        if (!due && state.failures > 0) {
          // A rejected credential is not polled again before its time unless it changes.
          auto kept = check_credential_base_url(stored_azure_devops_credential(account.id), account);
          std::optional<AzureDevopsClientAuth> wanted;
          // A missing credential or a base address mismatch leaves `wanted` empty, which differs
          // from the sign-in in use and makes the account due.
          if (kept && *kept) wanted = azure_devops_client_auth(**kept);
          due = !same_client_auth(wanted, state.client_credential) || state.base_url != account.base_url;
        }
        if (due) azure_devops_poll(poll_context(account.id), account, state);
        return state.next_poll_at;
      });
      // With accounts due in 20 s and 90 s the sleep is 20 s; with only the second it is the 60 s
      // cap.
      deadline = std::min(deadline, next);
    }
    if (wake_pending_.exchange(false)) continue;
    timer_->expires_at(deadline);
    // as_tuple returns the cancellation as a value; otherwise a wake would throw out of the loop.
    co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
    wake_pending_ = false;
  }
}

}  // namespace wendro::forge
