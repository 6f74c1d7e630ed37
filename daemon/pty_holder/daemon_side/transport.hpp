#pragma once
// The daemon's opening of every conversation with a holder: connect to its socket, prove that
// the serving process is the holder that was recorded (pid and start time), send hello with
// the attach secret, and read exactly one answer, within 5 seconds of the connect.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/pty_holder/frame_io.hpp"
#include "protocol/holder/holder_frame.hpp"

namespace wendro::daemon::pty_holder {

inline constexpr auto kHandshakeTimeout = std::chrono::seconds(5);

struct ExpectedHolder {
  std::uint32_t pid = 0;
  std::optional<std::int64_t> start_time;  // compared when given
};

// The holder speaks another protocol version: its hello_ok carried only that version.
struct OtherProtocol {
  std::uint32_t version = 0;
};
using HelloAnswer = std::variant<holder::HelloOkBody, OtherProtocol>;

// Connects; with an expected identity, refuses a socket served by any other process with
// "pipe <endpoint> is served by pid <pid>, not the recorded holder <expected>".
Result<Socket> open_holder_socket(const boost::asio::any_io_executor& executor, const std::string& endpoint,
                                  const std::optional<ExpectedHolder>& expected);

// The whole opening. Errors: "cannot reach the terminal holder at <endpoint>" over the cause,
// "terminal holder handshake timed out", "terminal holder closed the connection", "terminal
// holder refused: <message>", "terminal holder answered with frame 0x..".
boost::asio::awaitable<Result<std::pair<Socket, HelloAnswer>>> connect_and_hello(
    std::string endpoint, std::optional<ExpectedHolder> expected, std::string secret, std::optional<std::uint64_t> replay_from);

// This daemon's hello: the attach secret, its version, where the output replay starts.
holder::Hello daemon_hello(std::string secret, std::optional<std::uint64_t> replay_from);

// The one answer to a hello already sent. Errors as connect_and_hello's after the connect.
boost::asio::awaitable<Result<HelloAnswer>> read_hello_answer(Socket& socket);

// Asks the holder to end its child (2 second grace) and drops the connection; failures ignored.
boost::asio::awaitable<void> terminate_holder_quietly(Socket socket);

}  // namespace wendro::daemon::pty_holder
