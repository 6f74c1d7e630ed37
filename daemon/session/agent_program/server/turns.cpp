// The plumbing a server back end's turns share: the stop pipe, the one-prompt channel, the
// turn's outcome and the back end's close and interrupt.
#include "daemon/session/agent_program/server/backend.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::daemon::session {

namespace asio = boost::asio;

// ---- WakePipe

WakePipe::WakePipe() {
  int fds[2];
  // Both ends are non-blocking: drain() reads until nothing is left and must not wait there, and
  // wake() must not stall on a full pipe. When pipe2 fails neither end is set, and wake() and
  // drain() do nothing.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_ = platform::UniqueFd(fds[0]);
    write_ = platform::UniqueFd(fds[1]);
  }
}

void WakePipe::wake() {
  if (!write_.valid()) return;
  // The write's result is dropped because a full pipe is already readable, which wakes the reader
  // just as well.
  char byte = 1;
  (void)!::write(write_.get(), &byte, 1);
}

void WakePipe::drain() {
  char buf[64];
  while (read_.valid() && ::read(read_.get(), buf, sizeof buf) > 0) {
  }
}

// ---- TurnChannel

Result<void> TurnChannel::offer(std::string prompt) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return failf("{} stopped before receiving input", name_);
    // `taken_` stays set once the prompt has left, so a second offer fails whether or not the
    // first was picked up.
    if (taken_ || prompt_) return failf("{} is no longer accepting input", name_);
    prompt_ = std::move(prompt);
  }
  changed_.notify_all();
  signal_.notify();
  return {};
}

std::optional<std::string> TurnChannel::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return prompt_.has_value() || closed_; });
  // A prompt offered before the close is still handed out; none means closed with nothing waiting.
  if (!prompt_) return std::nullopt;
  taken_ = true;
  return std::exchange(prompt_, std::nullopt);
}

asio::awaitable<std::optional<std::string>> TurnChannel::async_take() {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Listening first: an offer between the look and the wait still wakes it.
    auto listener = signal_.listen(executor);
    std::optional<std::string> prompt;
    bool closed = false;
    {
      std::lock_guard lock(mutex_);
      if (prompt_) {
        taken_ = true;
        prompt = std::exchange(prompt_, std::nullopt);
      }
      closed = closed_;
    }
    if (prompt || closed) co_return prompt;
    co_await listener.wait();
  }
}

void TurnChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  // Three kinds of waiter are told: take() by the condition variable, a poller by the pipe, a
  // coroutine by the signal.
  wake_.wake();
  signal_.notify();
}

bool TurnChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void TurnChannel::interrupt() {
  {
    std::lock_guard lock(mutex_);
    ++interrupts_;
  }
  wake_.wake();
  signal_.notify();
}

bool TurnChannel::pending() const {
  std::lock_guard lock(mutex_);
  return interrupts_ > 0 || closed_;
}

int TurnChannel::take_interrupts() {
  std::lock_guard lock(mutex_);
  // The count is raised before its byte is written, so a byte may arrive after this drain; the
  // next call then returns 0.
  wake_.drain();
  if (closed_) wake_.wake();  // the closing stays visible
  return std::exchange(interrupts_, 0);
}

// ---- TurnDone

void TurnDone::finish(bool ok) {
  {
    std::lock_guard lock(mutex_);
    // The first outcome stands; later calls change nothing and wake nobody.
    if (outcome_) return;
    outcome_ = ok;
  }
  changed_.notify();
}

std::optional<bool> TurnDone::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

// ---- ServerBackend

void ServerBackend::close() {
  // Closing the channel ends the waits for a prompt; the stop pipe is what the child's exit watch
  // looks at.
  channel_->close();
  stop_->wake();
}

Result<void> ServerBackend::interrupt() {
  if (exited_->load() || channel_->closed()) return fail("agent process is not running");
  channel_->interrupt();
  return {};
}

}  // namespace wendro::daemon::session
