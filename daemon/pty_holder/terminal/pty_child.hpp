#pragma once
// Starting a terminal session's program in a new pseudo-terminal, with the environment every
// terminal child gets: the session's variables under both prefixes (WENDRO_ and ZAPH_ always
// equal), TERM and the agent's terminal switches unless the session set them, and neither
// CLAUDECODE nor the daemon's log filter inherited. Used by the holder for its child.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/error.hpp"
#include "util/platform/pty.hpp"

namespace wendro::daemon::pty_holder {

struct PtyChildSpec {
  std::string program;
  std::vector<std::string> args;
  std::string working_dir;
  std::map<std::string, std::string> env;  // the session's own variables
  // When given, the child starts from exactly these pairs (a later one wins) instead of the
  // daemon's environment.
  std::optional<std::vector<std::pair<std::string, std::string>>> base_env;
  std::uint16_t cols = 80, rows = 24;
};

// `env` with every WENDRO_x mirrored to ZAPH_x and back; where both were given, WENDRO_ wins.
std::map<std::string, std::string> mirrored_session_env(const std::map<std::string, std::string>& env);

// The child's environment as the rules above make it.
platform::Environment terminal_environment(const PtyChildSpec& spec);

// The name a child's processes are contained under: WORKLOAD_ID, SESSION_ID or REAP_ID of the
// session (WENDRO_ before ZAPH_), else "pty-<daemon pid>-<n>" with a counter from 1.
std::string workload_id(const std::map<std::string, std::string>& env);

// "program" or "program arg1 arg2" (no quoting): how launches appear in logs.
std::string command_text(const std::string& program, const std::vector<std::string>& args);

// Starts the child and contains it (a low CPU weight, a workload group); its tree is left to
// `keep_containing_workload`.
Result<platform::PtyChild> spawn_pty_child(const PtyChildSpec& spec);

// A workload keeps starting processes after its first moments: this task contains the child's
// tree again every kContainEvery, kContainPasses times (each pass on `blocking`), and ends
// early once the tree is gone. Started on the loop beside the child's input and output.
inline constexpr int kContainPasses = 50;
inline constexpr auto kContainEvery = std::chrono::milliseconds(100);
boost::asio::awaitable<void> keep_containing_workload(pid_t pid, boost::asio::thread_pool& blocking);
// The same passes run on the calling loop itself: a holder's, which has no other thread. A pass
// reads only the tree's own processes, so it holds the loop for microseconds.
boost::asio::awaitable<void> keep_containing_workload_here(pid_t pid);

}  // namespace wendro::daemon::pty_holder
