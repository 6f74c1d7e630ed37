// The relay of the watches' agent idle events, in a file of its own: each coroutine of the
// watches is seconds of an optimised compile.
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/terminal_watch/idle_detector.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::terminal_watch {
namespace asio = boost::asio;

void relay_agent_idle_events(const TerminalWatches& watches, asio::any_io_executor loop,
                             std::function<void(const server_message::AgentIdle&)> agent_idle) {
  auto rx = std::make_shared<AgentIdleEvents::Receiver>(watches.agent_idle_events().subscribe());
  asio::any_io_executor strand = asio::make_strand(loop);
  spawn_logged(strand, "terminal agent idle relay", [rx, strand, agent_idle = std::move(agent_idle)]() -> asio::awaitable<void> {
    // A send cancels the wait through the strand; the waker holds the timer weakly, so nothing
    // keeps this task alive once its loop is gone. Between a look and the wait the task does not
    // suspend, so a message sent in between is seen at the next look.
    auto timer = std::make_shared<wendro::Timer>(strand);
    std::weak_ptr<wendro::Timer> weak = timer;
    rx->set_waker([weak, strand] {
      asio::post(strand, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    });
    for (;;) {
      auto got = rx->try_recv();
      using Kind = AgentIdleEvents::Received::Kind;
      if (got.kind == Kind::closed) co_return;
      if (got.kind == Kind::message) agent_idle(*got.message);
      if (got.kind != Kind::empty) continue;
      timer->expires_at(wendro::Timer::time_point::max());
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    }
  });
}

}  // namespace wendro::daemon::terminal_watch
