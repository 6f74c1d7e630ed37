#pragma once
// Continuing an agent's turn that failed on an overloaded provider or a dropped network: after
// 30 or 2 seconds the daemon types "continue" and, 200 ms later, Enter into the session's
// terminal. At most three continues per session within ten minutes; whatever the user types
// before the delay ends cancels the pending one (`SessionManager::note_user_input`). Other
// failure kinds are left to the user.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/session/session_manager.hpp"
#include "daemon/session/agent_program/agent_failure.hpp"

namespace wendro::daemon::session_supervision {

inline constexpr auto kOverloadedDelay = std::chrono::seconds(30);
inline constexpr auto kNetworkDelay = std::chrono::seconds(2);
inline constexpr auto kContinueWindow = std::chrono::seconds(600);
inline constexpr std::size_t kContinuesPerWindow = 3;
inline constexpr auto kEnterAfter = std::chrono::milliseconds(200);

// The delay of a kind that is retried, none for the others.
std::optional<std::chrono::milliseconds> auto_continue_delay(session::AgentFailureKind kind);

// The decision under the `user_input` table at `now`: prunes old attempts, refuses a spent
// budget (none), else records the attempt and returns the new pending generation.
std::optional<std::uint64_t> claim_auto_continue(SessionManager& sessions, const Uuid& id,
                                                 std::chrono::steady_clock::time_point now);

// Classifies the failure (the message when present, else the error) and, for a retried kind
// within budget, starts one delayed continue on `ex`.
void schedule_auto_continue(boost::asio::any_io_executor ex, const std::shared_ptr<SessionManager>& sessions,
                            const Uuid& id, const std::string& error, const std::optional<std::string>& message);

// Queues the bytes for the session's terminal without waiting. Errors: "session <id> not
// found", "session <id> has no PTY", the queue's.
Result<void> write_auto_continue_input(SessionManager& sessions, const Uuid& id, std::string bytes);

}  // namespace wendro::daemon::session_supervision
