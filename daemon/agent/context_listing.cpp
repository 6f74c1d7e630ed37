/*
 * Reports an agent's attachments as one node sees them. attachment_status judges a single
 * attachment by its node id and a look at the disk; the two list builders run it over the
 * effective attachments, one adding the workspace default mark and the other the files. Disk
 * errors do not fail a call: they show as an unavailable status, a size of 0 or a shorter file
 * list.
 */
#include "daemon/agent/context_listing.hpp"

#include <filesystem>

#include "daemon/agent/agent_attachments.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxListingDepth = 13;

// With no node id on either side there is nothing to compare, so the attachment counts as local.
bool is_local(const AgentAttachment& a, const std::optional<std::string>& this_node) {
  return !a.node_id || !this_node || a.node_id->to_string() == *this_node;
}

// The regular files below a folder, in walk order, without following links.
void list_folder_files(const fs::path& root, AgentContextEntry& entry) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Direct children have depth 0. A file inside 13 nested folders has depth 13 and is still
    // listed, but a folder at depth 13 is not entered.
    if (it.depth() >= kMaxListingDepth) it.disable_recursion_pending();
    const auto st = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(st)) {
      // The loop ends on a set error code, so it is cleared here; otherwise one unreadable entry
      // would cut off the rest of the walk.
      ec.clear();
      continue;
    }
    // Checked before adding, so exactly 4000 files leave truncated false and only a 4001st sets
    // it.
    if (entry.files.size() == kMaxListedContextFiles) {
      entry.truncated = true;
      return;
    }
    const auto size = it->file_size(ec);
    entry.files.push_back({.path = it->path().string(), .size = ec ? 0 : size, .cached = false});
    ec.clear();
  }
}

}  // namespace

AgentAttachmentStatus attachment_status(const AgentAttachment& attachment, const std::optional<std::string>& this_node) {
  AgentAttachmentStatus status{.attachment = attachment,
                               .availability = AgentAttachmentAvailability::Unavailable,
                               .cached_at = std::nullopt,
                               .file_count = 0,
                               .message = std::nullopt,
                               .workspace_default = false};
  // Another node's attachment is read through its cache, which this node does not keep.
  if (!is_local(attachment, this_node)) return status;
  std::error_code ec;
  // fs::status follows links, so a link whose target is gone counts as missing.
  if (fs::exists(fs::status(attachment.path, ec)) && !ec) {
    status.availability = AgentAttachmentAvailability::Local;
    status.file_count = 1;
  } else {
    status.message = "path no longer exists on this node";
  }
  return status;
}

std::vector<AgentAttachmentStatus> serve_agent_context_request(const db::AgentInfoRow& agent, const std::optional<std::string>& this_node) {
  std::vector<AgentAttachmentStatus> out;
  for (const auto& e : effective_attachments(agent)) {
    auto status = attachment_status(e.attachment, this_node);
    status.workspace_default = e.workspace_default;
    out.push_back(std::move(status));
  }
  return out;
}

std::vector<AgentContextEntry> build_context_listing(const db::AgentInfoRow& agent, const std::optional<std::string>& this_node) {
  std::vector<AgentContextEntry> out;
  for (const auto& attachment : effective_attachment_records(agent)) {
    AgentContextEntry entry{.status = attachment_status(attachment, this_node), .files = {}, .truncated = false};
    if (attachment.kind == AgentAttachmentKind::File) {
      std::error_code ec;
      const auto size = fs::file_size(attachment.path, ec);
      entry.files.push_back({.path = attachment.path, .size = ec ? 0 : size, .cached = entry.status.cached_at.has_value()});
    } else if (is_local(attachment, this_node)) {
      list_folder_files(attachment.path, entry);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace wendro::daemon::agent
