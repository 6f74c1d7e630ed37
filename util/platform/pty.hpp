#pragma once
// Pseudo-terminals: a master/slave pair with a size, a program started on the slave side as the
// leader of a new session with the terminal as its controlling terminal, and the master's
// operations (size, resize, repaint, reading and writing).
//
// On Linux a read from the master fails with EIO once every descriptor of the slave side has
// closed (the child and all its descendants are gone or closed the terminal): read_pty reports
// that as the end of the output. write_all returns write errors as errors (a terminal master
// never raises SIGPIPE).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::platform {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  bool operator==(const PtySize&) const = default;
};

class PtyMaster {
 public:
  PtyMaster() = default;
  explicit PtyMaster(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }

  Result<void> set_size(PtySize size) const;
  Result<PtySize> size() const;
  // Makes the program redraw: SIGWINCH to the terminal's foreground process group. Setting the
  // unchanged size sends no signal on Linux, so the signal is sent explicitly.
  Result<void> request_repaint() const;
  // A second descriptor of the master, for a reader or writer thread of its own.
  Result<UniqueFd> clone() const;

 private:
  UniqueFd fd_;
};

struct PtyPair {
  PtyMaster master;
  UniqueFd slave;
};

// Opens a pair of the given size (pixel sizes 0). Both descriptors are close-on-exec.
Result<PtyPair> open_pty(PtySize size);

struct PtyCommand {
  // An absolute path, a path relative to the working folder, or a bare name looked up on the
  // search PATH of this process (program_lookup).
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  Environment env = Environment::inherited();
  PtySize size;
  // Contained before the program runs (`ProcessOptions::workload`, `workload_group_fd`).
  bool workload = false;
  int workload_group_fd = -1;
};

struct PtyChild {
  PtyMaster master;
  Child child;  // leads its own session; a pidfd waits for and signals it
};

// Starts the program on a new pseudo-terminal from an argument list, never through a shell.
// The working folder must exist and be a folder. Errors: "failed to open PTY", "working
// directory does not exist on this host: <path>", "working directory is not a directory on this
// host: <path>", "failed to spawn PTY process" over the cause.
Result<PtyChild> spawn_in_pty(const PtyCommand& command);

// Reads what the program wrote; 0 at the end of the output (EIO or 0 from the master).
Result<std::size_t> read_pty(int fd, std::span<char> buffer);

// Writes every byte, retrying short writes and EINTR.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace wendro::platform
