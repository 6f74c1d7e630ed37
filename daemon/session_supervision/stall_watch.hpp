#pragma once
// Terminals that stopped answering input. The terminal input path records input that reached a
// terminal after its last output (the `pending_inputs` side table); once a second one watcher
// looks at every entry: output since the first unanswered input clears it, so does the end of
// the terminal's process, and at least two inputs left unanswered for 30 seconds while the
// process lives mark the session stalled (its `stall`, with the process tree at detection),
// once per entry, with a warning in the log. Each pass also drops the spawn specs of sessions
// that are gone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/session/session_manager.hpp"
#include "daemon/session/terminal/stall.hpp"
#include "protocol/session/stall.hpp"

namespace wendro::daemon::session_supervision {

inline constexpr auto kStallPeriod = std::chrono::seconds(1);
inline constexpr auto kStallAfter = std::chrono::seconds(30);
inline constexpr std::uint32_t kStallInputs = 2;

enum class StallVerdict : std::uint8_t { Answered, Ended, Waiting, Stalled };
std::string_view verdict_name(StallVerdict verdict);

StallVerdict classify_stall(const std::optional<session::MonoTime>& last_output_at, session::MonoTime first_input_at,
                            std::uint32_t unanswered, bool alive, session::MonoTime now);

// "none found", or "pid:name<parent[state,cpums]" items separated by spaces ("-" for unknowns).
std::string stall_process_summary(const std::vector<StalledProcess>& processes);

// Keeps only the spawn specs of sessions still in the map.
void prune_spawn_specs(SessionManager& sessions);

// One pass of the watcher at `now`.
boost::asio::awaitable<void> stall_watch_pass(SessionManager& sessions, boost::asio::thread_pool& blocking,
                                              session::MonoTime now);
// Starts the watcher, holding the manager weakly between passes; it ends with the manager.
void start_stall_watcher(boost::asio::any_io_executor ex, const std::shared_ptr<SessionManager>& sessions,
                         boost::asio::thread_pool& blocking);

}  // namespace wendro::daemon::session_supervision
