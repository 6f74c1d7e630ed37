#pragma once
// Supervision of a layout slot's session under the slot's restart policy. With "on_failure" a
// task follows the session: when its process ends with a failure (any exit but 0, or none) it
// starts a fresh session from the same creation request, at most `max_restarts` times within
// `window_secs`, one second after the failure, and follows that one. A clean exit, the session
// being closed, a used-up allowance or a failed start ends the supervision. The old session is
// left to the event loop and the reaper.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session_supervision/supervision_services.hpp"
#include "protocol/session/restart_policy.hpp"

namespace wendro::daemon::session_supervision {

inline constexpr auto kSlotCheckEvery = std::chrono::seconds(30);
inline constexpr auto kSlotRestartPause = std::chrono::seconds(1);

// What a slot's sessions are started from.
struct SlotCreation {
  session::CreateSessionRequest request;
  std::vector<std::string> tags;
};

using CompletionReceiver = std::shared_ptr<Broadcast<session::SessionCompletion>::Receiver>;

// With "on_failure" starts the supervisor of the session; with "never" drops what it was given.
void spawn_layout_slot_supervisor(std::shared_ptr<const SupervisionServices> services, const Uuid& session_id,
                                  const RestartPolicy& policy, SlotCreation creation, CompletionReceiver completions);

// For a new-session request: subscribes to the completions now, before the session exists, so
// that no exit is missed, and gives what to call once the session was created (it starts the
// slot's supervisor and, for a "dev-server" session, its address watcher). Empty when there is
// nothing to start.
std::function<void(const SessionInfo&)> prepare_new_session_watch(std::shared_ptr<const SupervisionServices> services,
                                                                  const std::optional<RestartPolicy>& policy,
                                                                  SlotCreation creation);

}  // namespace wendro::daemon::session_supervision
