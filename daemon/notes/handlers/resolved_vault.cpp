/*
 * Settles which vault is meant against one configuration snapshot and returns its id, a copy of
 * its settings and its folder; default_vault_folder_text is the same lookup with no id given.
 */
#include "daemon/notes/handlers/resolved_vault.hpp"

#include "daemon/config/vault_paths.hpp"
#include "daemon/notes/handlers/requests.hpp"
#include "util/text/unicode.hpp"

namespace wendro::notes {

Result<ResolvedVault> resolve_request_vault(const config::SharedConfig& config, const std::optional<std::string>& vault_id) {
  auto snapshot = config.snapshot();
  if (!snapshot) return fail("no notes vault is kept on this node");
  auto vault = resolve_vault(*snapshot, vault_id);
  // resolve_vault returned a copy, so the snapshot need not be held any longer.
  snapshot.reset();
  if (!vault) return std::unexpected(std::move(vault.error()));
  auto folder = config::notes_vaults_dir(*vault);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Braced initialisers run left to right, so the id is copied before the section is moved.
  return ResolvedVault{vault->id, std::move(*vault), std::move(*folder)};
}

std::string default_vault_folder_text(const config::SharedConfig& config, std::string fallback) {
  auto resolved = resolve_request_vault(config, std::nullopt);
  if (!resolved) return fallback;
  return text::lossy_utf8(resolved->folder.string());
}

}  // namespace wendro::notes
