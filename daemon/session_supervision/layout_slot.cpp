/*
 * Decides which background tasks a new session gets and starts them. `prepare_new_session_watch`
 * runs before the session exists and returns a callback; calling that with the created session
 * starts the address watcher, the slot supervisor or both. The completion receiver, opened in the
 * first step, passes through the callback to the supervisor, so exits between the two steps are
 * not lost.
 */
#include "daemon/session_supervision/layout_slot.hpp"

#include <boost/asio/strand.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/session_supervision/dev_server.hpp"
#include "daemon/session_supervision/slot_supervisor.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;

namespace {

asio::any_io_executor supervision_loop(const SupervisionServices& services) {
  return services.session_loop ? services.session_loop : asio::any_io_executor(asio::system_executor());
}

}  // namespace

void spawn_layout_slot_supervisor(std::shared_ptr<const SupervisionServices> services, const Uuid& session_id,
                                  const RestartPolicy& policy, SlotCreation creation, CompletionReceiver completions) {
  const auto* on_failure = std::get_if<RestartPolicy::OnFailure>(&policy.v);
  if (!on_failure) return;
  // Taken out before `creation` is moved into the supervisor below; it is empty when the request
  // names no slot.
  std::string slot = creation.request.layout_slot ? creation.request.layout_slot->to_string() : std::string();
  auto sup = std::make_shared<SlotSupervisor>(SlotSupervisor{
      .services = services,
      .current = session_id,
      .creation = std::move(creation),
      .slot = std::move(slot),
      .completions = std::move(completions),
      .budget = RestartBudget(on_failure->max_restarts, std::chrono::seconds(on_failure->window_secs))});
  auto ex = asio::make_strand(supervision_loop(*services));
  // The lambda holds `sup` by value, which keeps the supervisor's state alive for the whole task
  // although the coroutine takes it by reference.
  spawn_logged(ex, "layout slot supervisor",
               [sup]() -> asio::awaitable<void> { co_await supervise_layout_slot(*sup); });
}

std::function<void(const SessionInfo&)> prepare_new_session_watch(std::shared_ptr<const SupervisionServices> services,
                                                                  const std::optional<RestartPolicy>& policy,
                                                                  SlotCreation creation) {
  const bool supervised = policy && std::holds_alternative<RestartPolicy::OnFailure>(policy->v);
  // Read before `creation` is moved away further down.
  const bool dev_server = has_dev_server_tag(creation.tags);
  // The caller has to test the returned function, as calling an empty `std::function` throws.
  if (!services || (!supervised && !dev_server)) return {};
  // Stays null unless the session is supervised, so the callback can use it as the flag for
  // starting the supervisor; a non-null value also implies that `policy` is set.
  CompletionReceiver completions;
  if (supervised)
    completions = std::make_shared<Broadcast<session::SessionCompletion>::Receiver>(services->sessions->completions().subscribe());
  // `std::function` needs a copyable callable, and its captures are const inside the lambda. The
  // shared pointer makes copies cheap and still lets the creation be moved out.
  auto shared = std::make_shared<SlotCreation>(std::move(creation));
  // Meant to be called once: starting the supervisor moves the creation out, and a second call
  // would pass on what is left of it.
  return [services, policy, shared, completions, dev_server](const SessionInfo& info) {
    if (dev_server) spawn_dev_server_watcher(services, info.id);
    if (completions) spawn_layout_slot_supervisor(services, info.id, *policy, std::move(*shared), completions);
  };
}

}  // namespace wendro::daemon::session_supervision
