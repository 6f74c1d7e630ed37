#pragma once
// Confinement of a project's relative paths. A path is first judged by its text and by its
// canonical form (the messages clients know; links that stay inside are fine, absolute ones
// included); the entry is then reached through a handle of the project folder with no link
// followed along the canonical relative path, so a folder swapped for a link between the check
// and the use is refused as an escape instead of being written through.

#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/files/file_window.hpp"
#include "util/platform/files/scoped_fs.hpp"
#include "util/platform/unique_fd.hpp"

namespace wendro::daemon::files {

inline constexpr const char* kEscapes = "path escapes project root";

struct ProjectRoot {
  std::filesystem::path canonical;
  platform::ScopedDir dir;
};

// Error: "project root unavailable: {}".
Answer<ProjectRoot> open_project_root(const std::filesystem::path& folder,
                                      platform::ScopedDir::Resolver resolver = platform::ScopedDir::Resolver::automatic);

// An existing entry with every link resolved; `rel` is "" for the root itself.
struct ResolvedPath {
  std::string rel;  // canonical, relative to the root, "/" between parts: also the display path
  std::filesystem::path canonical;
};
// Errors: kEscapes, "path not found: {}".
Answer<ResolvedPath> resolve_project_path(const ProjectRoot& root, std::string_view path);

// Opens a resolved path beneath the root following no link. A link found there now (swapped in
// since) is kEscapes; a missing entry "path not found: {}"; another failure `what` and the cause.
Answer<platform::UniqueFd> open_resolved(const ProjectRoot& root, const ResolvedPath& path, int flags,
                                         std::string_view what = "open failed: ");

// An entry to create, replace, move or remove: its open parent and its own name, not resolved.
struct ResolvedTarget {
  platform::ScopedDir parent;
  std::string name;
  std::string rel;  // display path
  std::filesystem::path canonical_parent;
};
// Errors: "cannot target the project root itself", kEscapes, "parent directory not found: {}".
Answer<ResolvedTarget> resolve_project_target(const ProjectRoot& root, std::string_view path);
// As the target, and the entry must exist (a final link counts): "path not found: {}".
Answer<ResolvedTarget> resolve_project_entry(const ProjectRoot& root, std::string_view path);

}  // namespace wendro::daemon::files
