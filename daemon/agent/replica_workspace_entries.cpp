// A replicated agent's workspace list applied to its folder on this node: entries gone
// removed, folders made, and the files still to fetch listed.

#include "daemon/agent/replicated_agents.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "daemon/agent/workspace/sync/manifest.hpp"

namespace wendro::daemon::agent {

namespace fs = std::filesystem;

namespace {

// The entry's place below the root: relative, no "." or ".." parts, no link on the way.
Result<fs::path> resolve_workspace_entry_path(const fs::path& root, std::string_view path) {
  const fs::path rel(path);
  if (path.empty() || rel.is_absolute()) return failf("workspace path {} is not a relative path", path);
  fs::path at = root;
  for (const auto& part : rel) {
    if (part.empty() || part == "." || part == "..") return failf("workspace path {} leaves the workspace", path);
    if (at != root) {
      std::error_code ec;
      if (fs::is_symlink(at, ec)) return failf("workspace path {} passes through a link", path);
    }
    at /= part;
  }
  return at;
}

// The listed files whose content this node lacks, with the hash of what it holds instead.
Result<std::vector<db::PendingWorkspaceFile>> missing_files(const fs::path& folder,
                                                           const std::vector<AgentWorkspaceEntry>& listed) {
  std::map<std::string, std::string> here;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    auto scanned = scan_workspace_entries(folder);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    for (auto& e : *scanned)
      if (!e.is_dir) here.emplace(std::move(e.path), std::move(e.hash));
  }
  std::vector<db::PendingWorkspaceFile> out;
  for (const auto& e : listed) {
    if (e.is_dir) continue;
    auto held = here.find(e.path);
    if (held != here.end() && held->second == e.hash) continue;
    db::PendingWorkspaceFile f{.entry = {e.path, false, e.size, e.hash, e.executable}};
    if (held != here.end()) f.local_hash = held->second;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

bool entry_is_new_or_changed_kind(const std::map<std::string, bool>& known, const AgentWorkspaceEntry& entry) {
  const auto held = known.find(entry.path);
  return held == known.end() || held->second != entry.is_dir;
}

Result<std::vector<db::PendingWorkspaceFile>> apply_workspace_entries(const fs::path& folder,
                                                                      const std::vector<AgentWorkspaceEntry>& previous,
                                                                      const std::vector<AgentWorkspaceEntry>& entries) {
  std::error_code ec;
  if (fs::create_directories(folder, ec); ec) return failf("failed to create agent workspace {}: {}", folder.string(), ec.message());
  if (!fs::is_directory(folder, ec)) return failf("failed to open agent workspace {}", folder.string());
  std::map<std::string, bool> known;
  for (const auto& e : previous) known.emplace(e.path, e.is_dir);
  // Held entries stay when listed again as the same kind; a path the list gives the other kind
  // is cleared first, as a file cannot become a folder in place.
  std::set<std::string> kept;
  for (const auto& e : entries)
    if (!entry_is_new_or_changed_kind(known, e)) kept.insert(e.path);
  std::vector<const AgentWorkspaceEntry*> removed;
  for (const auto& e : previous)
    if (!kept.contains(e.path)) removed.push_back(&e);
  std::stable_sort(removed.begin(), removed.end(), [](const AgentWorkspaceEntry* a, const AgentWorkspaceEntry* b) {
    return std::count(a->path.begin(), a->path.end(), '/') > std::count(b->path.begin(), b->path.end(), '/');
  });
  for (const auto* e : removed) {
    auto at = resolve_workspace_entry_path(folder, e->path);
    if (!at) return std::unexpected(std::move(at.error()));
    // A folder goes only when empty: files made here keep their folder.
    if (e->is_dir ? ::rmdir(at->c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST
                  : ::unlink(at->c_str()) == 0 || errno == ENOENT)
      continue;
    return failf("failed to remove {}: {}", at->string(), std::strerror(errno));
  }
  for (const auto& e : entries) {
    if (!e.is_dir) continue;
    auto at = resolve_workspace_entry_path(folder, e.path);
    if (!at) return std::unexpected(std::move(at.error()));
    if (fs::create_directories(*at, ec); ec) return failf("failed to create {}: {}", at->string(), ec.message());
  }
  for (const auto& e : entries)
    if (auto at = resolve_workspace_entry_path(folder, e.path); !at) return std::unexpected(std::move(at.error()));
  return missing_files(folder, entries);
}

}  // namespace wendro::daemon::agent
