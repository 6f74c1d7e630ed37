#pragma once
// A terminal the daemon owns itself (no holder): the operating-system threads that serve it
// (the output reader decodes UTF-8 across reads and hands text to a sink; the input writer
// joins queued chunks into writes of up to 64 KiB), its resize with a read-back check, and the
// kill of its whole process tree.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/pty_holder/link.hpp"
#include "util/bounded_queue.hpp"
#include "util/platform/pty.hpp"

namespace wendro::daemon::pty_holder {

using TextSink = std::function<void(std::string text)>;

// Thread bodies; each ends by itself when its stream or queue ends.
void pty_reader_thread(std::string command, platform::UniqueFd reader, TextSink sink);
void pty_writer_thread(std::string command, std::shared_ptr<BoundedQueue<std::string>> queue, platform::UniqueFd writer);
// The writer's loop: `written` learns the running byte count after every write that returned.
void pty_writer_loop(const std::string& command, BoundedQueue<std::string>& queue, int writer,
                     const std::function<void(std::uint64_t written)>& written = {});

// Sets the size, then reads it back: a read-back that fails or differs is only logged.
// Error: "PTY resize failed" over the cause.
Result<void> resize_pty_master(const platform::PtyMaster& master, std::uint16_t rows, std::uint16_t cols);

// Ends the child's process tree (descendants and background jobs), then the child through its
// pidfd. Never fails; harmless on a child that already ended.
void kill_pty_tree(std::optional<pid_t> pid, int killer_pidfd);

}  // namespace wendro::daemon::pty_holder
