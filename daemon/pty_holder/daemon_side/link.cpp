/*
 * Queues input and control requests for a holder; the sending is left to the writer task, so
 * success means queued, not delivered. Input goes into a bounded queue and control frames into a
 * mutex-guarded deque, and whatever is accepted wakes the writer. The handle and the two tasks
 * share one Core, which lets the tasks finish after the handle is gone.
 */
#include "daemon/pty_holder/daemon_side/link.hpp"

#include <algorithm>
#include <mutex>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/pty_holder/daemon_side/link_core.hpp"
#include "daemon/pty_holder/log.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

const Log& log() {
  static const Log l(kLinkTarget);
  return l;
}

}  // namespace

Result<void> try_queue_pty_input(BoundedQueue<std::string>& queue, std::string bytes, const Uuid& session_id) {
  switch (queue.try_push(std::move(bytes))) {
    case QueuePush::accepted:
      return {};
    case QueuePush::full:
      return failf("session {} PTY input is backlogged; retry shortly", session_id.to_string());
    case QueuePush::closed:
      break;
  }
  return failf("session {} PTY writer is gone", session_id.to_string());
}

std::uint32_t grace_millis(std::chrono::nanoseconds grace) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(grace).count();
  // The cast drops part milliseconds: 1.9 ms gives 1 and 0.5 ms gives 0. A negative grace becomes
  // 0. The clamp has to come before the narrowing, which would wrap a larger value.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, 4294967295LL));
}

HolderLink::HolderLink(std::shared_ptr<Core> core) : core_(std::move(core)) {}

HolderLink::~HolderLink() {
  // A moved-from handle holds no core and has nothing to close.
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    // Set before the wake, so the writer finds it when it next looks.
    core_->closed = true;
  }
  core_->input.close();
  core_->wake.notify();
}

Result<void> HolderLink::send_input(std::string bytes) {
  auto queued = try_queue_pty_input(core_->input, std::move(bytes), core_->session_id);
  if (queued) core_->wake.notify();
  return queued;
}

Result<void> HolderLink::queue_control(holder::Frame frame) {
  {
    std::lock_guard lock(core_->mutex);
    // Checked under the lock the writer holds for its final clearing, so no frame is accepted
    // after that.
    if (core_->closed) return fail(std::string(kLinkClosed));
    core_->control.push_back(std::move(frame));
  }
  core_->wake.notify();
  return {};
}

Result<void> HolderLink::resize(std::uint16_t cols, std::uint16_t rows) { return queue_control(holder::ResizeBody{cols, rows}); }
Result<void> HolderLink::repaint() { return queue_control(holder::Repaint{}); }
Result<void> HolderLink::respawn(holder::SpawnSpec spec) { return queue_control(holder::Respawn{std::move(spec)}); }

Result<void> HolderLink::terminate(std::chrono::nanoseconds grace) {
  {
    std::lock_guard lock(core_->mutex);
    // Raised before the frame is queued, so the reader already expects the end when the holder
    // hangs up in answer. It stays raised if queueing fails.
    core_->terminating = true;
  }
  auto queued = queue_control(holder::Terminate{grace_millis(grace)});
  if (!queued) log().debug("terminate: holder link already closed", {kv("session_id", core_->session_id.to_string())});
  return queued;
}

std::shared_future<std::optional<std::int32_t>> HolderLink::exit_status() const { return core_->exit; }
std::shared_ptr<ChangeSignal> HolderLink::exit_reported() const { return core_->exit_reported; }
const Uuid& HolderLink::session_id() const { return core_->session_id; }

std::unique_ptr<HolderLink> start_holder_link(Socket socket, const Uuid& session_id, OutputSink output, std::uint64_t start_offset,
                                              OutputRoom room) {
  auto executor = socket.get_executor();
  auto core = std::make_shared<HolderLink::Core>(std::move(socket), session_id, std::move(output));
  // Set before the reader is spawned, as it looks at this ahead of its first read.
  core->room = std::move(room);
  spawn_logged(executor, "holder link writer", run_link_writer(core));
  spawn_logged(executor, "holder link reader", run_link_reader(core, start_offset));
  return std::make_unique<HolderLink>(core);
}

}  // namespace wendro::daemon::pty_holder
