#include "daemon/session/terminal/recorders.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/core/timed_receive.hpp"
#include "daemon/session/terminal/events.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& daemon_log() {
  static const Log log("wendro_daemon");
  return log;
}

// Sets the field through `change` (false: it already held the value) and publishes the record.
template <class Change>
bool record(SessionManager& sessions, const Uuid& id, std::string_view failure, Change change) {
  auto s = sessions.get_session(id);
  if (!s) {
    daemon_log().debug(failure, {kv("session_id", id.to_string()), kv("error", s.error().to_string())});
    return false;
  }
  auto info = (*s)->with_state([&](SessionState& st) -> std::optional<SessionInfo> {
    if (!change(st.info)) return std::nullopt;
    return st.info;
  });
  if (!info) return false;
  sessions.updates().send(*info);
  sessions.announce_session_updated(**s);
  return true;
}

template <class Event>
asio::awaitable<void> record_all(const std::shared_ptr<typename Broadcast<Event>::Receiver>& events,
                                 SessionManager& sessions, bool (*apply)(SessionManager&, const Event&)) {
  // An idle recorder sleeps until the next send: it runs on a strand, which the waker needs.
  const auto strand = co_await asio::this_coro::executor;
  TimedReceiver<Event> receiver(events, strand);
  for (;;) {
    auto got = co_await receiver.next();
    using Kind = typename Broadcast<Event>::Received::Kind;
    if (got.kind == Kind::closed) co_return;
    if (got.kind == Kind::lagged) continue;  // lost events stay lost; a later one catches up
    apply(sessions, *got.message);
  }
}

}  // namespace

bool record_terminal_title(SessionManager& sessions, const TerminalTitleEvent& event) {
  return record(sessions, event.session_id, "failed to record terminal title", [&](SessionInfo& info) {
    if (info.terminal_title == event.title) return false;
    info.terminal_title = event.title;
    return true;
  });
}

bool record_agent_working(SessionManager& sessions, const AgentWorkingEvent& event) {
  return record(sessions, event.session_id, "failed to record agent working state", [&](SessionInfo& info) {
    if (info.agent_working == event.working) return false;
    info.agent_working = event.working;
    return true;
  });
}

asio::awaitable<void> record_terminal_titles(const std::shared_ptr<Broadcast<TerminalTitleEvent>::Receiver>& events,
                                             SessionManager& sessions) {
  co_await record_all<TerminalTitleEvent>(events, sessions, &record_terminal_title);
}

asio::awaitable<void> record_agent_working_states(const std::shared_ptr<Broadcast<AgentWorkingEvent>::Receiver>& events,
                                                  SessionManager& sessions) {
  co_await record_all<AgentWorkingEvent>(events, sessions, &record_agent_working);
}

void start_terminal_recorders(asio::any_io_executor ex, std::shared_ptr<SessionManager> sessions) {
  auto titles = std::make_shared<Broadcast<TerminalTitleEvent>::Receiver>(sessions->terminal_events().title.subscribe());
  auto working = std::make_shared<Broadcast<AgentWorkingEvent>::Receiver>(sessions->terminal_events().working.subscribe());
  spawn_logged(asio::make_strand(ex), "terminal title recorder",
               [sessions, titles]() -> asio::awaitable<void> { co_await record_terminal_titles(titles, *sessions); });
  spawn_logged(asio::make_strand(ex), "agent working recorder", [sessions, working]() -> asio::awaitable<void> {
    co_await record_agent_working_states(working, *sessions);
  });
}

}  // namespace wendro::daemon::session
