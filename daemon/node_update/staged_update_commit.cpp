// Keeping a staged update for its commit: the commit restarts into it after a moment, an
// uncommitted one is discarded once its lifetime ends.
#include "daemon/node_update/self_update.hpp"
#include "daemon/node_update/self_update_staging.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::node_update {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_daemon::node_update::self_update");

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  wendro::Timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> discard_later(std::shared_ptr<const NodeUpdateServices> s, std::uint64_t seq) {
  co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kStagedUpdateLifetime));
  discard_uncommitted_update(*s, seq);
}

}  // namespace

// The restart waits a moment so that the acknowledgement leaves first.
asio::awaitable<void> restart_into_staged_update(std::shared_ptr<const NodeUpdateServices> s, StagedUpdate staged) {
  co_await sleep_for(s->restart_delay);
  restart_into_staged_daemon(*s, std::move(staged));
}

void restart_into_staged_daemon(const NodeUpdateServices& s, StagedUpdate staged) {
  kLog.info("remote self-update: restarting into the staged daemon",
            {log::kv("staged", staged.staged_path), log::kv("version", staged.version)});
  if (s.restart_into) s.restart_into(SwapOrder{std::move(staged)});
}

std::uint64_t record_staged_update(std::shared_ptr<const NodeUpdateServices> s, StagedUpdate staged) {
  std::uint64_t seq = s->state->record(std::move(staged));
  spawn_logged(s->tasks, "staged update discard", discard_later(s, seq));
  return seq;
}

Result<void> commit_staged_update(std::shared_ptr<const NodeUpdateServices> s) {
  auto staged = s->state->take();
  if (!staged) return fail("no staged update is waiting to be committed on this node");
  spawn_logged(s->tasks, "commit staged update", restart_into_staged_update(s, std::move(*staged)));
  return {};
}

bool discard_uncommitted_update(const NodeUpdateServices& s, std::uint64_t seq) {
  auto staged = s.state->take_if(seq);
  if (!staged) return false;
  kLog.warn("staged update was never committed by its cluster update; discarding it",
            {log::kv("staged", staged->staged_path), log::kv("ttl_secs", static_cast<std::uint64_t>(kStagedUpdateLifetime.count()))});
  if (::unlink(staged->staged_path.c_str()) != 0 && errno != ENOENT)
    kLog.warn("could not remove the discarded staged daemon",
              {log::kv("path", staged->staged_path), log::kv("error", std::strerror(errno))});
  s.state->end();
  return true;
}

}  // namespace wendro::daemon::node_update
