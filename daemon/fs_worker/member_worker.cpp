/*
 * Keeps one worker process together with the requests that wait on it. Adoption takes the three
 * pipes out of the child: the input pipe stays with the handle, and the two output pipes are
 * parked until the readers take them. A request travels by id: its slot is registered, its line is
 * written, and the reply reader later takes the slot, pushes the texts and closes it. The slot
 * must be registered before the line is written, since a reply that finds no slot is dropped. When
 * the output ends or fails, the reader marks the worker dead and closes the slots still waiting.
 */
#include "daemon/fs_worker/member_worker.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/fs_worker/worker_protocol.hpp"
#include "daemon/fs_worker/worker_spawn.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::fs_worker {

namespace {

const log::Log& log() {
  static const log::Log l("wendro_daemon::server::member_fs");
  return l;
}

namespace asio = boost::asio;

// Calls `line` for each line read from `in` until its end or until `line` answers false; false
// on a read error (`error` set).
template <class F>
asio::awaitable<bool> each_line(asio::posix::stream_descriptor& in, F& line, std::string& error) {
  // Holds the unfinished line between reads. Reads of "ab\ncd" and "e\n" give the lines "ab" and
  // "cde". A tail without a line end is not delivered when the stream ends.
  std::string pending;
  std::string buf(8192, '\0');
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await in.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    // The end of the stream is the normal way out, so it answers true and leaves `error`
    // untouched.
    if (ec == asio::error::eof) co_return true;
    if (ec) {
      error = ec.message();
      co_return false;
    }
    pending.append(buf.data(), n);
    std::size_t start = 0;
    // Each view points into `pending`, so `line` must copy whatever it wants to keep after it
    // returns. A false answer stops the reading but is no read error, so the result is still true.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      if (!line(std::string_view(pending.data() + start, nl - start))) co_return true;
    // The finished lines are cut off in one go after the loop. Erasing inside it would invalidate
    // `start` and move the remaining text once per line.
    pending.erase(0, start);
  }
}

}  // namespace

MemberFileWorker::MemberFileWorker(std::string os_user, platform::Child child, platform::UniqueFd in,
                                   Clock::SteadyTime now)
    : os_user_(std::move(os_user)), child_(std::move(child)), in_(std::move(in)), last_used_(now) {}

// The request pipe closes before the kill. The result of the kill is ignored, as a destructor has
// nobody to report it to.
MemberFileWorker::~MemberFileWorker() {
  in_.reset();
  (void)child_.kill();
}

bool MemberFileWorker::is_usable(Clock::SteadyTime now) const {
  std::lock_guard lock(state_mutex_);
  // The cast drops fractions: 479.9 s of disuse counts as 479 and the worker is still usable,
  // while 480.0 s is too long. A dead worker is refused whatever its age.
  return alive_ && std::chrono::duration_cast<std::chrono::seconds>(now - last_used_) < kWorkerReuseLimit;
}

void MemberFileWorker::touch(Clock::SteadyTime now) {
  std::lock_guard lock(state_mutex_);
  last_used_ = now;
}

bool MemberFileWorker::alive() const {
  std::lock_guard lock(state_mutex_);
  return alive_;
}

void MemberFileWorker::mark_dead() {
  std::lock_guard lock(state_mutex_);
  alive_ = false;
}

std::shared_ptr<ReplySlot> MemberFileWorker::register_pending(std::uint64_t id) {
  auto slot = std::make_shared<ReplySlot>(1);
  std::shared_ptr<ReplySlot> older;
  {
    std::lock_guard lock(pending_mutex_);
    auto& entry = pending_[id];
    // The older slot is moved out under the lock and closed after it, so nothing that wakes on the
    // close runs while `pending_mutex_` is held. Whoever waits on the older slot finds it closed
    // without an item.
    older = std::move(entry);
    entry = slot;
  }
  if (older) older->close();
  return slot;
}

// Looking up and removing are one step under the lock, so a slot goes either to its reply or to
// `fail_all_pending`, not to both. A second reply with the same id gets null.
std::shared_ptr<ReplySlot> MemberFileWorker::take_pending(std::uint64_t id) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return nullptr;
  auto slot = std::move(it->second);
  pending_.erase(it);
  return slot;
}

void MemberFileWorker::fail_all_pending() {
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> dropped;
  {
    std::lock_guard lock(pending_mutex_);
    // The swap empties the map at once, and the slots are then closed without the lock, for the
    // same reason as in `register_pending`.
    dropped.swap(pending_);
  }
  for (auto& [id, slot] : dropped) slot->close();
}

Result<void> MemberFileWorker::write_line(std::string_view line) {
  // Held for the whole line, not for each write: a pipe may take a long line in pieces, and
  // another writer's bytes between them would spoil both requests.
  std::lock_guard lock(in_mutex_);
  while (!line.empty()) {
    const ssize_t n = platform::write_no_sigpipe(in_.get(), line.data(), line.size());
    // An interrupted write has taken no bytes, so the same rest is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) return fail("the pipe accepts no more bytes");
    // Continue after the accepted part: if 65536 bytes of a 100000-byte line went through, 34464
    // are left. After an error part of the line may already be in the pipe.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void MemberFileWorker::keep_output(platform::UniqueFd out, platform::UniqueFd err) {
  std::lock_guard lock(output_mutex_);
  output_ = {.out = std::move(out), .err = std::move(err)};
}

MemberFileWorker::Output MemberFileWorker::take_output() {
  std::lock_guard lock(output_mutex_);
  // Leaves invalid descriptors behind, so a second `start_file_worker_readers` finds nothing to
  // read and starts no task.
  return std::exchange(output_, Output{});
}

asio::awaitable<void> read_file_worker_replies(std::string os_user, platform::UniqueFd out, std::weak_ptr<MemberFileWorker> worker) {
  // `release` hands the descriptor over to the stream, which closes it when this task ends;
  // keeping it in `out` as well would close it twice.
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, out.release());
  std::string error;
  auto on_line = [&](std::string_view line) {
    // The strong handle lasts for one line. Holding it across the wait for the next read would
    // keep the worker alive after its last user has dropped it. Once the worker is gone, false
    // ends the reading.
    auto handle = worker.lock();
    if (!handle) return false;
    auto reply = read_worker_reply(line);
    // A stray line costs no request its answer: it is logged without its text and reading goes on.
    if (!reply) {
      log().debug("file worker printed a non-reply line", {log::kv("user", os_user)});
      return true;
    }
    // An id without a slot is ignored. The slot has room for one item and gets one push; closing
    // it afterwards tells the waiter that nothing more comes.
    if (auto slot = handle->take_pending(reply->id)) {
      (void)slot->try_push(std::move(reply->message_texts));
      slot->close();
    }
    return true;
  };
  const bool clean = co_await each_line(in, on_line, error);
  if (!clean) log().warn("file worker output failed", {log::kv("user", os_user), log::kv("error", error)});
  if (auto handle = worker.lock()) {
    // Dead first, then the slots: a request woken by its closed slot already sees `alive()` false
    // and does not take this worker for a usable one.
    handle->mark_dead();
    handle->fail_all_pending();
  }
  log().debug("team member file worker exited", {log::kv("user", os_user)});
}

asio::awaitable<void> read_file_worker_stderr(std::string os_user, platform::UniqueFd err) {
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, err.release());
  std::string error;
  // This reader needs no worker handle, as each line is just logged with the user's name, and it
  // goes on until the pipe ends or fails.
  auto on_line = [&](std::string_view line) {
    log().warn("file worker stderr", {log::kv("user", os_user), log::kv("line", line)});
    return true;
  };
  co_await each_line(in, on_line, error);
}

Result<std::shared_ptr<MemberFileWorker>> adopt_member_file_worker(const std::string& os_user, platform::Child child,
                                                                   Clock::SteadyTime now) {
  // The pipes are taken out before `child` itself is moved into the worker. On an early return for
  // a missing pipe, the ones already taken close with these locals.
  platform::UniqueFd in = std::move(child.in());
  platform::UniqueFd out = std::move(child.out());
  platform::UniqueFd err = std::move(child.err());
  if (!in.valid()) return fail("worker stdin");
  if (!out.valid()) return fail("worker stdout");
  if (!err.valid()) return fail("worker stderr");
  auto worker = std::make_shared<MemberFileWorker>(os_user, std::move(child), std::move(in), now);
  worker->keep_output(std::move(out), std::move(err));
  log().info("started a team member file worker", {log::kv("user", os_user)});
  return worker;
}

void start_file_worker_readers(const std::shared_ptr<MemberFileWorker>& worker, const asio::any_io_executor& loop) {
  // The tasks get the user name by value and the reply reader a weak pointer, so neither depends
  // on the caller's handle staying alive.
  auto output = worker->take_output();
  if (output.out.valid())
    spawn_logged(loop, "file worker replies",
                 read_file_worker_replies(worker->os_user(), std::move(output.out), std::weak_ptr<MemberFileWorker>(worker)));
  if (output.err.valid())
    spawn_logged(loop, "file worker stderr", read_file_worker_stderr(worker->os_user(), std::move(output.err)));
}

Result<std::shared_ptr<MemberFileWorker>> start_member_file_worker_handle(const std::string& os_user,
                                                                          Clock::SteadyTime now,
                                                                          std::optional<std::filesystem::path> program) {
  auto child = start_member_file_worker(os_user, std::move(program));
  // The spawn error keeps its own text and gains the user's name as context.
  if (!child) return std::unexpected(std::move(child.error()).context(fmt::format("start the file worker for {}", os_user)));
  return adopt_member_file_worker(os_user, std::move(*child), now);
}

}  // namespace wendro::daemon::fs_worker
