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

// Starts the child, contained (a normal priority, the workload group where there is one)
// from before its program runs.
Result<platform::PtyChild> spawn_pty_child(const PtyChildSpec& spec);

}  // namespace wendro::daemon::pty_holder
