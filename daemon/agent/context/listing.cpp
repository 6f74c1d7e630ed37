/*
 * Describes an agent's attachments from the local disk, from the cache folders and, when a status
 * request asks for a refresh, from the owning nodes. attachment_status is the common base: the
 * status request and the full listing both call it for each attachment and add to its result. The
 * request coroutine passes its blocking steps to on_agent_pool and refreshes before it reads a
 * status, so the status reflects the outcome just recorded. build_context_listing blocks its
 * caller and uses only what is already on this node.
 */
#include "daemon/agent/context/listing.hpp"

#include <filesystem>

#include "daemon/agent/context/attachments.hpp"
#include "daemon/agent/context/cache.hpp"
#include "daemon/agent/pool.hpp"
#include "daemon/db/agents/agents.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Direct children of the root have depth 0, so a file with up to 13 folders between it and the
// root is listed and a folder at depth 13 is not entered.
constexpr int kMaxListingDepth = 13;

// The regular files below a folder, in walk order, without following links.
void list_folder_files(const fs::path& root, AgentContextEntry& entry) {
  std::error_code ec;
  // symlink_status does not follow the root either, so an attached folder that is itself a link
  // yields no files.
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  // An error while advancing ends the walk, and the files gathered until then stay in the entry.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() >= kMaxListingDepth) it.disable_recursion_pending();
    const auto st = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(st)) {
      ec.clear();
      continue;
    }
    // Tested before adding, so exactly 4,000 files leave the flag false and only a further regular
    // file sets it.
    if (entry.files.size() == kMaxListedContextFiles) {
      entry.truncated = true;
      return;
    }
    // A file whose size cannot be read is still listed, with size 0.
    const auto size = it->file_size(ec);
    entry.files.push_back({.path = it->path().string(), .size = ec ? 0 : size, .cached = false});
    ec.clear();
  }
}

}  // namespace

AgentAttachmentStatus attachment_status(const AgentServices& s, const Uuid& agent_id, const AgentAttachment& attachment) {
  AgentAttachmentStatus status{.attachment = attachment,
                               .availability = AgentAttachmentAvailability::Unavailable,
                               .cached_at = std::nullopt,
                               .file_count = 0,
                               .message = std::nullopt,
                               .workspace_default = false};
  if (is_remote_attachment(attachment, s.this_node)) {
    if (auto folder = attachment_cache_dir(s, agent_id, attachment.id))
      if (auto state = read_state_cache(*folder)) status.message = state->last_error;
    status.cached_at = attachment_cached_at(s, agent_id, attachment);
    if (attachment.kind == AgentAttachmentKind::Dir)
      status.file_count = static_cast<std::uint32_t>(cached_tree_files(s, agent_id, attachment).first.size());
    else
      status.file_count = status.cached_at ? 1 : 0;
    // A recorded error with a cached copy means older content, hence Cached. Without a copy the
    // status stays Unavailable and still carries the error.
    if (status.cached_at)
      status.availability = status.message ? AgentAttachmentAvailability::Cached : AgentAttachmentAvailability::Fresh;
    return status;
  }
  std::error_code ec;
  if (fs::exists(fs::status(attachment.path, ec)) && !ec) {
    status.availability = AgentAttachmentAvailability::Local;
    status.file_count = 1;
  } else {
    status.message = "path no longer exists on this node";
  }
  return status;
}

bool attachment_refresh_due(const AgentServices& s, const Uuid& agent_id, const AgentAttachment& attachment) {
  if (!is_remote_attachment(attachment, s.this_node)) return false;
  auto folder = attachment_cache_dir(s, agent_id, attachment.id);
  if (!folder) return false;  // nowhere to record it
  auto state = read_state_cache(*folder);
  // A recorded error makes the refresh due at once, so a failed attachment is retried on the next
  // request without waiting out the interval.
  if (!state || state->last_error || !state->last_ok_at) return true;
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.clock->now_system().time_since_epoch()).count();
  // With a last success at 1,000,000 ms, a request at 1,059,999 is not due and one at 1,060,000
  // is.
  return now_ms - state->last_ok_at->unix_ms() >= std::chrono::milliseconds(kAttachmentRefreshInterval).count();
}

asio::awaitable<std::vector<AgentAttachmentStatus>> serve_agent_context_request(const AgentServices& s,
                                                                               const db::AgentInfoRow& agent, bool refresh) {
  const auto agent_id = Uuid::parse(agent.id).value_or(Uuid{});
  auto list = co_await on_agent_pool(s, [&] { return effective_attachments(agent); });
  std::vector<AgentAttachmentStatus> out;
  for (const auto& e : list) {
    if (refresh && co_await on_agent_pool(s, [&] { return attachment_refresh_due(s, agent_id, e.attachment); }))
      (void)co_await refresh_attachment_cache(s, agent_id, e.attachment);  // the status shows its outcome
    auto status = co_await on_agent_pool(s, [&] { return attachment_status(s, agent_id, e.attachment); });
    status.workspace_default = e.workspace_default;
    out.push_back(std::move(status));
  }
  co_return out;
}

std::vector<AgentContextEntry> build_context_listing(const AgentServices& s, const db::AgentInfoRow& agent) {
  const auto agent_id = Uuid::parse(agent.id).value_or(Uuid{});
  std::vector<AgentContextEntry> out;
  for (const auto& attachment : effective_attachment_records(agent)) {
    AgentContextEntry entry{.status = attachment_status(s, agent_id, attachment), .files = {}, .truncated = false};
    // Tested before the remote case, so a remote file attachment also becomes a single entry here
    // and never looks for a folder listing.
    if (attachment.kind == AgentAttachmentKind::File) {
      std::error_code ec;
      const auto size = fs::file_size(attachment.path, ec);
      entry.files.push_back({.path = attachment.path, .size = ec ? 0 : size, .cached = entry.status.cached_at.has_value()});
    } else if (is_remote_attachment(attachment, s.this_node)) {
      auto [files, truncated] = cached_tree_files(s, agent_id, attachment);
      const auto folder = attachment_cache_dir(s, agent_id, attachment.id);
      for (auto& f : files) {
        std::error_code ec;
        // The listing may name files that were never fetched, so each one is checked for a
        // mirrored copy. This must come before the path is moved into the entry below.
        const bool cached = folder && fs::is_regular_file(mirrored_cache_path(*folder, f.path), ec);
        entry.files.push_back({.path = std::move(f.path), .size = f.size, .cached = cached});
      }
      entry.truncated = truncated;
    } else {
      list_folder_files(attachment.path, entry);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace wendro::daemon::agent
