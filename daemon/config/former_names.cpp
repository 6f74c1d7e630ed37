/*
 * Carries a notes folder and JSON keys over to their new names. Both functions can be repeated:
 * once the work is done, another call changes nothing.
 */
#include "daemon/config/former_names.hpp"

#include <string>
#include <system_error>

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

// is_empty returns false on an error, so a folder that cannot be listed counts as holding entries
// and is not replaced.
bool has_entries(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && !fs::is_empty(dir, ec);
}

}  // namespace

Result<void> move_notes_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (has_entries(to)) {
    if (has_entries(from)) return failf("both {} and {} hold notes", from.string(), to.string());
    return {};
  }
  fs::path parent = to.parent_path();
  if (parent.empty()) return failf("vault path has no parent: {}", to.string());
  fs::create_directories(parent, ec);
  if (ec) return failf("create {}: {}", parent.string(), ec.message());
  if (has_entries(from)) {
    if (fs::is_directory(to, ec)) {
      // Removes only an empty folder, clearing the place for the rename.
      fs::remove(to, ec);
      if (ec) return failf("remove empty {}: {}", to.string(), ec.message());
    }
    // A rename cannot cross file systems; on failure the notes stay in `from`.
    fs::rename(from, to, ec);
    if (ec) return failf("rename {} -> {}: {}", from.string(), to.string(), ec.message());
    return {};
  }
  fs::create_directories(to, ec);
  if (ec) return failf("create {}: {}", to.string(), ec.message());
  return {};
}

bool rename_former_keys(json::Value& object) {
  if (!object.is_object()) return false;
  auto& members = object.as_object();
  bool changed = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].key.starts_with("zaph-")) continue;
    std::string renamed = "wendro-" + members[i].key.substr(5);
    json::Value value = std::move(members[i].value);
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
    // The former key's value wins: {"zaph-a": 1, "wendro-a": 2} becomes {"wendro-a": 1}.
    std::erase_if(members, [&](const json::Member& m) { return m.key == renamed; });
    members.push_back(json::Member{renamed, std::move(value)});
    changed = true;
    // The loop's ++i wraps this to 0. Each pass removes one "zaph-" key, so the restarts end.
    i = static_cast<std::size_t>(-1);  // the list changed: look again from the start
  }
  return changed;
}

}  // namespace wendro::config
