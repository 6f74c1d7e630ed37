/*
 * Turns an agent's workspace folder into a sorted list of entries, folds in what peers still owe
 * this node, and stores and announces the list when it differs from the stored one. A scan walks
 * the tree by descriptors and reuses digests from a process-wide cache, so unchanged files are not
 * read again. The order in a reconcile matters: scan, fold in pending rows, compare, store, then
 * tell the peers and the clients. Chunk reads are answered from the stored list and the pending
 * rows first, and only then from the disk. One mutex guards the digest cache and the set of files
 * already logged.
 */
#include "daemon/agent/workspace/sync/manifest.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/timed_lock.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/crypto/hash.hpp"
#include "util/platform/sys_error.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

const Log& handlers_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// Matched by exact name at any depth, and only against folders: a regular file called "build" is
// still listed, and so is a folder called "Build". A match leaves out the folder itself and
// everything below it.
constexpr std::string_view kSkippedFolders[] = {".git",   ".next",  "build",  ".venv",       "target",       "vendor", ".cargo",
                                                ".gradle", "dist", "venv", "__pycache__", "node_modules", ".docker-cache"};

bool skipped_folder(std::string_view name) {
  return std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders);
}

// Digests by folder and path, valid while the size and modification time stay the same.
struct CachedDigest {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::string hash;
};
// Guards both containers below. It is not recursive and note_unreplicated_workspace_file takes it,
// so that function must not be called with it held.
std::mutex digest_mutex;
// Keyed by the folder string as the scan was given it, then by the path relative to that folder.
std::map<std::pair<std::string, std::string>, CachedDigest> digests;
std::set<std::string> logged_left_out;


// Reads from the descriptor's current offset to the end, so it needs a freshly opened one. `shown`
// only serves the error text.
Result<std::string> workspace_file_hash(int fd, std::string_view shown) {
  crypto::Sha256 digest;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail_errno(errno, "failed to read {}", shown);
    }
    if (n == 0) break;
    digest.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)));
  }
  const auto key = digest.finish();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Two lowercase digits for each byte, high half first: 0xAF gives "af", so the 32 bytes of a
  // SHA-256 become 64 characters.
  for (auto b : key) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// State shared by the whole recursion. `limits` is a reference and must outlive the walk;
// `seen_paths` collects the files listed, so that the scan can drop cached digests of the others.
struct Walk {
  const ScanLimits& limits;
  std::string folder_key;
  std::vector<db::AgentWorkspaceEntry> entries;
  std::uint64_t total = 0;
  std::set<std::string> seen_paths;
};

// One folder, opened beneath its parent without following links; `prefix` is its relative path.
Result<void> walk_agent_workspace(Walk& w, int dir_fd, const std::string& prefix, const fs::path& shown) {
  // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
  // `dir_fd` open for the fstatat and openat calls below.
  const int own = ::dup(dir_fd);
  if (own < 0) return platform::fail_errno(errno, "failed to list {}", shown.string());
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return platform::fail_errno(errno, "failed to list {}", shown.string());
  }
  // The names are collected and the stream closed before any descent, so a deep tree does not hold
  // an open directory stream for every level.
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // Folders count towards the entry limit as well as files. Passing it, or meeting a name that
    // is not UTF-8, fails the whole scan, whereas the size limits further down only leave out the
    // file concerned.
    if (w.entries.size() >= w.limits.max_entries) return failf("agent workspace has more than {} entries", w.limits.max_entries);
    if (!text::is_valid_utf8(name)) return fail("workspace path is not valid UTF-8");
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    // A link is reported as a link here, so it is neither a folder nor a regular file and drops
    // out below.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      if (skipped_folder(name)) continue;
      // O_NOFOLLOW and O_DIRECTORY check again at the open, since the name may have been replaced
      // by a link or a file after the fstatat.
      const int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      UniqueFd sub_fd(sub);
      // Added before descending, so an empty folder is listed too.
      w.entries.push_back({.path = rel, .is_dir = true, .size = 0, .hash = "", .executable = false});
      if (auto r = walk_agent_workspace(w, sub_fd.get(), rel, shown / name); !r) return r;
      continue;
    }
    // Part files are copies still being written by a fetch; listing one would announce unfinished
    // content to the peers.
    if (!S_ISREG(st.st_mode) || name.ends_with(".wendro-part")) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > w.limits.max_file_bytes) {
      note_unreplicated_workspace_file(shown / name, fmt::format("larger than the {} MiB per-file replication limit", w.limits.max_file_bytes >> 20));
      continue;
    }
    // The file is passed over but the walk goes on, so a later, smaller one may still fit. With
    // 1.9 GiB counted against a limit of 2 GiB, a 300 MiB file is left out and a 50 MiB one after
    // it is taken.
    if (w.total + size > w.limits.max_total_bytes) {
      note_unreplicated_workspace_file(shown / name, fmt::format("the workspace is past its {} GiB replication limit", w.limits.max_total_bytes >> 30));
      continue;
    }
    // Whole nanoseconds, so two writes within the same second can be told apart: 5 s and 20 ns
    // become 5'000'000'020.
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Stays empty on a cache miss, which is what the test below relies on. The lock covers only
    // the lookup, so hashing a large file does not hold up other scans.
    std::string hash;
    {
      std::lock_guard hold(digest_mutex);
      auto it = digests.find({w.folder_key, rel});
      if (it != digests.end() && it->second.size == size && it->second.mtime_ns == mtime) hash = it->second.hash;
    }
    if (hash.empty()) {
      const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      UniqueFd file(fd);
      auto digest = workspace_file_hash(file.get(), rel);
      if (!digest) continue;  // unreadable: not replicated this time
      hash = std::move(*digest);
      std::lock_guard hold(digest_mutex);
      digests[{w.folder_key, rel}] = {size, mtime, hash};
    }
    // Counted only once the digest is known, so an unreadable file uses up none of the total.
    w.total += size;
    w.seen_paths.insert(rel);
    // The execute bit is not looked at: scanned entries carry false, so a change of mode alone
    // does not alter the list.
    w.entries.push_back({.path = rel, .is_dir = false, .size = size, .hash = std::move(hash), .executable = false});
  }
  return {};
}

Result<std::vector<db::AgentWorkspaceEntry>> stored_entries(db::Database& database, const std::string& agent_id) {
  auto guard = db::lock_db(database.reader());
  if (!guard) return std::unexpected(std::move(guard.error()));
  return db::query_agent_workspace_entries(guard->conn(), agent_id);
}

bool has_own_folder(AgentWorkspaceKind kind) { return kind == AgentWorkspaceKind::Dedicated || kind == AgentWorkspaceKind::Assistant; }

}  // namespace

void note_unreplicated_workspace_file(const fs::path& file, std::string reason) {
  {
    // The set is kept for the life of the process and holds only the path, so a file left out
    // later for another reason is not logged again. The lock is released before the log call.
    std::lock_guard hold(digest_mutex);
    if (!logged_left_out.insert(file.string()).second) return;
  }
  handlers_log().warn("agent workspace file left out of replication", {kv("file", file.string()), kv("reason", std::move(reason))});
}

Result<void> reconcile_pending_workspace_files(db::Database& db, const std::string& agent_id,
                                               std::vector<db::AgentWorkspaceEntry>& listing) {
  // On an error the listing may be partly folded and unsorted, so the caller must not use it.
  auto pending = db::load_agent_workspace_pending(db, agent_id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  for (const auto& row : *pending) {
    auto local = std::find_if(listing.begin(), listing.end(), [&](const db::AgentWorkspaceEntry& e) { return e.path == row.entry.path; });
    // Say the row was made when the local hash was "aa". Still "aa" in the listing: the peer's
    // entry replaces it and the row stays. Now "bb", a folder, or gone: the row is deleted and the
    // local state stands. With no hash in the row, a path absent from the listing is added, and
    // one that has appeared here since wins over the row.
    bool keep = false;
    if (local != listing.end()) {
      // The local file is as it was when the row was made: the peer's version is the one to list.
      keep = row.local_hash && !local->is_dir && local->hash == *row.local_hash;
      if (keep) *local = row.entry;
    } else {
      // New to this node, not yet here: listed as the peer has it. Removed here since: gone.
      keep = !row.local_hash;
      if (keep) listing.push_back(row.entry);
    }
    if (!keep)
      if (auto r = db::delete_agent_workspace_pending_file(db, agent_id, row.entry.path, std::nullopt); !r)
        return std::unexpected(std::move(r.error()));
  }
  // Entries taken from rows were appended at the end, so the order has to be restored before the
  // list is compared with the stored one.
  std::sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return {};
}

void remember_workspace_digest(const fs::path& folder, const std::string& path, std::uint64_t size, std::int64_t mtime_ns,
                               std::string hash) {
  // The folder must be spelled as the scan will spell it and the path be relative with "/" between
  // parts; otherwise the lookup misses and the file is hashed again.
  std::lock_guard hold(digest_mutex);
  digests[{folder.string(), path}] = {size, mtime_ns, std::move(hash)};
}

Result<std::vector<db::AgentWorkspaceEntry>> scan_workspace_entries(const fs::path& folder, const ScanLimits& limits) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return platform::fail_errno(errno, "failed to open agent workspace {}", folder.string());
  UniqueFd root(fd);
  Walk w{.limits = limits, .folder_key = folder.string(), .entries = {}, .total = 0, .seen_paths = {}};
  if (auto r = walk_agent_workspace(w, root.get(), "", folder); !r) return std::unexpected(std::move(r.error()));
  // The walk's order is not the order of full paths. It yields "a", "a/b", "a.txt", while by path
  // "a.txt" precedes "a/b" because "." sorts before "/".
  std::sort(w.entries.begin(), w.entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  // Forgets digests of files under this folder that the walk did not list, so deleted files do not
  // pile up in the cache. Entries of other folders are kept.
  std::lock_guard hold(digest_mutex);
  for (auto it = digests.begin(); it != digests.end();)
    it = it->first.first == w.folder_key && !w.seen_paths.count(it->first.second) ? digests.erase(it) : std::next(it);
  return std::move(w.entries);
}

AgentWorkspaceChange compute_workspace_change(const std::vector<db::AgentWorkspaceEntry>& replicated, const std::optional<Timestamp>& base,
                                              const std::vector<db::AgentWorkspaceEntry>& scanned) {
  // The views and pointers refer into the two argument vectors, which outlive these local
  // containers.
  std::map<std::string_view, const db::AgentWorkspaceEntry*> before;
  for (const auto& e : replicated) before[e.path] = &e;
  std::set<std::string_view> now;
  AgentWorkspaceChange change{.base_updated_at = base, .entries = {}, .removed = {}};
  // With a and b replicated and a scan that finds a unchanged, b with a new hash and c, the
  // entries are b and c. Had b been missing from the scan, it would be in `removed` instead.
  // Against an empty replicated list the result is the full scan with nothing removed.
  for (const auto& e : scanned) {
    now.insert(e.path);
    auto it = before.find(e.path);
    if (it == before.end() || !(*it->second == e))
      change.entries.push_back({.path = e.path, .is_dir = e.is_dir, .size = e.size, .hash = e.hash, .executable = e.executable});
  }
  for (const auto& e : replicated)
    if (!now.count(e.path)) change.removed.push_back(e.path);
  return change;
}

Result<bool> reconcile_shared_agent_workspace(const AgentServices& s, const Uuid& agent_id) {
  auto agent = load_agent_record(*s.db, agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (!has_own_folder(agent->workspace_kind)) return false;
  // A pin needs the cluster; a pinned agent's files are another node's to list.
  if (agent->pinned_node_id && (!s.this_node || *agent->pinned_node_id != *s.this_node)) return false;
  auto scanned = scan_workspace_entries(agent->workspace_dir);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  // Files still on their way from a peer keep the peer's version in the list, or this node
  // would announce the older copy back over the newer one.
  if (auto r = reconcile_pending_workspace_files(*s.db, agent->id, *scanned); !r) return std::unexpected(std::move(r.error()));
  auto stored = stored_entries(*s.db, agent->id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // An unchanged list ends here with no new workspace time and no messages, so repeated calls stay
  // quiet.
  if (*stored == *scanned) return false;
  // One time for both the stored list and the gossip record, so that the two agree.
  const auto now = Timestamp::now();
  if (auto r = db::replace_agent_workspace_entries(*s.db, agent->id, *scanned, now); !r)
    return std::unexpected(std::move(r.error()));
  // The peers take the whole new list (no base): a list built on a base the cluster state does
  // not hold would be dropped there, and every later one with it.
  if (s.gossip_record)
    s.gossip_record(PeerMessage::make(peer_message::AgentWorkspaceUpdated{
        .agent_id = agent_id, .updated_at = now, .change = compute_workspace_change({}, std::nullopt, *scanned)}));
  // Loaded again because the record read at the start predates the new list.
  auto updated = load_agent_record(*s.db, agent_id);
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (s.publish) {
    const auto message = ServerMessage::make(server_message::AgentUpdated{agent_info_of(*updated, s.this_node)});
    s.publish(message);
  }
  // Peers take the new list (and fetch what they lack); the change here stands either way.
  if (auto sent = replicate_agent(s, agent_id); !sent)
    handlers_log().warn("could not hand the workspace list to the peers",
                        {kv("agent_id", agent_id.to_string()), kv("error", sent.error().to_string())});
  return true;
}

void reconcile_workspace_in_background(std::shared_ptr<const AgentServices> services, const Uuid& agent_id) {
  // Without a pool and a loop there is nowhere to run the scan, and the call does nothing.
  if (!services->blocking || !services->loop) return;
  // The captures are copies: the shared pointer keeps the services alive until the work ends, and
  // the caller's id reference may be gone by then.
  spawn_logged(services->loop, "agent workspace reconcile", [services, agent_id]() -> boost::asio::awaitable<void> {
    auto reconciled = co_await run_blocking(*services->blocking, [&] { return reconcile_shared_agent_workspace(*services, agent_id); });
    if (!reconciled)
      handlers_log().warn("failed to reconcile shared agent workspace",
                          {kv("agent_id", agent_id.to_string()), kv("error", reconciled.error().to_string())});
  });
}

Result<UniqueFd> open_workspace_file(const std::string& folder, const std::string& path) {
  if (path.empty()) return fail("workspace path is empty");
  const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return platform::fail_errno(errno, "failed to open agent workspace {}", folder);
  UniqueFd current(root);
  std::vector<std::string> parts;
  // "src/a.txt" gives "src" and "a.txt". A leading, trailing or doubled "/" gives an empty part,
  // which the loop below refuses, so an absolute path does not get through.
  for (std::size_t start = 0;;) {
    const auto end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return failf("{} is not a regular file", path);
    // Parts before the last must be folders. O_NONBLOCK keeps the open of a named pipe without a
    // writer from hanging; the check after the loop then refuses it.
    const int next = ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY));
    if (next < 0) return failf("{} is not a regular file", path);
    current = UniqueFd(next);
  }
  // Checked on the open descriptor rather than by name, so the file tested is the one the caller
  // will read.
  struct stat st {};
  if (::fstat(current.get(), &st) != 0 || !S_ISREG(st.st_mode)) return failf("{} is not a regular file", path);
  return current;
}

Result<server_message::AgentWorkspaceFileChunk> serve_workspace_file_read(const AgentServices& s,
                                                                          const client_message::ReadAgentWorkspaceFile& request) {
  auto agent = load_agent_record(*s.db, request.agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  const auto id = request.agent_id.to_string();
  auto entries = stored_entries(*s.db, agent->id);
  if (!entries) return std::unexpected(std::move(entries.error()));
  const bool listed = std::any_of(entries->begin(), entries->end(), [&](const auto& e) { return !e.is_dir && e.path == request.path; });
  if (!listed) return failf("{} is not a replicated file of agent {}", request.path, id);
  // The list already shows the peer's version of a pending file, while the disk may hold the older
  // copy or none. Serving it would send bytes that do not match the listed hash.
  auto pending = db::agent_has_pending_workspace_files(*s.db, agent->id, request.path);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (*pending) return failf("{} of agent {} has not reached this node yet", request.path, id);
  auto opened = open_workspace_file(agent->workspace_dir, request.path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  UniqueFd current = std::move(*opened);
  struct stat st {};
  if (::fstat(current.get(), &st) != 0) return failf("{} is not a regular file", request.path);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // This also keeps the subtraction below from wrapping. An offset equal to the size is allowed
  // and gives an empty chunk.
  if (request.offset > size) return failf("offset {} is past the end of {} ({} bytes)", request.offset, request.path, size);
  // For a file of 2,500,000 bytes, offsets 0 and 1,048,576 give full chunks and offset 2,097,152
  // gives the last 402,848 bytes.
  std::vector<std::uint8_t> data(std::min<std::uint64_t>(kWorkspaceChunkBytes, size - request.offset));
  std::size_t got = 0;
  // pread may return less than asked, so it is repeated from where it stopped. A zero means the
  // file shrank after the fstat; the chunk is then cut to what was read, while `size` still
  // reports the earlier length.
  while (got < data.size()) {
    const auto n = ::pread(current.get(), data.data() + got, data.size() - got, static_cast<off_t>(request.offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail_errno(errno, "failed to read {}", request.path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return server_message::AgentWorkspaceFileChunk{
      .agent_id = request.agent_id, .path = request.path, .offset = request.offset, .size = size, .data = {std::move(data)}};
}

}  // namespace wendro::daemon::agent
