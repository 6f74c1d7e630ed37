#pragma once
// Terminals that stopped answering input. The terminal input path records input that reached a
// terminal after its last output (the `pending_inputs` side table). While there is any, one
// watcher looks at every entry once a second; while there is none it sleeps until the next one.
// Output since the first unanswered input clears an entry, so does the end of the terminal's
// process, and at least two inputs left unanswered for 30 seconds while the process lives mark
// the session stalled (its `stall`, with the process tree at detection), once per entry, with a
// warning in the log. Each pass also drops the spawn specs of sessions that are gone (the reaper
// drops those of the sessions it removes).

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
#include "util/clock.hpp"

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
// The watcher: asleep while no input waits, woken by the first waiting input, then a pass every
// `kStallPeriod` until none is left. It holds the manager weakly and ends with it.
boost::asio::awaitable<void> watch_stalls(std::weak_ptr<SessionManager> sessions, boost::asio::thread_pool& blocking,
                                          Clock& clock);
// Starts the watcher on `ex` (one thread or a strand).
void start_stall_watcher(boost::asio::any_io_executor ex, const std::shared_ptr<SessionManager>& sessions,
                         boost::asio::thread_pool& blocking, Clock& clock = Clock::real());

}  // namespace wendro::daemon::session_supervision
