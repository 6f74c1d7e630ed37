#include "daemon/pty_holder/daemon_side/flows.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/pty_holder/daemon_side/transport.hpp"
#include "util/platform/process/kill.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

asio::awaitable<HolderAttachment> connect_holder(HolderRecord record, OutputSink output, asio::thread_pool& blocking,
                                                 OutputRoom room) {
  const auto holder_pid = platform::pid_from_number(record.holder_pid);
  if (record.holder_started && (!holder_pid || platform::process_start_time(*holder_pid) != record.holder_started))
    co_return Gone{"holder process is gone"};
  auto hello = connect_and_hello(record.endpoint, ExpectedHolder{record.holder_pid, record.holder_started},
                                 record.secret, record.source_offset);
  auto opened = co_await std::move(hello);
  if (!opened) {
    co_await run_blocking(blocking, [&] {
      kill_holder_if_same(record.unit, record.holder_pid, record.holder_started);
      return 0;
    });
    co_return Gone{opened.error().to_string()};
  }
  auto& [socket, answer] = *opened;
  if (auto* other = std::get_if<OtherProtocol>(&answer)) {
    auto ending = terminate_holder_quietly(std::move(socket));
    co_await std::move(ending);
    co_return Gone{fmt::format("holder speaks holder protocol {}; terminals end on this update", other->version)};
  }
  auto& hello_ok = std::get<holder::HelloOkBody>(answer);
  if (hello_ok.session_id != record.session_id || hello_ok.state.idle()) {
    auto ending = terminate_holder_quietly(std::move(socket));
    co_await std::move(ending);
    co_return Gone{"holder runs no child for this session"};
  }
  auto link = start_holder_link(std::move(socket), record.session_id, std::move(output), record.source_offset,
                                std::move(room));
  co_return Attached{std::move(link), std::move(hello_ok)};
}

asio::awaitable<void> end_holder(HolderRecord record, asio::thread_pool& blocking) {
  auto hello = connect_and_hello(record.endpoint, ExpectedHolder{record.holder_pid, record.holder_started},
                                 record.secret, std::nullopt);
  auto opened = co_await std::move(hello);
  if (opened) {
    auto ending = terminate_holder_quietly(std::move(opened->first));
    co_await std::move(ending);
    co_return;
  }
  co_await run_blocking(blocking, [&] {
    kill_holder_if_same(record.unit, record.holder_pid, record.holder_started);
    return 0;
  });
}

}  // namespace wendro::daemon::pty_holder
