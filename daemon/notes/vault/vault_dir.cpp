#include "daemon/notes/vault/vault_dir.hpp"

#include <system_error>

#include <fmt/format.h>

namespace wendro::notes {

namespace fs = std::filesystem;

namespace {

// Component by component, so that /home/ann2 is not inside /home/ann.
bool starts_with_path(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

}  // namespace

Result<bool> check_vault_inside_home(const fs::path& vault_path, const fs::path& canonical, const fs::path& home) {
  std::error_code ec;
  const fs::path home_canonical = fs::canonical(home, ec);
  const bool names_home = starts_with_path(vault_path, home);
  if (ec) {
    if (names_home) return failf("cannot resolve the notes user's home {}", home.string());
    return false;
  }
  if (!names_home && !starts_with_path(vault_path, home_canonical)) return false;
  if (starts_with_path(canonical, home_canonical)) return true;
  return failf("notes vault {} leads outside {} through a symbolic link; set [notes].local_dir to the real directory",
               vault_path.string(), home.string());
}

Result<VaultRoot> open_vault_dir(const fs::path& folder, const std::optional<fs::path>& home, VaultDirOptions options) {
  std::error_code ec;
  if (folder.empty()) return failf("cannot resolve notes vault {}", folder.string());
  const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
  if (ec) return failf("cannot resolve notes vault {}", folder.string());

  fs::path existing = absolute;
  while (!fs::exists(existing, ec)) {
    if (existing == existing.root_path() || existing.empty()) return failf("no folder of notes vault {} exists", folder.string());
    existing = existing.parent_path();
  }
  if (existing != absolute) {
    const fs::path missing = absolute.lexically_relative(existing);
    if (missing.empty() || *missing.begin() == "..") return failf("cannot place notes vault {}", folder.string());
    const fs::path ancestor = fs::canonical(existing, ec);
    if (ec) return failf("notes vault unavailable: {}", existing.string());
    bool inside = false;
    if (home) {
      auto checked = check_vault_inside_home(absolute, ancestor / missing, *home);
      if (!checked) return std::unexpected(std::move(checked.error()));
      inside = *checked;
    }
    if (!ancestor.is_absolute()) return failf("{} is not an absolute path", ancestor.string());
    auto parent = platform::ScopedDir::open_root(ancestor);
    if (!parent) return failf("cannot open {} safely", ancestor.string());
    parent->give_new_entries_to_folder_owner();
    const mode_t mode = options.mode && inside ? *options.mode : 0777;
    if (auto made = parent->make_dirs(missing.string(), mode); !made)
      return failf("failed to create notes vault {}: {}", folder.string(), made.error().message());
  }
  const fs::path canonical = fs::canonical(absolute, ec);
  if (ec) return failf("notes vault unavailable: {}", absolute.string());
  if (home)
    if (auto checked = check_vault_inside_home(absolute, canonical, *home); !checked) return std::unexpected(std::move(checked.error()));
  if (!canonical.is_absolute()) return failf("{} is not an absolute path", canonical.string());
  auto dir = platform::ScopedDir::open_root(canonical);
  if (!dir) return failf("cannot open notes vault {} safely", canonical.string());
  // A root daemon's notes in an account's vault belong to that account, as its own edits do.
  dir->give_new_entries_to_folder_owner();
  return VaultRoot{canonical, std::move(*dir)};
}

}  // namespace wendro::notes
