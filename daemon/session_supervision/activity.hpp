#pragma once
// What runs inside a session, from the process list: the commands under its root process (the
// terminal's child, else an adopted process), the answer to `get_session_activity`, whether an
// agent program was started in a terminal (for the idle notifier), and the presence scan that
// keeps every terminal session's `agent_running` in step, every 10 seconds and whenever a
// terminal title changes, announcing each change.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/session_manager.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/process.hpp"

namespace wendro::daemon::session_supervision {

inline constexpr auto kPresencePeriod = std::chrono::seconds(10);

// The root process of a session, none without one.
std::optional<std::uint32_t> session_root_process(const session::Session& session);

// Error: "process scan task failed" when the scan itself broke down.
boost::asio::awaitable<Result<std::vector<SessionProcess>>> session_processes(session::Session& session,
                                                                              boost::asio::thread_pool& blocking);
// Error: the lookup's ("session <id> not found").
boost::asio::awaitable<Result<std::vector<SessionProcess>>> session_activity(SessionManager& sessions, const Uuid& id,
                                                                             boost::asio::thread_pool& blocking);
// One `session_activity`, or one `session_activity_error` with the failure and its causes. This
// node holds every session it serves: nothing is forwarded.
boost::asio::awaitable<std::vector<ServerMessage>> get_session_activity(SessionManager& sessions,
                                                                        boost::asio::thread_pool& blocking,
                                                                        client_message::GetSessionActivity request);
// Whether an agent program runs in the terminal now, by a fresh process scan (the session's
// `agent_running` lags by up to a presence period). Errors: the lookup's; "terminal <id> has
// exited"; "session <id> is not a terminal"; "process scan task failed". False when the
// terminal's child is not known.
boost::asio::awaitable<Result<bool>> terminal_agent_running(SessionManager& sessions, const Uuid& id,
                                                            boost::asio::thread_pool& blocking);
// False when the session is gone or the scan fails.
boost::asio::awaitable<bool> agent_shell_running(std::weak_ptr<session::Session> session, boost::asio::thread_pool& blocking);

// One presence pass over every terminal session with a known child; one process snapshot at
// most, none when no session has a child.
boost::asio::awaitable<void> agent_presence_pass(SessionManager& sessions, boost::asio::thread_pool& blocking);
// Subscribes to the title channel now and starts the scan; it ends with the manager or the
// title channel.
void start_presence_scan(boost::asio::any_io_executor ex, const std::shared_ptr<SessionManager>& sessions,
                         boost::asio::thread_pool& blocking);

}  // namespace wendro::daemon::session_supervision
