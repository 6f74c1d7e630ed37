/*
 * Streams the output of a session that another node runs into one connection's fan-in.
 * subscribe_remote asks the owner for a stream, registers a task handle under the streams' lock
 * and then starts two coroutines: one moves frames from the stream to the sink, the other sleeps
 * until the stop signal and closes the stream. They share that signal, so a stop from outside and
 * an end of the frame loop lead to the same close.
 */
#include "daemon/session_streams/remote_forwarder.hpp"

#include "daemon/core/spawn_logged.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/session/remote_session_io.hpp"
#include "daemon/session_streams/stream_log.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_streams {

namespace asio = boost::asio;
using log::kv;
using Frame = session::RemoteOutputStream::Frame;

namespace {

// Parameters are taken by value because the coroutine outlives the call that starts it; its frame
// keeps the stream, the sink and the flag alive.
asio::awaitable<void> forward_remote_output(Uuid session_id, std::shared_ptr<session::RemoteOutputStream> stream,
                                            std::shared_ptr<StreamSink> sink, server::WaitStop stop,
                                            std::shared_ptr<std::atomic<bool>> finished) {
  for (;;) {
    Frame frame = co_await stream->next();
    // The stop is tested after the wait, so a frame that arrives once the forwarder was stopped is
    // dropped rather than delivered.
    if (stop.stopped() || frame.kind == Frame::Kind::ended) break;
    if (frame.kind == Frame::Kind::resync) {
      stream_log().info("remote output lost chunks, requesting client resync",
                        {kv("session_id", session_id.to_string()), kv("last_seq", frame.seq)});
      const ServerMessage notice = ServerMessage::make(server_message::ResyncRequired{session_id, frame.seq});
      (void)co_await sink->push_message(notice);
      break;
    }
    FanInItem item{session_id, frame.seq, std::move(frame.data), false};
    const bool pushed = co_await sink->push_output(std::move(item));
    if (!pushed) break;
  }
  finished->store(true);
  // Wakes the watcher below, which ends the subscription.
  stop.stop();
}

}  // namespace

asio::awaitable<Result<void>> subscribe_remote(const StreamContext& ctx, const Uuid& session_id, Uuid owner,
                                               std::optional<std::uint64_t> from_seq) {
  auto io = session::remote_session_io(*ctx.sessions);
  if (!io) co_return fail("output streaming from another node is not available on this node");
  auto stream = co_await io->subscribe_output(session_id, owner, from_seq);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  stream_log().info("ws: streaming remote session output", {kv("session_id", session_id.to_string()),
                                                            kv("owner", owner.to_string())});
  ForwarderTask task;
  // The signal and the flag are taken before the handle is moved into the table, as `task` must
  // not be used after that.
  const server::WaitStop stop = task.stop();
  auto finished = task.finished_flag();
  {
    std::lock_guard lock(ctx.streams->mutex);
    // The connection can end while the owner is being asked. Nothing is registered then, and the
    // stream is closed here because no unsubscriber exists yet to do it.
    if (ctx.streams->ended) {
      (*stream)->close();
      co_return Result<void>{};
    }
    ctx.streams->insert_output_task(session_id, std::move(task));
  }
  // Spawned outside the streams' lock: delivering output takes it. The subscription ends when
  // the forwarder is stopped (detach, connection end) or ends by itself.
  spawn_logged(ctx.executor, "remote output unsubscriber", [stop, stream = *stream]() -> asio::awaitable<void> {
    (void)co_await stop.wake()->pop();
    stream->close();
  });
  spawn_logged(ctx.executor, "remote output forwarder",
               forward_remote_output(session_id, *stream, ctx.sink, stop, std::move(finished)));
  co_return Result<void>{};
}

}  // namespace wendro::daemon::session_streams
