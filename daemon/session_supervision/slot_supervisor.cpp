// The layout slot supervisor's loop: waits for its session's end and starts the next one.
#include "daemon/session_supervision/slot_supervisor.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/session_supervision/dev_server.hpp"
#include "daemon/core/timed_receive.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::layout_slot");
  return l;
}

std::string exit_text(const std::optional<std::int32_t>& code) { return code ? std::to_string(*code) : "none"; }

}  // namespace

// Each round waits for one result and decides whether supervision goes on. After a failed exit it
// replaces `sup.current`, so that the next round follows the new session.
asio::awaitable<void> supervise_layout_slot(SlotSupervisor& sup) {
  auto& sessions = *sup.services->sessions;
  const auto strand = co_await asio::this_coro::executor;
  TimedReceiver<session::SessionCompletion> completions(sup.completions, strand);
  using Kind = Broadcast<session::SessionCompletion>::Received::Kind;
  for (;;) {
    auto got = co_await completions.next(kSlotCheckEvery);
    const std::string id = sup.current.to_string();
    // No message came within the check period. Looking the session up here ends the supervision of
    // one that was removed without its completion being received.
    if (!got) {
      if (sessions.get_session(sup.current)) continue;
      co_return;
    }
    if (got->kind == Kind::closed) co_return;
    // Messages were missed, and the session's exit may be among them. If the session is still
    // live, nothing that matters was lost. Otherwise its exit code is unknown, and a clean exit
    // cannot be told from a failure.
    if (got->kind == Kind::lagged) {
      if (sessions.session_is_live(sup.current)) continue;
      log().warn("layout slot supervisor lost its session's exit; not restarting",
                 {kv("session_id", id), kv("layout_slot", sup.slot), kv("missed", got->skipped)});
      co_return;
    }
    // The receiver also delivers the completions of other sessions, which are passed over.
    if (got->kind != Kind::message || got->message->session_id != sup.current) continue;
    const auto exit_code = got->message->exit_code;
    // Tested before the exit code, so a session already removed from the manager is not restarted
    // even when it ended with a failure code.
    if (!sessions.get_session(sup.current)) {
      log().info("layout slot closed, supervision ends", {kv("session_id", id), kv("layout_slot", sup.slot)});
      co_return;
    }
    // An absent exit code does not compare equal to 0, so it counts as a failure and may lead to a
    // restart.
    if (exit_code == 0) {
      log().info("layout slot exited cleanly, not restarting", {kv("session_id", id), kv("layout_slot", sup.slot)});
      co_return;
    }
    // Asked only after the other reasons to stop, because a granted call uses up one restart of
    // the budget.
    if (!sup.budget.allow_restart(Clock::real().now_steady())) {
      log().warn("layout slot keeps failing, restart limit reached",
                 {kv("session_id", id), kv("layout_slot", sup.slot), kv("exit_code", exit_text(exit_code))});
      co_return;
    }
    Timer pause(co_await asio::this_coro::executor, kSlotRestartPause);
    co_await pause.async_wait(asio::use_awaitable);

    // A copy, since the creation data is needed again for the next restart and this request is
    // moved away.
    session::CreateSessionRequest request = sup.creation.request;
    auto creating = session::create_plain_session(sessions, std::move(request), *sup.services->blocking);
    auto created = co_await std::move(creating);
    if (!created) {
      log().warn("layout slot restart failed",
                 {kv("session_id", id), kv("layout_slot", sup.slot), kv("error", created.error().to_string())});
      co_return;
    }
    const Uuid next = created->id;
    const bool dev_server = has_dev_server_tag(sup.creation.tags);
    auto tagged = sessions.apply_session_tags(next, sup.creation.tags);
    if (!tagged) {
      log().warn("layout slot restart failed",
                 {kv("session_id", id), kv("layout_slot", sup.slot), kv("error", tagged.error().to_string())});
      co_return;
    }
    // Started only once the tags are on the new session, and for its id, not the old one.
    if (dev_server) spawn_dev_server_watcher(sup.services, next);
    SessionInfo info = std::move(*tagged);
    info.node_id = sup.services->node_id;
    if (sup.services->announce) sup.services->announce(info);
    log().info("layout slot failed, restarted", {kv("old_session_id", id), kv("session_id", next.to_string()),
                                                 kv("layout_slot", sup.slot), kv("exit_code", exit_text(exit_code))});
    // Set last: from the next round on, completions are matched against the new session.
    sup.current = next;
  }
}

}  // namespace wendro::daemon::session_supervision
