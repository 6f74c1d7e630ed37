#include "util/platform/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/platform/programs/lookup.hpp"
#include "util/platform/sys_error.hpp"

namespace wendro::platform {

Result<void> PtyMaster::set_size(PtySize size) const {
  struct winsize ws {};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return fail_errno(errno, "setting the terminal size");
  return {};
}

Result<PtySize> PtyMaster::size() const {
  struct winsize ws {};
  if (::ioctl(fd_.get(), TIOCGWINSZ, &ws) != 0) return fail_errno(errno, "reading the terminal size");
  return PtySize{ws.ws_row, ws.ws_col};
}

Result<void> PtyMaster::request_repaint() const {
  pid_t group = ::tcgetpgrp(fd_.get());
  if (group <= 0) return fail_errno(errno == 0 ? ESRCH : errno, "finding the terminal's foreground process group");
  if (::killpg(group, SIGWINCH) != 0) return fail_errno(errno, "signalling process group {}", group);
  return {};
}

Result<UniqueFd> PtyMaster::clone() const {
  UniqueFd dup(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3));
  if (!dup) return fail_errno(errno, "duplicating the terminal descriptor");
  return dup;
}

Result<PtyPair> open_pty(PtySize size) {
  struct winsize ws {};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return fail_errno(errno, "opening a pseudo-terminal");
  PtyPair pair{PtyMaster(UniqueFd(master)), UniqueFd(slave)};
  for (int fd : {master, slave}) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return fail_errno(errno, "marking a terminal descriptor close-on-exec");
  }
  return pair;
}

Result<PtyChild> spawn_in_pty(const PtyCommand& command) {
  auto pair = open_pty(command.size);
  if (!pair) return std::unexpected(std::move(pair.error()).context("failed to open PTY"));

  std::error_code ec;
  bool exists = std::filesystem::exists(command.working_dir, ec);
  if (!exists) return failf("working directory does not exist on this host: {}", command.working_dir.string());
  if (!std::filesystem::is_directory(command.working_dir, ec))
    return failf("working directory is not a directory on this host: {}", command.working_dir.string());

  std::filesystem::path program = command.program;
  if (command.program.find('/') == std::string::npos) {
    auto found = find_on_path(command.program);
    if (!found) return std::unexpected(Error(fmt::format("{} was not found on the search path", command.program)).context("failed to spawn PTY process"));
    program = *found;
  }

  ProcessOptions options{
      .program = program,
      .args = command.args,
      .arg0 = command.program,
      .working_dir = command.working_dir,
      .env = command.env,
      .in = Stdio::from_fd(pair->slave.get()),
      .out = Stdio::from_fd(pair->slave.get()),
      .err = Stdio::from_fd(pair->slave.get()),
      .new_process_group = false,
      .new_session = true,
      .controlling_terminal = true,
      .workload = command.workload,
      .workload_group_fd = command.workload_group_fd,
  };
  auto child = spawn(options);
  if (!child) return std::unexpected(std::move(child.error()).context("failed to spawn PTY process"));
  // Only the child keeps the slave side open: its end is then the end of the output.
  pair->slave.reset();
  return PtyChild{std::move(pair->master), std::move(*child)};
}

Result<std::size_t> read_pty(int fd, std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EIO) return 0;
    return fail_errno(errno, "reading the terminal");
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno, "writing to the terminal");
    }
    if (n == 0) return fail("writing to the terminal: no bytes accepted");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace wendro::platform
