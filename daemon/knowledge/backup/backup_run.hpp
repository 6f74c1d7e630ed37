#pragma once
// One knowledge back-up run, to the git folder or to the bucket of a notes vault this node
// syncs: a run asked for by a client always backs up; the maintenance loop's run backs up at
// most once an hour, and only when the snapshot's content changed since the last back-up of
// this process. The outcome is kept in the set-up check registry for the AI set-up status.

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/knowledge_backup_git.hpp"
#include "daemon/knowledge/requests/services.hpp"
#include "protocol/knowledge/ai_setup.hpp"

namespace wendro::knowledge {

inline constexpr std::string_view kCloudRefusal = "cloud backups run from the Wendro app while you are signed in";
inline constexpr std::string_view kOffRefusal = "backups are turned off on this node";

// None when the settings may be saved, else the first refusal.
std::optional<std::string> validate_backup_settings(const BackupSettings& settings);

// Where the git back-up lives: the home of this node's agent account, and that account as the
// back-up's owner when the daemon runs with more rights (root) than it. Refused when the
// back-up folder lies outside that home.
struct GitBackupPlace {
  std::filesystem::path home;
  std::optional<BackupOwner> owner;
};
Result<GitBackupPlace> git_backup_place(const KnowledgeServices& services, const BackupSettings& settings);

// None when the run backed up or had nothing to do; else the failure or refusal text.
boost::asio::awaitable<std::optional<std::string>> run_knowledge_backup(const KnowledgeServices& services, bool force);

// The vaults this node keeps, copied out of the configuration, in its order.
std::vector<config::VaultSection> kept_vaults(const KnowledgeServices& services);

}  // namespace wendro::knowledge
