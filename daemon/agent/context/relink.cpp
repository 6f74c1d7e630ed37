/*
 * Restarts an agent's session in a fixed order. relink_agent_context runs as one coroutine that
 * waits for each step before the next, with database work sent to the blocking pool. The first
 * failed result ends it, and earlier steps stay done: if clearing the session id fails, the
 * capture is already stopped.
 */
#include "daemon/agent/context/relink.hpp"

#include "daemon/agent/record.hpp"
#include "daemon/agent/runtime.hpp"
#include "daemon/agent/sessions.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/db/agents/updates.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

asio::awaitable<Result<db::AgentInfoRow>> relink_agent_context(std::shared_ptr<const AgentServices> services,
                                                               Uuid agent_id) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  // The capture goes first, so its own "process stopped" closing cannot race the note below.
  s.tables->abort_capture(agent_id);
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  if (agent->session_id) {
    // An id that does not parse or is not held here has nothing to kill, but its open turn is
    // still closed below.
    if (auto sid = Uuid::parse(*agent->session_id); sid && holds_session(s, *sid))
      co_await kill_agent_session(s, *sid, pool);
    auto closed = co_await run_blocking(pool, [&] { return close_open_turn(s, agent_id, agent->provider, kContextRelinkText); });
    if (!closed) co_return std::unexpected(std::move(closed.error()));
  }
  auto cleared = co_await run_blocking(pool, [&] { return db::set_agent_session(*s.db, agent->id, std::nullopt); });
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  if (!*cleared) co_return failf("agent {} disappeared while relinking context", agent->id);
  co_return co_await ensure_agent_runtime(services, agent_id);
}

}  // namespace wendro::daemon::agent
