#pragma once
// Where a notes vault lives on this node.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/config/sections/notes.hpp"
#include "util/error.hpp"

namespace wendro::config {

// The home folder of an OS account; none for an empty or unknown name.
std::optional<std::filesystem::path> find_os_user_home(std::string_view user);

// The vault's folder: an absolute `local_dir` as it is, "~/" under the home folder, another
// relative one under the vault user's home; without `local_dir`, "notes" (the "notes" vault)
// or "vaults/<id>" under ".wendro" in the user's home, else under the data directory.
Result<std::filesystem::path> notes_vaults_dir(const VaultSection& vault);
// The home of the vault's own user, when it names one the machine knows.
std::optional<std::filesystem::path> vault_user_home(const VaultSection& vault);

}  // namespace wendro::config
