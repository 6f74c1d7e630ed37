#pragma once
// The folders that look like projects, gathered from several sources (agent histories, open
// sessions, recent workspaces) into one entry per folder for the project wizard to offer.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/timestamp.hpp"

namespace wendro::factory {

struct DiscoveredFolder {
  std::set<std::string> sources;
  std::optional<Timestamp> last_used;
  bool operator==(const DiscoveredFolder&) const = default;
};
// By the folder's normal form (`normalized_path_text`).
using DiscoveredFolders = std::map<std::string, DiscoveredFolder>;

// Trailing "/" and "\" removed (kept after a drive colon), every "\" turned into "/", ASCII
// letters lower-cased: one text for every spelling of a folder.
std::string normalized_path_text(std::string_view path);

// Adds `source` to the folder's entry, and moves its last use to `used` when that is later. A
// relative path is ignored.
void note_project_folder(DiscoveredFolders& folders, std::string_view path, std::string_view source,
                         std::optional<Timestamp> used);

}  // namespace wendro::factory
