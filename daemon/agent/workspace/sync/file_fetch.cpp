/*
 * Copies one listed workspace file from a peer, chunk by chunk, and puts it in place once its size
 * and SHA-256 agree with the listing. The callback from workspace_file_transfer looks up the
 * agent's folder and calls fetch_workspace_file, which checks the pending row, takes one of the
 * shared permits and tries the sources in order. Each try writes a part file of its own beside the
 * target, which is renamed over the target on success and removed on failure. Disk and database
 * work runs on the blocking pool. The pending row goes last, so an interruption before that leaves
 * the file listed for another fetch.
 */
#include "daemon/agent/workspace/sync/file_fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/workspace/sync/manifest.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/core/logging.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "util/crypto/hash.hpp"
#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

const Log& fetch_log() {
  static const Log l("wendro_daemon::agent_workspace");
  return l;
}

// Writes the high half of each byte first, so 0x3f becomes "3f". The result is compared with the
// listed hash as text, which makes the lowercase digits matter.
std::string hex_of(const crypto::Key32& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : key) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The relative path as plain names: no empty, "." or ".." part, nothing absolute.
Result<std::vector<std::string>> path_parts(const std::string& path) {
  if (path.empty()) return fail("workspace path is empty");
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // A leading slash gives an empty first part and a trailing one an empty last part, so "/a",
    // "a/" and "a//b" are refused here along with "a/../b".
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos)
      return failf("unsafe workspace path {}", path);
    parts.push_back(std::move(part));
    // The last part is added before this return, so a successful result has at least one element
    // and back() is valid for the caller.
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// The part file of one attempt, open for writing, in the folder of the final file.
struct PartFile {
  // Kept open for the whole attempt: the later rename and unlink work relative to this descriptor,
  // so they reach the same folder even if its path changes meanwhile.
  UniqueFd parent;
  UniqueFd file;
  std::string part_name, final_name;
};

// Walks to the file's folder below the workspace, one component at a time and never through a
// link, making missing folders; refuses a final name that is a link; creates the part file.
Result<PartFile> prepare_part_file(const fs::path& workspace, const std::string& path, bool executable) {
  auto parts = path_parts(path);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // The workspace folder must already exist and must not itself be a link; only folders below it
  // are made.
  const int root = ::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return platform::fail_errno(errno, "failed to open agent workspace {}", workspace.string());
  UniqueFd dir(root);
  // Stops before the last part, which is the file: "docs/a/b.md" opens docs, then a.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const auto& name = (*parts)[i];
    int next = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means something else made the name since the first open, perhaps another fetch. The
      // second open then decides whether it really is a folder.
      if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return platform::fail_errno(errno, "failed to make folder {} of {}", name, path);
      next = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return platform::fail_errno(errno, "{} of {} is not a folder of the workspace", name, path);
    dir = UniqueFd(next);
  }
  const std::string final_name = parts->back();
  struct stat st {};
  // A failed lookup is not an error, as the file is normally missing here. An existing plain file
  // passes and is replaced at the end.
  if (::fstatat(dir.get(), final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return failf("{} is a symbolic link", path);
    if (S_ISDIR(st.st_mode)) return failf("{} is a folder on this node", path);
  }
  // A fresh id for each attempt, with O_EXCL below, keeps two attempts at one file from writing
  // into the same part. For "notes.md" the name is ".notes.md.", 32 hexadecimal digits and
  // ".wendro-part".
  std::string id = Uuid::v4().to_string();
  std::erase(id, '-');
  std::string part_name = "." + final_name + "." + id + ".wendro-part";
  // The rename carries the mode along, so the executable bit has to be chosen here; the process
  // umask still applies.
  const int fd = ::openat(dir.get(), part_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          executable ? 0755 : 0644);
  if (fd < 0) return platform::fail_errno(errno, "failed to create the part file of {}", path);
  return PartFile{std::move(dir), UniqueFd(fd), std::move(part_name), final_name};
}

// A write may take fewer bytes than offered: if 40000 of 65536 go through, the next round offers
// the other 25536. An interrupted call is repeated, and an empty buffer writes nothing and
// succeeds.
Result<void> write_all(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail_errno(errno, "failed to write {}", path);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Replaces whatever plain file stands at the final name; the digest is kept for the next scan.
Result<void> place_part_file(PartFile& part, const fs::path& workspace, const std::string& path, const std::string& hash) {
  // Flushed before the rename, so that after a crash the final name does not stand for contents
  // that never reached the disk.
  if (::fsync(part.file.get()) != 0) return platform::fail_errno(errno, "failed to flush {}", path);
  part.file.reset();
  struct stat st {};
  // Looked at again because the whole transfer lies between this and the first check, and the
  // rename would replace a link made meanwhile.
  if (::fstatat(part.parent.get(), part.final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return failf("{} is a symbolic link", path);
  // Both names are in one folder, so the switch is atomic: a reader sees the old file or the
  // complete new one.
  if (::renameat(part.parent.get(), part.part_name.c_str(), part.parent.get(), part.final_name.c_str()) != 0)
    return platform::fail_errno(errno, "failed to place {}", path);
  // The digest is remembered with size and modification time in nanoseconds; 12 seconds and 5
  // nanoseconds become 12000000005. A failed lookup is no error, since the file is already in
  // place.
  if (::fstatat(part.parent.get(), part.final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    remember_workspace_digest(workspace, path, static_cast<std::uint64_t>(st.st_size), mtime, hash);
  }
  return {};
}

// Used after a failed attempt. The part still has its own name then, because place_part_file
// reports no error once its rename has succeeded.
void remove_part_file(PartFile& part) {
  part.file.reset();
  ::unlinkat(part.parent.get(), part.part_name.c_str(), 0);
}

// One attempt from one peer: the file in place, or why not.
asio::awaitable<Result<void>> fetch_from_peer(const WorkspaceFileFetch& ctx, const Uuid& agent_id, const fs::path& workspace,
                                              const db::AgentWorkspaceEntry& listed, const Uuid& peer) {
  auto prepared = co_await run_blocking(ctx.blocking, [&] { return prepare_part_file(workspace, listed.path, listed.executable); });
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  PartFile part = std::move(*prepared);
  // The steps are a nested coroutine so that all their early returns end at the one cleanup below.
  // It is awaited right here, so the captured references stay valid.
  auto attempt = [&]() -> asio::awaitable<Result<void>> {
    crypto::Sha256 digest;
    std::uint64_t offset = 0;
    // The body runs at least once, so even an empty file needs a reply in which the peer confirms
    // size 0.
    do {
      const ClientMessage request =
          ClientMessage::make(client_message::ReadAgentWorkspaceFile{.agent_id = agent_id, .path = listed.path, .offset = offset});
      std::string text = to_json(request);
      auto answer = co_await ctx.peers.forward_to_peer(peer, std::move(text), kWorkspaceChunkTimeout);
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      auto replies = read_server_message_list(*answer);
      if (!replies) co_return std::unexpected(std::move(replies.error()));
      if (replies->empty()) co_return fail("peer sent no reply");
      // The last message of the answer decides; earlier ones are ignored.
      const auto& reply = replies->back();
      if (const auto* error = reply.get<server_message::Error>()) co_return fail(error->message);
      const auto* chunk = reply.get<server_message::AgentWorkspaceFileChunk>();
      if (!chunk || chunk->offset != offset) co_return fail("unexpected reply to a workspace file read");
      // Tested on each chunk, so a file that changed its size at the peer ends the attempt early.
      // A change that keeps the size shows up in the hash at the end.
      if (chunk->size != listed.size) co_return failf("peer holds another version ({} bytes, listed {})", chunk->size, listed.size);
      const auto& bytes = chunk->data.bytes;
      // Without this the offset would stay where it is and the loop would ask for the same chunk
      // forever.
      if (bytes.empty() && offset < listed.size) co_return fail("peer sent an empty chunk before the end of the file");
      // Tested before anything is written: with 100 bytes listed and 60 received, a chunk of 41 is
      // refused.
      if (offset + bytes.size() > listed.size) co_return fail("peer sent more than the file holds");
      digest.update(crypto::ByteView(bytes.data(), bytes.size()));
      auto written = co_await run_blocking(ctx.blocking, [&] { return write_all(part.file.get(), bytes, listed.path); });
      if (!written) co_return written;
      offset += bytes.size();
    } while (offset < listed.size);
    if (hex_of(digest.finish()) != listed.hash) co_return fail("fetched bytes do not match the listed hash");
    co_return co_await run_blocking(ctx.blocking, [&] { return place_part_file(part, workspace, listed.path, listed.hash); });
  };
  auto done = co_await attempt();
  if (!done) co_await run_blocking(ctx.blocking, [&] {
      remove_part_file(part);
      return true;
    });
  co_return done;
}

}  // namespace

// Takes a free permit, or queues and sleeps on a timer set to the end of time, which release()
// cancels to wake it.
asio::awaitable<WorkspaceFetchPermits::Permit> WorkspaceFetchPermits::acquire() {
  auto waiter = std::make_shared<Waiter>();
  waiter->wake = std::make_shared<Timer>(co_await asio::this_coro::executor, Timer::time_point::max());
  {
    // The look at the free count and the queueing share one lock, so a release cannot fall between
    // them and leave a waiter asleep beside a free permit.
    std::lock_guard hold(mutex_);
    if (free_ > 0) {
      --free_;
      co_return Permit(this);
    }
    waiters_.push_back(waiter);
  }
  for (;;) {
    boost::system::error_code ec;
    co_await waiter->wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard hold(mutex_);
    // The flag decides, not the way the wait ended; a wake-up without a grant goes back to sleep.
    if (waiter->granted) co_return Permit(this);
  }
}

// With a queue, the permit goes straight to the longest waiter and the free count stays as it is,
// so a newcomer cannot overtake. With none free and one waiting, the count remains 0.
void WorkspaceFetchPermits::release() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard hold(mutex_);
    if (waiters_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
    next->granted = true;
  }
  // The timer belongs to the waiter's executor.
  auto wake = next->wake;
  // The handler holds the timer by shared pointer, so it still exists when the cancel runs, even
  // if the waiter is gone.
  asio::post(wake->get_executor(), [wake] { wake->cancel(); });
}

std::size_t WorkspaceFetchPermits::available() {
  std::lock_guard hold(mutex_);
  return free_;
}

// One set for the whole process, so the limit of four covers the files of all agents together.
WorkspaceFetchPermits& workspace_fetch_permits() {
  static WorkspaceFetchPermits permits(4);
  return permits;
}

// Gives skipped when the pending row is gone or now lists another version, and failed when no
// source delivered. One permit covers all the tries for the file, taken after the row check so
// that outdated work does not queue.
asio::awaitable<Result<FileFetch>> fetch_workspace_file(const WorkspaceFileFetch& ctx, const Uuid& agent_id, const fs::path& workspace,
                                                        const db::AgentWorkspaceEntry& listed, const std::vector<Uuid>& sources) {
  const std::string id = agent_id.to_string();
  auto row = co_await run_blocking(ctx.blocking, [&] { return db::load_agent_workspace_pending_file(ctx.db, id, listed.path); });
  if (!row) co_return std::unexpected(std::move(row.error()).context("failed to load a pending workspace file"));
  if (!*row || (*row)->entry != listed) co_return FileFetch::skipped;
  auto permit = co_await ctx.permits.acquire();
  bool fetched = false;
  for (const Uuid& peer : sources) {
    auto done = co_await fetch_from_peer(ctx, agent_id, workspace, listed, peer);
    if (done) {
      fetched = true;
      break;
    }
    // A peer that cannot deliver is an expected case: it is noted and the next source starts over
    // with a new part file.
    fetch_log().debug("agent workspace file fetch from peer failed", {kv("agent_id", id), kv("path", listed.path),
                                                                      kv("peer", peer.to_string()), kv("error", done.error().to_string())});
  }
  // Also reached with an empty source list. The row stays, so a later pass tries again.
  if (!fetched) co_return FileFetch::failed;
  const std::optional<std::string> hash = listed.hash;
  auto cleared = co_await run_blocking(ctx.blocking, [&] { return db::delete_agent_workspace_pending_file(ctx.db, id, listed.path, hash); });
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  co_return FileFetch::fetched;
}

std::function<asio::awaitable<Result<FileFetch>>(Uuid, db::PendingWorkspaceFile, std::vector<std::string>)>
workspace_file_transfer(std::shared_ptr<const AgentServices> services, std::shared_ptr<server::PeerForwarder> peers) {
  return [services, peers](Uuid agent_id, db::PendingWorkspaceFile file,
                           std::vector<std::string> sources) -> asio::awaitable<Result<FileFetch>> {
    // Reported as a failed file, not as an error, so the caller's pass goes on to its next file.
    if (!services->db || !services->blocking || !peers) co_return FileFetch::failed;
    // Loaded for each file, so a workspace that moved during a pass receives the files still to
    // come in its new folder.
    auto agent = co_await run_blocking(*services->blocking, [&] { return db::load_agent(*services->db, agent_id.to_string()); });
    if (!agent) co_return std::unexpected(std::move(agent.error()));
    if (!*agent || (*agent)->workspace_dir.empty()) co_return FileFetch::skipped;
    std::vector<Uuid> nodes;
    // Sources that are not UUIDs are dropped; if none remains, the file ends as failed.
    for (const auto& source : sources)
      if (auto node = Uuid::parse(source)) nodes.push_back(*node);
    const WorkspaceFileFetch ctx{*services->db, *peers, *services->blocking, workspace_fetch_permits()};
    const fs::path folder = (*agent)->workspace_dir;
    co_return co_await fetch_workspace_file(ctx, agent_id, folder, file.entry, nodes);
  };
}

}  // namespace wendro::daemon::agent
