#pragma once
// The daemon's side of one member file worker: its request pipe, the replies it still owes
// (matched by id), when it was last used and whether it still runs. Its two readers are tasks
// on a loop; the reader of its replies holds it only weakly, so dropping the last handle kills
// the worker at once.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/server/async_queue.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::daemon::fs_worker {

// A worker not used for this long is replaced by the next request (it ends itself at 600 s).
inline constexpr std::chrono::seconds kWorkerReuseLimit{480};

// One request's answer: the reply messages' JSON texts. Closed without an item: the worker
// stopped before it answered.
using ReplySlot = server::AsyncQueue<std::vector<std::string>>;

class MemberFileWorker {
 public:
  MemberFileWorker(std::string os_user, platform::Child child, platform::UniqueFd in, Clock::SteadyTime now);
  ~MemberFileWorker();  // kills the worker
  MemberFileWorker(const MemberFileWorker&) = delete;
  MemberFileWorker& operator=(const MemberFileWorker&) = delete;

  const std::string& os_user() const { return os_user_; }
  pid_t pid() const { return child_.pid(); }

  // Alive, and used less than 480 whole seconds before `now`.
  bool is_usable(Clock::SteadyTime now) const;
  void touch(Clock::SteadyTime now);
  bool alive() const;
  void mark_dead();

  // The slot for `id` (an older one under the same id is dropped).
  std::shared_ptr<ReplySlot> register_pending(std::uint64_t id);
  std::shared_ptr<ReplySlot> take_pending(std::uint64_t id);
  // The worker ended: every waiting request learns it.
  void fail_all_pending();

  // One request line (with its line end), whole, one writer at a time. Blocking.
  Result<void> write_line(std::string_view line);

  // The worker's standard output and error, kept until its readers start.
  void keep_output(platform::UniqueFd out, platform::UniqueFd err);
  struct Output {
    platform::UniqueFd out, err;
  };
  // What `keep_output` kept (none the second time).
  Output take_output();

 private:
  std::mutex output_mutex_;
  Output output_;
  const std::string os_user_;
  platform::Child child_;
  std::mutex in_mutex_;
  platform::UniqueFd in_;
  mutable std::mutex state_mutex_;
  Clock::SteadyTime last_used_;
  bool alive_ = true;
  std::mutex pending_mutex_;
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> pending_;
};

// Reads the worker's reply lines and hands each to its request; at the end marks the worker
// dead. A task; `out` is the worker's standard output.
boost::asio::awaitable<void> read_file_worker_replies(std::string os_user, platform::UniqueFd out,
                                                      std::weak_ptr<MemberFileWorker> worker);
// Logs each line of the worker's standard error. A task.
boost::asio::awaitable<void> read_file_worker_stderr(std::string os_user, platform::UniqueFd err);

// The handle of a started worker process (its three pipes asked for); its readers start with
// `start_file_worker_readers`. Errors: "worker stdin", "worker stdout", "worker stderr" for a
// pipe it lacks.
Result<std::shared_ptr<MemberFileWorker>> adopt_member_file_worker(const std::string& os_user, platform::Child child,
                                                                   Clock::SteadyTime now);
// Starts the worker's two readers on `loop`, once; each ends at its pipe's end, which the
// worker's death brings.
void start_file_worker_readers(const std::shared_ptr<MemberFileWorker>& worker, const boost::asio::any_io_executor& loop);
// Starts the worker for `os_user` (`start_member_file_worker`) and adopts it.
// `program`: the executable (tests name the built one); none: this process's own.
Result<std::shared_ptr<MemberFileWorker>> start_member_file_worker_handle(
    const std::string& os_user, Clock::SteadyTime now, std::optional<std::filesystem::path> program = std::nullopt);

}  // namespace wendro::daemon::fs_worker
