/*
 * Keeps local copies of attachments that live on other nodes, so their content is at hand when the
 * owner is not. Each attachment has a folder of its own below the agent's, holding `state.json`
 * with the outcome of the last refresh and either a `tree.json` listing or a mirrored copy of the
 * file. A refresh asks the owning node through the peer forwarder, stores the answer on the agent
 * pool and then records success or failure. Readers treat a missing or unreadable cache file as no
 * cache at all.
 */
#include "daemon/agent/context/cache.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include "daemon/core/logging.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/node_fs.hpp"
#include "protocol/server_message/server_message.hpp"
#include "daemon/agent/pool.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTreeFile = "tree.json";
constexpr std::string_view kStateFile = "state.json";

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Replaces the file in place. Closing is part of the check, because buffered bytes may reach the
// disk only then and a full disk would otherwise go unseen.
Result<void> write_whole(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) {
    // Half a file would later be served as the cached copy.
    std::error_code ec;
    fs::remove(file, ec);
    return failf("failed to write {}", file.string());
  }
  return {};
}

Result<void> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failf("failed to create {}", folder.string());
  return {};
}

const Log& cache_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// Takes the time from the services' clock and not straight from the system, so cache stamps follow
// whatever clock the services were given. Fractions of a millisecond are cut off.
Timestamp now_of(const AgentServices& s) {
  const auto since = s.clock->now_system().time_since_epoch();
  return Timestamp::from_unix_ms(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The services may come without a source of peers. The null that results is passed on to the
// forwarding call, which also gets a way to word a refusal.
std::shared_ptr<server::PeerForwarder> forwarder_of(const AgentServices& s) { return s.peers ? s.peers() : nullptr; }

}  // namespace

std::optional<Timestamp> cached_copy_modified_at(const fs::path& file) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  // The file clock may count from another epoch than Unix time, so it is converted to the system
  // clock before the milliseconds are taken.
  const auto at = std::chrono::file_clock::to_sys(written);
  return Timestamp::from_unix_ms(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// True only when both node ids are known and differ. A standalone node, or an entry without a node
// id, has nothing to fetch from elsewhere.
bool is_remote_attachment(const AgentAttachment& attachment, const std::optional<std::string>& this_node) {
  return this_node && attachment.node_id && attachment.node_id->to_string() != *this_node;
}

Result<fs::path> chat_context_dir(const AgentServices& s, const Uuid& agent_id) {
  if (!s.data_dir) return fail("the daemon has no data folder");
  return *s.data_dir / "chat-context" / agent_id.to_string();
}

Result<fs::path> attachment_cache_dir(const AgentServices& s, const Uuid& agent_id, const Uuid& attachment_id) {
  auto dir = chat_context_dir(s, agent_id);
  if (!dir) return dir;
  return *dir / attachment_id.to_string();
}

// Rebuilds a path from any platform below `folder`: `/srv/a.txt` becomes `srv/a.txt` and
// `C:\docs\a.txt` becomes `C_/docs/a.txt`. Both separators split, whatever system this node runs
// on.
fs::path mirrored_cache_path(const fs::path& folder, std::string_view path) {
  fs::path out = folder;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string segment(path.substr(start, end - start));
    start = end + 1;
    // Dropping `..` keeps the copy below `folder`, and dropping empty segments removes a leading
    // slash. A path with nothing else in it yields `folder` itself.
    if (segment.empty() || segment == "." || segment == "..") continue;
    for (char& c : segment)
      if (c == ':') c = '_';
    out /= segment;
  }
  return out;
}

Result<void> write_mirrored_copy(const fs::path& copy, std::string_view content) {
  if (auto made = create_folders(copy.parent_path()); !made) return made;
  return write_whole(copy, content);
}

std::optional<std::string> read_mirrored_copy(const fs::path& copy) { return read_whole(copy); }

// A listing that does not parse is treated like a missing one; the next successful refresh writes
// it anew.
std::optional<AttachmentTreeCache> read_tree_cache(const fs::path& folder) {
  auto text = read_whole(folder / kTreeFile);
  if (!text) return std::nullopt;
  auto tree = rec::read_text<AttachmentTreeCache>(*text);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

Result<void> write_tree_cache(const fs::path& folder, const AttachmentTreeCache& tree) {
  if (auto made = create_folders(folder); !made) return made;
  return write_whole(folder / kTreeFile, rec::to_json(tree));
}

std::optional<AttachmentStateCache> read_state_cache(const fs::path& folder) {
  auto text = read_whole(folder / kStateFile);
  if (!text) return std::nullopt;
  auto state = rec::read_text<AttachmentStateCache>(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

// Best effort: a failure to store the state is dropped, so it does not change the result of the
// refresh it describes.
void write_state_cache(const fs::path& folder, const std::optional<Timestamp>& last_ok_at,
                       const std::optional<std::string>& last_error) {
  if (!create_folders(folder)) return;
  const AttachmentStateCache state{.last_ok_at = last_ok_at, .last_error = last_error};
  (void)write_whole(folder / kStateFile, rec::to_json(state));
}

// Without a usable listing this gives no files and false, the same as for an empty folder.
// `attachment_cached_at` tells the two apart, as it returns nothing when no listing is stored.
std::pair<std::vector<FsTreeFile>, bool> cached_tree_files(const AgentServices& s, const Uuid& agent_id,
                                                           const AgentAttachment& attachment) {
  auto folder = attachment_cache_dir(s, agent_id, attachment.id);
  if (!folder) return {};
  auto tree = read_tree_cache(*folder);
  if (!tree) return {};
  return {std::move(tree->files), tree->truncated};
}

std::optional<Timestamp> attachment_cached_at(const AgentServices& s, const Uuid& agent_id, const AgentAttachment& attachment) {
  auto folder = attachment_cache_dir(s, agent_id, attachment.id);
  if (!folder) return std::nullopt;
  if (attachment.kind == AgentAttachmentKind::Dir) {
    auto tree = read_tree_cache(*folder);
    return tree ? std::optional<Timestamp>(tree->cached_at) : std::nullopt;
  }
  // A copied file carries no stamp of its own, so the time it was written stands for the time it
  // was cached. Folders use the time kept in their listing.
  return cached_copy_modified_at(mirrored_cache_path(*folder, attachment.path));
}

// Drops the copies of all the agent's attachments at once. Errors are ignored, and a folder that
// does not exist is not one.
void remove_agent_context_cache(const AgentServices& s, const Uuid& agent_id) {
  auto dir = chat_context_dir(s, agent_id);
  if (!dir) return;
  std::error_code ec;
  fs::remove_all(*dir, ec);
}

void remove_attachment_cache(const AgentServices& s, const Uuid& agent_id, const Uuid& attachment_id) {
  auto dir = attachment_cache_dir(s, agent_id, attachment_id);
  if (!dir) return;
  std::error_code ec;
  fs::remove_all(*dir, ec);
}

asio::awaitable<Result<std::string>> fetch_context_file_from_owner(const AgentServices& s, const Uuid& agent_id,
                                                                   const std::string& path, const Uuid& owner) {
  if (!s.this_node) co_return fail(std::string(kStandaloneRemoteTarget));
  // Naming the owner in the request makes it look only among attachments local to itself, so it
  // does not pick an entry of a third node.
  const auto request = ClientMessage::make(
      client_message::ReadAgentContextFile{.agent_id = agent_id, .path = path, .node_id = owner});
  // Held in a local so the forwarder stays alive across the await, which gets only a raw pointer.
  const auto forwarder = forwarder_of(s);
  // Gives a refusal the shape of an error reply, so it ends in the same branch below as an error
  // sent by the owner.
  server::RefusalReply refusal = [](std::string text) { return server::error_reply(std::move(text)); };
  const ServerMessage answer =
      co_await server::forward_request_to_node(forwarder.get(), owner, request, kStandaloneRemoteTarget, std::move(refusal));
  if (const auto* file = answer.get<server_message::AgentContextFile>()) {
    // Caching a snapshot would stamp old content with a new time, so it counts as a failure.
    if (file->stale) co_return fail("the owning node served a snapshot instead of the file");
    co_return file->content;
  }
  if (const auto* error = answer.get<server_message::Error>()) co_return fail(error->message);
  co_return fail("unexpected reply from the owning node");
}

// The outcome is both returned and recorded in `state.json`. Local attachments succeed at once and
// leave no state behind.
asio::awaitable<Result<void>> refresh_attachment_cache(const AgentServices& s, const Uuid& agent_id,
                                                       const AgentAttachment& attachment) {
  if (!is_remote_attachment(attachment, s.this_node)) co_return Result<void>{};
  auto folder = attachment_cache_dir(s, agent_id, attachment.id);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  const Uuid owner = *attachment.node_id;
  Result<void> outcome;
  if (attachment.kind == AgentAttachmentKind::Dir) {
    const auto request = ClientMessage::make(client_message::FsTree{.path = attachment.path, .node_id = std::nullopt});
    const auto forwarder = forwarder_of(s);
    // Folder requests are answered with file system errors, so a refusal is worded as one and
    // handled together with the owner's own.
    server::RefusalReply refusal = [](std::string text) {
      return ServerMessage::make(server_message::FsError{.node_id = {}, .path = {}, .message = std::move(text)});
    };
    const ServerMessage reply =
        co_await server::forward_request_to_node(forwarder.get(), owner, request, kStandaloneRemoteTarget, std::move(refusal));
    if (const auto* listed = reply.get<server_message::FsTreeResult>()) {
      const AttachmentTreeCache tree{.cached_at = now_of(s), .truncated = listed->truncated, .files = listed->files};
      // A listing that arrives but cannot be stored also counts as a failed refresh.
      outcome = co_await on_agent_pool(s, [&] { return write_tree_cache(*folder, tree); });
    } else if (const auto* error = reply.get<server_message::FsError>()) {
      outcome = fail(error->message);
    } else {
      outcome = failf("unexpected reply walking attachment: {}", debug(reply));
    }
  } else {
    auto content = co_await fetch_context_file_from_owner(s, agent_id, attachment.path, owner);
    // Nothing is written when the fetch fails, so a copy from an earlier refresh remains usable.
    if (!content) {
      outcome = std::unexpected(std::move(content.error()));
    } else {
      const fs::path copy = mirrored_cache_path(*folder, attachment.path);
      outcome = co_await on_agent_pool(s, [&] { return write_mirrored_copy(copy, *content); });
    }
  }
  // Runs after either outcome. Success sets the time and clears the error; failure keeps the
  // earlier time next to the new error. After a success at 10:00 and a failure at 11:00, the state
  // still says 10:00 and holds the error.
  co_await on_agent_pool(s, [&] {
    if (outcome) {
      write_state_cache(*folder, now_of(s), std::nullopt);
    } else {
      auto previous = read_state_cache(*folder);
      write_state_cache(*folder, previous ? previous->last_ok_at : std::nullopt, outcome.error().chain().front());
    }
    return 0;
  });
  co_return outcome;
}

// Goes through the entries one after another. A failure is logged and the next one is tried, so
// one unreachable node does not keep the others from being cached.
asio::awaitable<void> cache_remote_attachments(const AgentServices& s, const Uuid& agent_id,
                                               const std::vector<EffectiveAttachment>& added) {
  for (const auto& e : added) {
    if (!is_remote_attachment(e.attachment, s.this_node)) continue;
    auto cached = co_await refresh_attachment_cache(s, agent_id, e.attachment);
    if (cached) continue;
    const std::string_view what = e.workspace_default ? "added a workspace default that could not be read yet"
                                                      : "attached a path that could not be read yet";
    cache_log().warn(what, {kv("agent_id", agent_id.to_string()), kv("path", e.attachment.path),
                            kv("error", cached.error().to_string())});
  }
}

}  // namespace wendro::daemon::agent
