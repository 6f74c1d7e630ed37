// The GitLab poller: each listed account polled on the blocking pool when it is due (or
// marked to poll soon), the loop sleeping until the earliest next poll or a wake-up.
#include "daemon/forge/gitlab/service_state.hpp"

#include <algorithm>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::forge {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kPollerCap = 60s;

}  // namespace

void GitlabService::wake() {
  wake_pending_ = true;
  if (strand_ && timer_) asio::post(*strand_, [timer = timer_] { timer->cancel(); });
}

void GitlabService::spawn_gitlab_poller(asio::any_io_executor executor) {
  strand_.emplace(asio::make_strand(executor));
  timer_ = std::make_shared<Timer>(*strand_);
  daemon::spawn_logged(*strand_, "GitLab poller", [self = shared_from_this()]() -> asio::awaitable<void> {
    co_await self->forge_poller();
  });
}

asio::awaitable<void> GitlabService::forge_poller() {
  for (;;) {
    const auto list = gitlab_accounts();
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
    for (const auto& account : list) {
      auto host = account_poll_state(account.id);
      const bool soon = marked.count(account.id) > 0;
      // Captured by reference: GCC 12 may destroy a temporary with a destructor in a
      // co_await's full expression twice.
      const GitlabClock::time_point next = co_await run_blocking(*deps_.blocking, [&]() -> GitlabClock::time_point {
        std::lock_guard hold(host->lock);
        auto& state = host->state;
        bool due = soon || wendro::Clock::real().now_steady() >= state.next_poll_at;
        if (!due && state.rejections > 0) {
          // A rejected token is not polled again before its time unless the token changes.
          auto stored = stored_gitlab_token(account.id);
          std::optional<std::string> text;
          if (stored && !text::trim_unicode_space(stored->token).empty()) text = stored->token;
          due = text != state.client_token || account.base_url != state.client_base_url;
        }
        if (due) poll_gitlab_account(poll_context(account.id), account, state);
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
