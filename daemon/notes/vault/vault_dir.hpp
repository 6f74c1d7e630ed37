#pragma once
// Opening a vault's folder: created when missing, resolved to its canonical path and held as a
// handle that every note operation goes through. A vault that lies in its notes user's home
// must stay there once links are resolved: a daemon running for several accounts would
// otherwise write wherever a link the user planted points.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "daemon/notes/vault/files.hpp"
#include "util/error.hpp"

namespace wendro::notes {

struct VaultDirOptions {
  std::optional<mode_t> mode;  // for folders created inside the home; none: the umask's
};

// Whether the vault lies inside the home. A vault path outside the home (and outside its
// canonical form) is simply not inside; one inside whose canonical path leaves the home fails
// "notes vault {} leads outside {} through a symbolic link; set [notes].local_dir to the real
// directory"; an unresolvable home fails only for a vault path below it.
Result<bool> check_vault_inside_home(const std::filesystem::path& vault_path, const std::filesystem::path& canonical,
                                     const std::filesystem::path& home);

// Opens the vault folder, creating the missing levels below its nearest existing ancestor
// through a handle on that ancestor (the home check runs first on where they will be).
// Errors: "cannot resolve notes vault {}", "no folder of notes vault {} exists", "cannot place
// notes vault {}", "notes vault unavailable: {}", "cannot open {} safely", "failed to create
// notes vault {}", "cannot open notes vault {} safely", and the home check's.
Result<VaultRoot> open_vault_dir(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home,
                                 VaultDirOptions options = {});

}  // namespace wendro::notes
