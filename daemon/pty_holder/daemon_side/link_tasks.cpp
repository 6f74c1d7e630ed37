/*
 * Moves frames between a link's shared Core and the holder's socket in two coroutines. The writer
 * drains control frames, then takes a batch of input, and sleeps on the wake signal once it finds
 * both empty. The reader follows the output by its ring offset and settles the child's exit, from
 * an exit frame or from the connection's end. The mutex-guarded closed flag stops the writer; the
 * reader uses it only to choose how an end is logged.
 */
#include "daemon/pty_holder/daemon_side/link_core.hpp"

#include <algorithm>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/log.hpp"
#include "util/text/utf8_stream.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kInputFrameLimit = 65536;

const Log& log() {
  static const Log l(kLinkTarget);
  return l;
}

// Joins queued input into frames of up to 64 KiB (the last buffer may carry it past; the
// joined bytes are then cut into 64 KiB frames, in order).
std::vector<std::string> take_input(BoundedQueue<std::string>& queue) {
  std::vector<std::string> frames;
  auto first = queue.try_pop();
  if (!first) return frames;
  std::string joined = std::move(*first);
  while (joined.size() < kInputFrameLimit) {
    auto more = queue.try_pop();
    if (!more) break;
    joined += *more;
  }
  // Two buffers of 40000 bytes join to 80000 and leave as frames of 65536 and 14464. A cut may
  // fall inside a UTF-8 character; the byte order is kept.
  for (std::size_t at = 0; at < joined.size(); at += kInputFrameLimit) frames.push_back(joined.substr(at, kInputFrameLimit));
  // Empty buffers alone still give one empty frame, so no frames at all means the queue had
  // nothing.
  if (joined.empty()) frames.emplace_back();
  return frames;
}

}  // namespace

asio::awaitable<void> run_link_writer(std::shared_ptr<HolderLink::Core> core) {
  auto executor = co_await asio::this_coro::executor;
  auto session = core->session_id.to_string();
  for (;;) {
    // Listening starts before the queues are looked at, so a wake that comes between the look and
    // the wait is not missed.
    auto listener = core->wake.listen(executor);
    if (auto f = core->next_control()) {
      if (auto sent = co_await send_frame(core->socket, *f); !sent) {
        log().debug("terminal holder write failed", {kv("session_id", session), kv("error", sent.error().to_string())});
        break;
      }
      // Back to the top until no control frame is left; only then is input taken.
      continue;
    }
    auto frames = take_input(core->input);
    bool failed = false;
    for (auto& bytes : frames) {
      const holder::Frame frame = holder::Input{std::move(bytes)};
      if (auto sent = co_await send_frame(core->socket, frame); !sent) {
        log().debug("terminal holder write failed", {kv("session_id", session), kv("error", sent.error().to_string())});
        failed = true;
        break;
      }
    }
    if (failed) break;
    // Control frames queued during the sends get their turn before the next batch of input.
    if (!frames.empty()) continue;
    {
      std::lock_guard lock(core->mutex);
      if (core->closed) break;
    }
    co_await listener.wait();
  }
  // A terminate queued just before the link was dropped still reaches the holder.
  std::optional<holder::Frame> last;
  {
    // Also reached after a failed write, so closing here makes later requests fail instead of
    // piling up. The lock is released before the send below suspends.
    std::lock_guard lock(core->mutex);
    core->closed = true;
    if (!core->control.empty()) last = std::move(core->control.front());
    core->control.clear();
  }
  core->input.close();
  if (last) (void)co_await send_frame(core->socket, *last);
  boost::system::error_code ignored;
  // Only the sending side is shut: the reader can still receive the remaining output and the exit.
  core->socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

asio::awaitable<void> run_link_reader(std::shared_ptr<HolderLink::Core> core, std::uint64_t expected) {
  auto session = core->session_id.to_string();
  std::string carry;
  for (;;) {
    // Held back while the output's taker is behind: the socket is not read, so the holder's
    // pump waits, its ring fills and it stops reading the terminal.
    if (core->room) co_await core->room();
    auto next = co_await read_frame(core->socket);
    // After the daemon ended the session (a kill, or the link dropped), the holder going away is
    // the expected end, not a fault.
    const bool asked = [&] {
      // Looked up after the read returns, so a terminate or drop made during the wait counts.
      std::lock_guard lock(core->mutex);
      return core->closed || core->terminating;
    }();
    if (!next) {
      if (asked)
        log().info("terminal holder connection ended after the session was ended", {kv("session_id", session)});
      else
        log().warn("terminal holder connection failed; the session ended",
                   {kv("session_id", session), kv("error", next.error().to_string())});
      break;
    }
    if (!*next) {
      if (asked)
        log().info("terminal holder closed the connection after the session was ended", {kv("session_id", session)});
      else
        log().warn("terminal holder closed the connection; the session ended", {kv("session_id", session)});
      break;
    }
    holder::Frame& f = **next;
    if (auto* out = std::get_if<holder::Output>(&f)) {
      std::uint64_t offset = out->offset;
      std::string_view data = out->data;
      if (offset < expected) {
        // With 100 expected, a frame of 30 bytes at 90 loses its first 10 and goes on at 100. One
        // of 20 bytes at 50 is dropped whole.
        auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), expected - offset));
        data.remove_prefix(skip);
        offset += skip;
      }
      if (offset > expected) {
        log().warn("terminal output was lost while the daemon was away", {kv("session_id", session), kv("lost_bytes", offset - expected)});
        // The bytes that would complete the held partial character are in the gap, so joining it
        // to what follows would garble the text.
        carry.clear();
      }
      // The maximum keeps an old frame, left at offset 70 after trimming, from pulling 100 back.
      expected = std::max(expected, offset + data.size());
      std::string text = text::decode_utf8_chunk(carry, data);
      // Bytes held back in the carry are not yet published. With 120 expected and 2 carried, the
      // offset is 118, so a replay from there brings the whole character again.
      if (!text.empty() && core->output) core->output(std::move(text), expected - carry.size());
    } else if (auto* exited = std::get_if<holder::ExitedBody>(&f)) {
      if (!carry.empty() && core->output) core->output(text::flush_utf8_carry(carry), expected);
      core->report_exit(exited->code);
      // Returns past the report below, which is for a connection that ended without an exit frame.
      co_return;
    } else if (auto* spawned = std::get_if<holder::SpawnedBody>(&f)) {
      static const Log lifecycle(kLifecycleTarget);
      lifecycle.info("held terminal process respawned", {kv("session_id", session),
                                                         kv("child_pid", spawned->child_pid ? std::to_string(*spawned->child_pid) : "none")});
    } else if (auto* error = std::get_if<holder::ErrorBody>(&f)) {
      log().warn("terminal holder reported an error", {kv("session_id", session), kv("message", error->message)});
    } else {
      log().debug("unexpected frame from terminal holder",
                  {kv("session_id", session), kv("kind", holder::kind_text(static_cast<std::uint8_t>(holder::kind_of(f))))});
    }
  }
  core->report_exit(std::nullopt);
}

}  // namespace wendro::daemon::pty_holder
