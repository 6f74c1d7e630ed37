#include "runas/terminal_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "runas/failure.hpp"
#include "runas/stream_filters.hpp"
#include "util/platform/pty.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/text/utf8_stream.hpp"

namespace wendro::runas {
namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

constexpr auto kHoldLimit = std::chrono::milliseconds(50);
constexpr std::size_t kOutputChunk = 16384;

void note(std::string_view text) { std::fprintf(stderr, "wendro-runas: %.*s\n", static_cast<int>(text.size()), text.data()); }

// Our terminal's settings, restored when the relay ends.
class RawMode {
 public:
  Result<termios> enter() {
    if (::tcgetattr(0, &saved_) != 0) return fail("cannot read the outer terminal mode: " + call_failed("tcgetattr", errno));
    termios raw = saved_;
    ::cfmakeraw(&raw);
    if (::tcsetattr(0, TCSANOW, &raw) != 0) return fail("cannot set the outer terminal mode: " + call_failed("tcsetattr", errno));
    active_ = true;
    return saved_;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(0, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

// Writes all of `data` to `fd`, waiting while a non-blocking descriptor is full.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

bool input_waiting() {
  pollfd p{0, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The relay's state between reads.
struct Relay {
  UniqueFd master;
  bool input_open = true;
  bool output_open = true;
  std::string pending_in;  // keys to write to the program's terminal
  std::string held;        // an incomplete escape sequence
  Clock::time_point held_since;
  std::string undecoded;   // output bytes that do not form a whole character yet
  std::string carry;       // an output escape sequence cut at the end of a chunk

  void hang_up() {
    master.reset();
    input_open = output_open = false;
    pending_in.clear();
  }

  void take_keys(std::string_view fresh) {
    const bool held_before = !held.empty();
    EscapeSplit split = split_escape_tail(held, fresh, input_waiting);
    // A sequence that stays incomplete does not extend its wait.
    if (!split.held.empty() && !(split.send.empty() && held_before)) held_since = Clock::now();
    pending_in += split.send;
    held = std::move(split.held);
  }

  void flush_held_if_due() {
    if (!held.empty() && Clock::now() - held_since >= kHoldLimit) {
      pending_in += held;
      held.clear();
    }
  }

  int poll_timeout() const {
    if (held.empty()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kHoldLimit - (Clock::now() - held_since));
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

  void read_keys() {
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      take_keys(std::string_view(buf, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      note(n == 0 ? std::string("outer terminal input closed") : "outer terminal input closed: " + call_failed("read", errno));
      hang_up();  // the program's terminal goes with ours
    }
  }

  void write_keys() {
    const ssize_t n = ::write(master.get(), pending_in.data(), pending_in.size());
    if (n > 0) {
      pending_in.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      note("inner terminal input closed: " + call_failed("write", errno));
      input_open = false;
      pending_in.clear();
    }
  }

  // Reads one chunk of output and writes it to our terminal; false once the output has ended.
  bool pass_output() {
    char buf[kOutputChunk];
    const ssize_t n = ::read(master.get(), buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n <= 0) {  // EIO: nobody holds the program's terminal any more, nor reads keys from it
      output_open = input_open = false;
      pending_in.clear();
      return false;
    }
    const std::string decoded = text::decode_utf8_chunk(undecoded, std::string_view(buf, static_cast<std::size_t>(n)));
    if (!write_all(1, filter_console_output(decoded, carry))) {
      note("outer terminal output closed: " + call_failed("write", errno));
      hang_up();
      return false;
    }
    return true;
  }

  void resize() {
    winsize size{};
    if (::ioctl(0, TIOCGWINSZ, &size) != 0) {
      note("cannot read the outer terminal size: " + call_failed("ioctl(TIOCGWINSZ)", errno));
    } else if (master && ::ioctl(master.get(), TIOCSWINSZ, &size) != 0) {
      note("resizing the inner terminal failed: " + call_failed("ioctl(TIOCSWINSZ)", errno));
    }
  }
};

}  // namespace

Result<platform::ExitStatus> relay_through_terminal(platform::ProcessOptions program) {
  winsize size{};
  if (::ioctl(0, TIOCGWINSZ, &size) != 0) return fail("cannot read the outer terminal size: " + call_failed("ioctl", errno));

  // Size changes arrive on a descriptor; the mask is not inherited by the program.
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  ::pthread_sigmask(SIG_BLOCK, &winch, nullptr);
  UniqueFd winch_fd(::signalfd(-1, &winch, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!winch_fd) return fail(call_failed("signalfd", errno));

  RawMode raw;
  auto outer = raw.enter();
  if (!outer) return std::unexpected(outer.error());

  auto pair = platform::open_pty({size.ws_row, size.ws_col});
  if (!pair) return std::unexpected(pair.error());
  UniqueFd slave = std::move(pair->slave);
  // The program's terminal starts with our terminal's settings.
  if (::tcsetattr(slave.get(), TCSANOW, &*outer) != 0) return fail(call_failed("tcsetattr", errno));
  Relay relay;
  auto master = pair->master.clone();
  if (!master) return std::unexpected(master.error());
  relay.master = std::move(*master);
  pair->master = platform::PtyMaster();  // the relay's descriptor is then the only one
  ::fcntl(relay.master.get(), F_SETFL, ::fcntl(relay.master.get(), F_GETFL) | O_NONBLOCK);

  program.in = program.out = program.err = platform::Stdio::from_fd(slave.get());
  program.new_session = true;
  program.controlling_terminal = true;
  auto child = spawn_receiving_stop_signals(program);
  slave.reset();
  if (!child) return std::unexpected(child.error());

  bool exited = false;
  while (!exited) {
    pollfd fds[4];
    nfds_t count = 0;
    auto add = [&](int fd, short events) { fds[count++] = pollfd{fd, events, 0}; };
    add(child->pidfd(), POLLIN);
    add(winch_fd.get(), POLLIN);
    if (relay.input_open) add(0, POLLIN);
    if (relay.master && relay.output_open) add(relay.master.get(), relay.pending_in.empty() ? POLLIN : POLLIN | POLLOUT);
    const int n = ::poll(fds, count, relay.poll_timeout());
    if (n < 0 && errno != EINTR) return fail(call_failed("poll", errno));
    relay.flush_held_if_due();
    for (nfds_t i = 0; n > 0 && i < count; ++i) {
      const short got = fds[i].revents;
      if (!got) continue;
      if (fds[i].fd == child->pidfd()) {
        exited = true;
      } else if (fds[i].fd == winch_fd.get()) {
        signalfd_siginfo info;
        while (::read(winch_fd.get(), &info, sizeof info) == sizeof info) {
        }
        relay.resize();
      } else if (fds[i].fd == 0) {
        relay.read_keys();
      } else if (relay.master) {
        if ((got & POLLOUT) && relay.input_open) relay.write_keys();
        if (got & (POLLIN | POLLHUP | POLLERR)) relay.pass_output();
      }
    }
  }
  // What the program wrote before it ended is all in its terminal by now.
  while (relay.master && relay.output_open && relay.pass_output()) {
  }
  if (!relay.carry.empty() || !relay.undecoded.empty()) write_all(1, relay.carry + relay.undecoded);
  relay.master.reset();
  return child->wait();
}

}  // namespace wendro::runas
