#pragma once
// Steps 6 to 8 of a holder's launch (daemon/pty_holder/daemon_side/launch_flow.cpp runs the rest): hearing
// from the new holder over the connection it was handed, checking it is idle and that it
// spawned the child.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/pty_holder/daemon_side/flows.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/pty_holder/daemon_side/transport.hpp"

namespace wendro::daemon::pty_holder {

struct Opened {
  Socket socket;
  std::optional<std::uint32_t> child_pid;
};

// The holder's answer to spawn, within `kSpawnAnswerTimeout`; none when the time ran out.
boost::asio::awaitable<std::optional<Result<std::optional<std::uint32_t>>>> spawn_answer_in_time(Socket& socket);

// The hello and the spawn request, encoded back to back: both are written before the holder
// runs, so it finds them as soon as it reads.
std::string opening_frames(const TerminalStart& start, const std::string& secret);

// Writes what of `bytes` the connection takes without waiting; the bytes left stay in `bytes`.
Result<void> write_what_fits(int fd, std::string& bytes);

// Sends the rest of the opening, then reads the holder's answers to hello (within
// kLaunchDeadline of the holder's start) and to spawn. Errors: "terminal holder handshake timed
// out", "the new terminal holder did not answer" over read_hello_answer's, "new terminal holder speaks protocol <n>", "new terminal
// holder already runs a child", "terminal holder spawn timed out" and the spawn's own.
boost::asio::awaitable<Result<Opened>> open_new_holder(Socket socket, std::string rest_of_opening);

}  // namespace wendro::daemon::pty_holder
