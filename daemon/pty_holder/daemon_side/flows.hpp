#pragma once
// The three ways the daemon meets a holder: launching one for a new terminal session,
// re-attaching to a recorded one after a restart (replaying from the persisted offset), and
// ending a recorded one whose session is gone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/pty_holder/daemon_side/link.hpp"
#include "protocol/holder/holder_bodies.hpp"

namespace wendro::daemon::pty_holder {

inline constexpr auto kLaunchDeadline = std::chrono::seconds(10);
inline constexpr auto kSpawnAnswerTimeout = std::chrono::seconds(60);

// What the daemon records about a holder to reach it again after a restart.
struct HolderRecord {
  Uuid session_id;
  std::string endpoint;
  std::uint32_t holder_pid = 0;
  std::optional<std::int64_t> holder_started;
  std::string secret;  // never logged
  std::optional<std::string> unit;
  std::optional<std::string> run_as_user;
  std::optional<std::string> command;
  std::uint64_t source_offset = 0;
};

struct TerminalStart {
  Uuid session_id;
  std::string program;
  std::vector<std::string> args;
  std::string working_dir;
  holder::EnvPairs env;
  std::optional<std::uint16_t> cols, rows;
  std::filesystem::path holders_dir;
  OutputSink output;
  OutputRoom room;  // see link.hpp
  std::optional<std::filesystem::path> holder_program;  // the daemon's own executable when unset
  // Told the holder's record once the holder runs, before it spawns the child (what stores it
  // may start then); not told when the launch fails before that.
  std::function<void(const HolderRecord&)> started;
};

struct LaunchedHolder {
  std::unique_ptr<HolderLink> link;
  std::optional<std::uint32_t> child_pid;
  HolderRecord record;
};

// The SpawnSpec of a start: the daemon's whole environment as `base_env`, 80x24 by default.
holder::SpawnSpec spawn_spec_for(const TerminalStart& start);

boost::asio::awaitable<Result<LaunchedHolder>> launch_holder(TerminalStart start, boost::asio::thread_pool& blocking);

struct Attached {
  std::unique_ptr<HolderLink> link;
  holder::HelloOkBody hello;
};
struct Gone {
  std::string reason;
};
using HolderAttachment = std::variant<Attached, Gone>;

boost::asio::awaitable<HolderAttachment> connect_holder(HolderRecord record, OutputSink output,
                                                        boost::asio::thread_pool& blocking, OutputRoom room = {});

boost::asio::awaitable<void> end_holder(HolderRecord record, boost::asio::thread_pool& blocking);

}  // namespace wendro::daemon::pty_holder
