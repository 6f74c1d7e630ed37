/*
 * Serves a daemon attached to the holder. serve_requests reads its frames and acts on them one by
 * one, while run_pump sends answers, child output and the final exit. The request handlers do not
 * write to the socket: they queue their answers on the Connection, and the pump sends them. Both
 * sides share HolderState under its mutex, with its change signal waking the pump. A connection
 * whose generation is no longer the state's attach_generation stops being served.
 */
#include "daemon/pty_holder/holder/attached_daemon.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/pty_holder/holder/child_threads.hpp"
#include "daemon/pty_holder/log.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::pty_holder {
namespace asio = boost::asio;
using holder::Frame;

namespace {

const Log& log() {
  static const Log l(kHolderTarget);
  return l;
}

asio::awaitable<void> handle_spawn(Connection& c, const holder::SpawnSpec& spec) {
  auto& state = *c.state;
  bool allowed;
  {
    std::lock_guard lock(state.mutex);
    // Test and claim happen under one lock, so of two spawns arriving together one is refused. The
    // spawn itself then runs without the lock.
    allowed = state.child_state.idle() && !state.spawning;
    if (allowed) {
      state.spawning = true;
      ++state.spawn_generation;
    }
  }
  if (!allowed) {
    c.queue_control(holder::ErrorBody{"this holder already runs a child"});
    co_return;
  }
  auto state_ptr = c.state;
  auto loop = co_await asio::this_coro::executor;
  Frame answer = spawn_held_child(state_ptr, spec, loop);
  // Queued while spawning is still set, which makes run_pump hold back output. Cleared first, the
  // flag would let the child's output overtake the answer.
  c.queue_control(std::move(answer));
  {
    std::lock_guard lock(state.mutex);
    state.spawning = false;
  }
  state.changed.notify();
}

asio::awaitable<void> handle_respawn(Connection& c, const holder::SpawnSpec& spec) {
  auto& state = *c.state;
  std::optional<std::uint64_t> generation;
  std::unique_ptr<HeldChild> old;
  {
    std::lock_guard lock(state.mutex);
    if (!state.spawning && !state.terminate_requested && state.child_state.running()) {
      state.spawning = true;
      generation = ++state.spawn_generation;
      // Taking the child out of the state under the lock makes this handler its only owner, so it
      // can be killed after the lock is released.
      old = std::move(state.child);
    }
  }
  if (!generation) {
    c.queue_control(holder::ErrorBody{"this holder has no running child to replace"});
    co_return;
  }
  log().info("replacing the held child", {kv("session_id", c.session)});
  auto state_ptr = c.state;
  auto loop = co_await asio::this_coro::executor;
  // The old process tree is ended before the new child is started, so the two do not run side by
  // side.
  if (old) old->kill_tree();
  old.reset();
  Frame answer = spawn_held_child(state_ptr, spec, loop);
  if (std::holds_alternative<holder::ErrorBody>(answer)) {
    std::lock_guard lock(state.mutex);
    // The old child is gone and no new one came, so the state turns to exited with its output
    // ended, and run_pump can report the end once the ring is drained. The generation test leaves
    // the state alone if a later spawn has taken over.
    if (state.spawn_generation == *generation) {
      state.child_state = holder::HeldChildState{holder::HeldChildState::Exited{}};
      state.output_ended = true;
    }
  }
  c.queue_control(std::move(answer));
  {
    std::lock_guard lock(state.mutex);
    state.spawning = false;
  }
  state.changed.notify();
}

// Hands input to the child's writer task, waiting (without blocking the loop) while its
// queue is full; with no child the bytes are dropped.
asio::awaitable<void> handle_input(Connection& c, const std::string& bytes) {
  auto& state = *c.state;
  state.hops.record_input_received(bytes.size(), Clock::real().now_steady());
  std::shared_ptr<BoundedQueue<std::string>> queue;
  std::shared_ptr<ChangeSignal> queued;
  {
    // The shared pointers are copied so that the wait below needs no lock and the queue stays
    // valid even if the child is replaced meanwhile.
    std::lock_guard lock(state.mutex);
    if (state.child) {
      queue = state.child->input;
      queued = state.child->input_queued;
    }
  }
  if (!queue) co_return;
  while (queue->try_push(bytes) == QueuePush::full) {
    // The writer is woken before each 2 ms wait, so that it can make room.
    queued->notify();
    co_await Clock::real().wait_for(std::chrono::milliseconds(2));
  }
  queued->notify();
}

}  // namespace

asio::awaitable<void> run_pump(std::shared_ptr<Connection> c, std::uint64_t position) {
  auto& state = *c->state;
  auto executor = co_await asio::this_coro::executor;
  state.note_sent(c->generation, position);
  for (;;) {
    // Listening begins before the queue and the state are looked at. Begun afterwards, it would
    // miss a change that came between the look and the wait.
    auto listener = state.changed.listen(executor);
    // Control frames go out ahead of output in each round, so an answer waits for one output chunk
    // at most.
    while (auto f = c->next_control()) {
      if (!co_await send_frame(c->socket, *f)) co_return;
    }
    if (c->stopped) co_return;
    std::optional<holder::Output> output;
    std::optional<holder::ExitedBody> exited;
    {
      std::lock_guard lock(state.mutex);
      if (state.attach_generation != c->generation) co_return;
      if (!state.spawning) {
        auto [offset, bytes] = state.ring.read(position, holder::kMaxOutputChunk);
        if (!bytes.empty()) {
          // The ring may already have dropped what was asked for. With position 1000 and a read
          // that returns 200 bytes from offset 1500, 500 bytes are lost and position becomes 1700.
          if (position < offset)
            log().warn("output the daemon missed was already dropped from the holder ring",
                       {kv("session_id", c->session), kv("lost_bytes", offset - position)});
          position = offset + bytes.size();
          output = holder::Output{offset, std::move(bytes)};
        } else if (auto* ended = std::get_if<holder::HeldChildState::Exited>(&state.child_state.v);
                   ended && state.output_ended) {
          // Reached only when the ring has nothing more to give and the output has ended, so the
          // exit never overtakes the child's last output.
          exited = holder::ExitedBody{ended->code};
        }
      }
    }
    // Sending happens after the lock is released, so a slow daemon does not hold up the rest of
    // the holder.
    if (output) {
      if (!co_await send_output(c->socket, output->offset, output->data)) co_return;
      state.note_sent(c->generation, position);
      state.hops.record_output_sent(position, Clock::real().now_steady());
      continue;
    }
    if (exited) {
      const Frame end = *exited;
      if (!co_await send_frame(c->socket, end)) co_return;
      {
        std::lock_guard lock(state.mutex);
        // Set only once the exit frame has been written; a failed send returns above and leaves
        // the exit unreported.
        state.exit_reported = true;
      }
      state.changed.notify();
      co_return;
    }
    co_await listener.wait();
  }
}

asio::awaitable<void> serve_requests(std::shared_ptr<Connection> c) {
  auto& state = *c->state;
  for (;;) {
    auto next = co_await read_frame(c->socket);
    if (!next) {
      log().debug("holder connection read failed", {kv("error", next.error().to_string())});
      co_return;
    }
    if (!*next) co_return;
    {
      std::lock_guard lock(state.mutex);
      // Checked again after each read, since another daemon may have attached while this one was
      // waiting; the frame just read is then dropped.
      if (state.attach_generation != c->generation) co_return;
    }
    Frame& f = **next;
    if (auto* spawn = std::get_if<holder::Spawn>(&f)) {
      co_await handle_spawn(*c, spawn->spec);
    } else if (auto* respawn = std::get_if<holder::Respawn>(&f)) {
      co_await handle_respawn(*c, respawn->spec);
    } else if (auto* input = std::get_if<holder::Input>(&f)) {
      // The next frame is read only when this one is done, so a full input queue slows the sending
      // daemon down instead of piling up bytes here.
      co_await handle_input(*c, input->bytes);
    } else if (auto* resize = std::get_if<holder::ResizeBody>(&f)) {
      state.resize_child(resize->cols, resize->rows);
    } else if (std::holds_alternative<holder::Repaint>(f)) {
      state.repaint_child();
    } else if (std::holds_alternative<holder::Terminate>(f)) {
      state.terminate_child();
    } else {
      log().debug("holder ignored an unexpected frame", {kv("kind", holder::kind_text(static_cast<std::uint8_t>(holder::kind_of(f))))});
    }
  }
}

}  // namespace wendro::daemon::pty_holder
