#pragma once
// The vault a request or an agent names, resolved once from the live configuration into a copy
// that stays valid after the configuration moves on.

#include <filesystem>
#include <optional>
#include <string>

#include "daemon/config/live_targets.hpp"
#include "daemon/config/sections/notes.hpp"
#include "util/error.hpp"

namespace wendro::notes {

struct ResolvedVault {
  std::string id;
  config::VaultSection vault;  // a copy taken from one configuration snapshot
  std::filesystem::path folder;
};

// The named vault (none or empty: the first this node keeps). Errors: "unknown vault: {}",
// "vault {} is not kept on this node", "no notes vault is kept on this node", or the folder's.
Result<ResolvedVault> resolve_request_vault(const config::SharedConfig& config, const std::optional<std::string>& vault_id);

// The folder of the first vault this node keeps, as text; `fallback` when there is none.
std::string default_vault_folder_text(const config::SharedConfig& config, std::string fallback);

}  // namespace wendro::notes
