// Steps 6 to 8 of a holder's launch.
#include "daemon/pty_holder/daemon_side/new_holder_open.hpp"

#include <algorithm>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/log.hpp"
#include "daemon/pty_holder/daemon_side/retry_pause.hpp"
#include "util/within.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l(kLinkTarget);
  return l;
}

}  // namespace

// Steps 6 to 8 of a launch: reach the new holder within the deadline, check it is idle, have
// it spawn the child. The holder's socket appears under its name only once it listens, so each
// try after the first waits for the name to appear (or for the deadline) instead of polling.
asio::awaitable<Result<Opened>> open_new_holder(const TerminalStart& start, const std::string& endpoint,
                                                const HolderProcess& process, const std::string& secret,
                                                std::optional<platform::FileWatcher>& appears) {
  auto deadline = wendro::Clock::real().now_steady() + kLaunchDeadline;
  ExpectedHolder expected{process.pid, process.start_time};
  std::optional<std::pair<Socket, HelloAnswer>> opened;
  for (;;) {
    auto hello = connect_and_hello(endpoint, expected, secret, std::uint64_t{0});
    auto attempt = co_await std::move(hello);
    if (attempt) {
      opened.emplace(std::move(*attempt));
      break;
    }
    const auto left = deadline - wendro::Clock::real().now_steady();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return std::unexpected(std::move(attempt.error()));
    log().event(LogLevel::trace, "holder not ready yet",
                {kv("session_id", start.session_id.to_string()), kv("error", attempt.error().to_string())});
    if (appears) {
      // Tried again at least every second, so that a lost wake-up only delays the launch.
      const std::chrono::steady_clock::duration recheck = kWatchRecheck;
      auto next_arg = appears->next();
      auto event = co_await within(std::min(recheck, left), std::move(next_arg));
      if (!event || *event) continue;
      appears.reset();  // the watch broke down
    }
    const std::chrono::steady_clock::duration retry = kConnectRetry;
    co_await retry_pause(std::min(retry, left));
  }
  auto& [socket, answer] = *opened;
  if (auto* other = std::get_if<OtherProtocol>(&answer)) co_return failf("new terminal holder speaks protocol {}", other->version);
  if (!std::get<holder::HelloOkBody>(answer).state.idle()) co_return fail("new terminal holder already runs a child");
  const holder::Frame spawn = holder::Spawn{spawn_spec_for(start)};
  if (auto sent = co_await send_frame(socket, spawn); !sent) co_return std::unexpected(std::move(sent.error()));
  auto spawned = co_await spawn_answer_in_time(socket);
  if (!spawned) co_return fail("terminal holder spawn timed out");
  if (!*spawned) co_return std::unexpected(std::move(spawned->error()));
  co_return Opened{std::move(socket), **spawned};
}

}  // namespace wendro::daemon::pty_holder
