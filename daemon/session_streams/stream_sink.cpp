#include "daemon/session_streams/stream_sink.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/output/stream.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session_streams {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kOutputStatus = R"({"type":"output")";
// Replayed bytes handed over before the replay waits for the writer: a quarter of the backlog
// a session may reach there, within these bounds.
constexpr std::uint64_t kMinReplayPace = 32 * 1024, kMaxReplayPace = 1024 * 1024;
constexpr int kYieldTurns = 256;
// The writer backlog past which live output waits in the ring.
constexpr std::uint64_t kMinHighWater = 64 * 1024, kMaxHighWater = 2 * 1024 * 1024;

// The session ended, or its sender stopped streaming it until the client starts again (an
// owner on another node that asks for a resync stops serving the subscription).
bool ends_stream(std::string_view status) {
  auto message = read_server_message(status);
  return message && (message->kind == ServerMessageKind::SessionKilled || message->kind == ServerMessageKind::SessionCompleted ||
                     message->kind == ServerMessageKind::ResyncRequired);
}

bool is_plain_output(std::string_view data) {
  return !session::is_resize_marker(data) && !session::is_status_marker(data);
}

class ConnectionSink final : public StreamSink {
 public:
  ConnectionSink(server::ClientOutbound out, std::shared_ptr<ConnStreams> streams)
      : out_(std::move(out)), streams_(std::move(streams)) {}

  // Plain output is refused while the writer holds half of what a session may reach there: the
  // forwarder then takes it from the ring once the client has caught up, instead of the
  // writer dropping the session's backlog and the client fetching its history. Only terminal
  // output counts, as in the writer's own bound: a history reply on its way (megabytes of
  // text after a resync) would otherwise hold the live output back until the ring lost it.
  QueuePush offer_output(FanInItem item) override {
    if (out_.closed()) return QueuePush::closed;
    if (is_plain_output(item.payload) && out_.queued_output_bytes() >= high_water()) return QueuePush::full;
    return deliver_session_output(out_, *streams_, std::move(item)) ? QueuePush::accepted : QueuePush::closed;
  }
  // A replay hands over a whole backlog at once: it waits while the writer holds much, so
  // that the session's queue at the writer never grows to the size that drops it.
  asio::awaitable<bool> push_output(FanInItem item) override {
    const std::size_t size = item.payload.size();
    if (!deliver_session_output(out_, *streams_, std::move(item))) co_return false;
    unpaced_ += size;
    const std::uint64_t pace =
        std::clamp<std::uint64_t>(out_.session_backlog_limit().value_or(0) / 4, kMinReplayPace, kMaxReplayPace);
    if (unpaced_ < pace) co_return true;
    unpaced_ = 0;
    auto ex = co_await asio::this_coro::executor;
    // Twice: the writer files what was queued, then counts it.
    co_await asio::post(ex, asio::use_awaitable);
    co_await asio::post(ex, asio::use_awaitable);
    // A fast client drains within a few turns of the loop; a slow one is waited for by timer.
    Timer timer(ex);
    for (int turn = 0; out_.queued_output_bytes() > pace; ++turn) {
      if (out_.closed()) co_return false;
      if (turn < kYieldTurns) {
        co_await asio::post(ex, asio::use_awaitable);
        continue;
      }
      timer.expires_after(std::chrono::microseconds(100));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return true;
  }
  QueuePush offer_message(const ServerMessage& message) override {
    return server::send_to_client(out_, message) ? QueuePush::accepted : QueuePush::closed;
  }
  asio::awaitable<bool> push_message(const ServerMessage& message) override {
    co_return offer_message(message) == QueuePush::accepted;
  }

 private:
  std::uint64_t high_water() const {
    return std::clamp<std::uint64_t>(out_.session_backlog_limit().value_or(0) / 2, kMinHighWater, kMaxHighWater);
  }

  server::ClientOutbound out_;
  std::shared_ptr<ConnStreams> streams_;
  std::uint64_t unpaced_ = 0;
};

}  // namespace

std::shared_ptr<StreamSink> connection_sink(server::ClientOutbound out, std::shared_ptr<ConnStreams> streams) {
  return std::make_shared<ConnectionSink>(std::move(out), std::move(streams));
}

Result<void> deliver_session_output(const server::ClientOutbound& out, ConnStreams& streams, FanInItem item) {
  const std::string_view data = item.payload;
  if (session::is_resize_marker(data)) {
    auto marker = session::parse_resize_marker_with_id(data);
    if (!marker) return {};
    server_message::PtyResizeBoundary boundary{item.session_id, item.seq, marker->size.cols, marker->size.rows,
                                               marker->request_id};
    return out.queue_session_text(item.session_id, to_json(ServerMessage::make(std::move(boundary))));
  }
  if (session::is_status_marker(data)) {
    std::string status(data.substr(session::kStatusPrefix.size()));
    {
      std::lock_guard lock(streams.mutex);
      if (streams.awaiting_resync.contains(item.session_id) && status.starts_with(kOutputStatus)) return {};
    }
    if (ends_stream(status)) {
      std::lock_guard lock(streams.mutex);
      streams.abort_output_task(item.session_id);
    }
    return out.queue_session_text(item.session_id, std::move(status));
  }
  {
    std::lock_guard lock(streams.mutex);
    if (streams.awaiting_resync.contains(item.session_id)) return {};
    if (item.seq != 0) {
      auto mark = streams.replay_marks.find(item.session_id);
      if (mark != streams.replay_marks.end() && item.seq <= mark->second) return {};
    }
  }
  return out.queue_session_output(item.session_id, item.seq, std::move(item.payload), item.own_frame);
}

}  // namespace wendro::daemon::session_streams
