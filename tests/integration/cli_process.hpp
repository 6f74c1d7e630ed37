#pragma once
// The client's programs run as a user runs them, against the fixture's daemon: `wendro`, the
// session probe and the full-screen fixture, each started with the client's settings in its
// environment and run to its end.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.hpp"

namespace wendro::integration {

namespace fs = std::filesystem;

inline const fs::path kBuild = fs::path(WENDRO_TEST_BINARY_DIR) / "..";
inline const fs::path kWendro = kBuild / "client" / "wendro";
inline const fs::path kScreen = kBuild / "tests" / "fixtures" / "screen_fixture";
inline const fs::path kProbe = kBuild / "tests" / "tools" / "session_probe";

using Run = test_support::ProgramRun;

// Runs argv (no shell) with standard input at /dev/null to its end, or kills it after `limit`.
inline Run run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return test_support::run_program(argv, std::nullopt, limit);
}

// `env` with the settings of a client of the daemon on `port` whose home is `home`, then argv.
std::vector<std::string> as_client(const fs::path& home, unsigned short port, std::vector<std::string> argv);

}  // namespace wendro::integration
