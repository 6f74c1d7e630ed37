/*
 * Merges sightings of a folder from different sources into one map entry. note_project_folder
 * trims the path, drops it unless absolute, and uses its normalized text as the key. Both slash
 * styles and drive letters are understood on whatever platform this runs.
 */
#include "daemon/factory/projects/discovered_folders.hpp"

namespace wendro::factory {
namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

bool drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:" followed by separators keeps them: "C:\" is the drive's root, "C:" alone is not.
std::string_view without_trailing_separators(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && separator(path[end - 1])) --end;
  // For "C:\" the loop stops at end 2 of 3, so the path comes back whole; a bare "C:" has end
  // equal to its size and is not special.
  if (end == 2 && path[1] == ':' && drive_letter(path[0]) && end < path.size()) return path;
  return path.substr(0, end);
}

bool absolute(std::string_view path) {
  if (!path.empty() && separator(path.front())) return true;
  // "C:work" is relative to the drive's current folder, so a separator must follow the colon.
  return path.size() >= 3 && drive_letter(path[0]) && path[1] == ':' && separator(path[2]);
}

}  // namespace

std::string normalized_path_text(std::string_view path) {
  std::string out(without_trailing_separators(path));
  for (char& c : out) {
    if (c == '\\') c = '/';
    // Only ASCII letters change, so the bytes of UTF-8 names stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void note_project_folder(DiscoveredFolders& folders, std::string_view path, std::string_view source,
                         std::optional<Timestamp> used) {
  const std::string_view trimmed = without_trailing_separators(path);
  // Checked before the map is touched, so a refused path leaves no empty entry. "/" trims to
  // nothing and is refused as well.
  if (!absolute(trimmed)) return;
  DiscoveredFolder& entry = folders[normalized_path_text(trimmed)];
  entry.sources.emplace(source);
  // Sources may report in any order: the latest time wins, and a sighting without one leaves the
  // stored time alone.
  if (used && (!entry.last_used || *used > *entry.last_used)) entry.last_used = used;
}

}  // namespace wendro::factory
