#pragma once
// The daemon executable's process modes: the helper modes chosen by the first argument, the
// version and help words, the layout migration command, and the daemon itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

using ArgList = std::span<const std::string>;  // the arguments after the program name

// Mirrors every WENDRO_ variable to ZAPH_ and back; where both exist the WENDRO_ value wins
// (the start-up pass of util/env_legacy.hpp, which the client runs too).
void mirror_env_prefixes();

struct PtyHoldArgs {
  std::string endpoint;
  Uuid session;
};
// nullopt when the first argument is not "pty-hold".
std::optional<Result<PtyHoldArgs>> parse_pty_hold_args(ArgList args);

struct VoiceWorkerArgs {
  std::string dir;
  std::optional<std::int32_t> threads;
};
// nullopt when the first argument is not "voice-worker".
std::optional<Result<VoiceWorkerArgs>> parse_voice_worker_args(ArgList args);
// The voice worker's arguments after its mode word: "--dir FOLDER" (required), "--threads N".
Result<VoiceWorkerArgs> parse_worker_args(ArgList args);

enum class InfoRequest { none, version, help };
// The first "-V"/"--version" or "-h"/"--help" among all arguments decides.
InfoRequest find_info_request(ArgList args);
std::string version_line();  // without the line end
std::string usage_text();    // without the final line end

// The modes whose bodies build on more than the core; the program hands them to the entry.
struct ModeRunners {
  // Runs the layout migration command when the arguments name it; false when they do not.
  std::function<Result<bool>(ArgList, std::ostream&)> migrate_layout;
  // The daemon itself: runs until it has stopped.
  std::function<Result<void>(ArgList)> run_daemon;
  // The terminal holder mode; empty while this build has none.
  std::function<Result<void>(const PtyHoldArgs&)> pty_hold;
  // The member file worker mode; empty while this build has none.
  std::function<Result<void>()> fs_worker;
  // The voice worker mode; empty while this build has none.
  std::function<Result<void>(const VoiceWorkerArgs&)> voice_worker;
};

// The member file worker mode: none when the first argument is not "fs-worker" (the entry goes
// on); else the worker's result, which ends the process. Later arguments are ignored.
std::optional<Result<void>> member_file_worker_mode(ArgList args, const ModeRunners& runners);

// The process entry: picks the mode and runs it; returns the exit code.
int daemon_main(int argc, char** argv, const ModeRunners& runners);

}  // namespace wendro::daemon
