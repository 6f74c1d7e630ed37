// The holder's answer to the spawn of a new terminal's child (declared in daemon/pty_holder/daemon_side/new_holder_open.hpp).
#include "daemon/pty_holder/daemon_side/new_holder_open.hpp"

#include <variant>

#include "util/within.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

// Reads the holder's answer to spawn.
asio::awaitable<Result<std::optional<std::uint32_t>>> await_spawn_answer(Socket& socket) {
  auto answer = co_await read_frame(socket);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return fail("terminal holder closed the connection during spawn");
  holder::Frame& f = **answer;
  if (auto* spawned = std::get_if<holder::SpawnedBody>(&f)) co_return spawned->child_pid;
  if (auto* refused = std::get_if<holder::ErrorBody>(&f)) co_return fail(refused->message);
  co_return failf("terminal holder sent frame {}", holder::kind_text(static_cast<std::uint8_t>(holder::kind_of(f))));
}

}  // namespace

asio::awaitable<std::optional<Result<std::optional<std::uint32_t>>>> spawn_answer_in_time(Socket& socket) {
  auto await_spawn_answer_arg = await_spawn_answer(socket);
  co_return co_await within(kSpawnAnswerTimeout, std::move(await_spawn_answer_arg));
}

}  // namespace wendro::daemon::pty_holder
