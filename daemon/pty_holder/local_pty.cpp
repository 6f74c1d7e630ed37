/*
 * Blocking loops that carry one terminal's output to a sink and its queued input to a descriptor,
 * plus the calls that resize the terminal and kill its processes. The two loops share no state
 * here: the reader stops at end of file or on an error, the writer when its queue gives no more or
 * a write fails.
 */
#include "daemon/pty_holder/local_pty.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "daemon/core/logging.hpp"
#include "util/platform/process_kill.hpp"
#include "util/text/utf8_stream.hpp"

namespace wendro::daemon::pty_holder {
namespace {

// Joining stops once this size is reached, but the last chunk is taken whole: 65000 bytes joined
// with a chunk of 1000 give one write of 66000.
constexpr std::size_t kJoinLimit = 65536;

const Log& log() {
  static const Log l("wendro_daemon::session::pty_backend");
  return l;
}

}  // namespace

void pty_reader_thread(std::string command, platform::UniqueFd reader, TextSink sink) {
  std::string buffer(65536, '\0'), carry;
  std::uint64_t chunks = 0;
  for (;;) {
    auto n = platform::read_pty(reader.get(), buffer);
    if (!n) {
      log().debug("PTY reader error, exiting", {kv("command", command), kv("total_chunks", chunks), kv("error", n.error().to_string())});
      break;
    }
    if (*n == 0) {
      log().debug("PTY reader got EOF (0 bytes), exiting", {kv("command", command), kv("total_chunks", chunks)});
      break;
    }
    ++chunks;
    auto text = text::decode_utf8_chunk(carry, std::string_view(buffer.data(), *n));
    // A read that holds only part of a character yields no text; its bytes wait in `carry` for the
    // next read.
    if (!text.empty() && sink) sink(std::move(text));
  }
  if (!carry.empty() && sink) sink(text::flush_utf8_carry(carry));
  log().debug("PTY reader thread exiting", {kv("command", command)});
}

void pty_writer_loop(const std::string& command, BoundedQueue<std::string>& queue, int writer,
                     const std::function<void(std::uint64_t)>& written) {
  std::uint64_t total = 0;
  while (auto first = queue.pop()) {
    std::string joined = std::move(*first);
    while (joined.size() < kJoinLimit) {
      // Takes only what is already queued, so a single keystroke is not held back to fill a larger
      // write.
      auto more = queue.try_pop();
      if (!more) break;
      joined += *more;
    }
    if (auto ok = platform::write_all(writer, joined); !ok) {
      log().warn("PTY writer thread: write failed, exiting", {kv("command", command), kv("error", ok.error().to_string())});
      break;
    }
    total += joined.size();
    if (written) written(total);
  }
  // After a failed write the queue is still open; closing it marks that nothing takes input any
  // more.
  queue.close();
  log().debug("PTY writer thread exiting", {kv("command", command)});
}

void pty_writer_thread(std::string command, std::shared_ptr<BoundedQueue<std::string>> queue, platform::UniqueFd writer) {
  pty_writer_loop(command, *queue, writer.get());
}

Result<void> resize_pty_master(const platform::PtyMaster& master, std::uint16_t rows, std::uint16_t cols) {
  log().debug("PTY resize → calling master.resize()", {kv("cols", cols), kv("rows", rows)});
  // Rows come before cols here, the reverse of HolderState::resize_child(); both have the same
  // type, so swapped arguments would compile.
  if (auto ok = master.set_size({.rows = rows, .cols = cols}); !ok)
    return std::unexpected(std::move(ok.error()).context("PTY resize failed"));
  auto size = master.size();
  if (!size) {
    log().warn("PTY get_size failed after resize", {kv("error", size.error().to_string())});
  } else if (size->rows == rows && size->cols == cols) {
    log().debug("PTY resize verified OK", {kv("cols", cols), kv("rows", rows)});
  } else {
    log().error("PTY resize MISMATCH - master.resize() succeeded but get_size() differs",
                {kv("expected_rows", rows), kv("expected_cols", cols), kv("actual_rows", size->rows), kv("actual_cols", size->cols)});
  }
  return {};
}

void kill_pty_tree(std::optional<pid_t> pid, int killer_pidfd) {
  log().debug("killing PTY child + descendants", {kv("pid", pid ? std::to_string(*pid) : "none")});
  // The tree goes first: once the child is dead its descendants get another parent and can no
  // longer be found through it.
  if (pid) platform::kill_process_tree(*pid);
  if (killer_pidfd >= 0) ::syscall(SYS_pidfd_send_signal, killer_pidfd, SIGKILL, nullptr, 0);
}

}  // namespace wendro::daemon::pty_holder
