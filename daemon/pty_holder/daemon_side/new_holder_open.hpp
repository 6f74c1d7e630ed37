#pragma once
// Steps 6 to 8 of a holder's launch (daemon/pty_holder/daemon_side/launch_flow.cpp runs the rest): reaching the new holder,
// checking it is idle and having it spawn the child.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/pty_holder/daemon_side/transport.hpp"
#include "util/platform/files/watch.hpp"

namespace wendro::daemon::pty_holder {

struct Opened {
  Socket socket;
  std::optional<std::uint32_t> child_pid;
};

// The holder's answer to spawn, within `kSpawnAnswerTimeout`; none when the time ran out.
boost::asio::awaitable<std::optional<Result<std::optional<std::uint32_t>>>> spawn_answer_in_time(Socket& socket);

// Reaches the new holder within the deadline, checks it is idle and has it spawn the child;
// `appears` watches for the holder's socket (none: the tries are paced).
boost::asio::awaitable<Result<Opened>> open_new_holder(const TerminalStart& start, const std::string& endpoint,
                                                       const HolderProcess& process, const std::string& secret,
                                                       std::optional<platform::FileWatcher>& appears);

}  // namespace wendro::daemon::pty_holder
