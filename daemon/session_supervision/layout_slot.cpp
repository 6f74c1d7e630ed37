#include "daemon/session_supervision/layout_slot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session_supervision/dev_server.hpp"
#include "daemon/session_supervision/restart_budget.hpp"
#include "daemon/session_supervision/timed_receive.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l("wendro_daemon::session::layout_slot");
  return l;
}

struct SlotSupervisor {
  std::shared_ptr<const SupervisionServices> services;
  Uuid current;
  SlotCreation creation;
  std::string slot;  // the layout slot id, for the log
  CompletionReceiver completions;
  RestartBudget budget;
};

std::string exit_text(const std::optional<std::int32_t>& code) { return code ? std::to_string(*code) : "none"; }

asio::awaitable<void> supervise_layout_slot(SlotSupervisor& sup) {
  auto& sessions = *sup.services->sessions;
  const auto strand = co_await asio::this_coro::executor;
  TimedReceiver<session::SessionCompletion> completions(sup.completions, strand);
  using Kind = Broadcast<session::SessionCompletion>::Received::Kind;
  for (;;) {
    auto got = co_await completions.next(kSlotCheckEvery);
    const std::string id = sup.current.to_string();
    if (!got) {
      if (sessions.get_session(sup.current)) continue;
      co_return;
    }
    if (got->kind == Kind::closed) co_return;
    if (got->kind == Kind::lagged) {
      if (sessions.session_is_live(sup.current)) continue;
      log().warn("layout slot supervisor lost its session's exit; not restarting",
                 {kv("session_id", id), kv("layout_slot", sup.slot), kv("missed", got->skipped)});
      co_return;
    }
    if (got->kind != Kind::message || got->message->session_id != sup.current) continue;
    const auto exit_code = got->message->exit_code;
    if (!sessions.get_session(sup.current)) {
      log().info("layout slot closed, supervision ends", {kv("session_id", id), kv("layout_slot", sup.slot)});
      co_return;
    }
    if (exit_code == 0) {
      log().info("layout slot exited cleanly, not restarting", {kv("session_id", id), kv("layout_slot", sup.slot)});
      co_return;
    }
    if (!sup.budget.allow_restart(Clock::real().now_steady())) {
      log().warn("layout slot keeps failing, restart limit reached",
                 {kv("session_id", id), kv("layout_slot", sup.slot), kv("exit_code", exit_text(exit_code))});
      co_return;
    }
    Timer pause(co_await asio::this_coro::executor, kSlotRestartPause);
    co_await pause.async_wait(asio::use_awaitable);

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
    if (dev_server) spawn_dev_server_watcher(sup.services, next);
    SessionInfo info = std::move(*tagged);
    info.node_id = sup.services->node_id;
    if (sup.services->announce) sup.services->announce(info);
    log().info("layout slot failed, restarted", {kv("old_session_id", id), kv("session_id", next.to_string()),
                                                 kv("layout_slot", sup.slot), kv("exit_code", exit_text(exit_code))});
    sup.current = next;
  }
}

asio::any_io_executor supervision_loop(const SupervisionServices& services) {
  return services.session_loop ? services.session_loop : asio::any_io_executor(asio::system_executor());
}

}  // namespace

void spawn_layout_slot_supervisor(std::shared_ptr<const SupervisionServices> services, const Uuid& session_id,
                                  const RestartPolicy& policy, SlotCreation creation, CompletionReceiver completions) {
  const auto* on_failure = std::get_if<RestartPolicy::OnFailure>(&policy.v);
  if (!on_failure) return;
  std::string slot = creation.request.layout_slot ? creation.request.layout_slot->to_string() : std::string();
  auto sup = std::make_shared<SlotSupervisor>(SlotSupervisor{
      .services = services,
      .current = session_id,
      .creation = std::move(creation),
      .slot = std::move(slot),
      .completions = std::move(completions),
      .budget = RestartBudget(on_failure->max_restarts, std::chrono::seconds(on_failure->window_secs))});
  auto ex = asio::make_strand(supervision_loop(*services));
  spawn_logged(ex, "layout slot supervisor",
               [sup]() -> asio::awaitable<void> { co_await supervise_layout_slot(*sup); });
}

std::function<void(const SessionInfo&)> prepare_new_session_watch(std::shared_ptr<const SupervisionServices> services,
                                                                  const std::optional<RestartPolicy>& policy,
                                                                  SlotCreation creation) {
  const bool supervised = policy && std::holds_alternative<RestartPolicy::OnFailure>(policy->v);
  const bool dev_server = has_dev_server_tag(creation.tags);
  if (!services || (!supervised && !dev_server)) return {};
  CompletionReceiver completions;
  if (supervised)
    completions = std::make_shared<Broadcast<session::SessionCompletion>::Receiver>(services->sessions->completions().subscribe());
  auto shared = std::make_shared<SlotCreation>(std::move(creation));
  return [services, policy, shared, completions, dev_server](const SessionInfo& info) {
    if (dev_server) spawn_dev_server_watcher(services, info.id);
    if (completions) spawn_layout_slot_supervisor(services, info.id, *policy, std::move(*shared), completions);
  };
}

}  // namespace wendro::daemon::session_supervision
