#pragma once
// What one Agent Docs sync pass reads for one account and scope: the account's files (home,
// environment, template variables, the scope's folder), whether a text must stay out of the
// records, and the lists the pass fills for its summary.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "daemon/agent_config_files/setup_import.hpp"
#include "daemon/agent_config_files/tool_files.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent_config_files {

struct AgentSyncContext {
  AgentFileEnv files;
  SecretCheck holds_secret;  // null: the fixed key and token markers only
};

// The account a sync runs for, and what templates see of this node.
struct AgentSyncAccount {
  std::string user;
  std::filesystem::path home;
  std::map<std::string, std::string, std::less<>> env;  // moves a tool's folder elsewhere
  std::optional<scope::FileOwner> owner;
  std::optional<Uuid> node_id;
  std::string node_name;
  SecretCheck holds_secret;
};
// Blocking. The account's user scope with the stored template variables. Errors: "failed to
// load agent variables: {}".
std::expected<AgentSyncContext, std::string> user_sync_context(db::Database& db, AgentSyncAccount account);

// Whether the text must not be taken into a record.
bool sync_holds_secret(const AgentSyncContext& ctx, std::string_view text);

// What a pass did, in the words its summary uses.
struct SyncLists {
  std::vector<std::string> captured, newly_tracked, deleted, needs_review, not_synced, errors;
  std::uint64_t files_written = 0;
  std::uint64_t files_removed = 0;
};

// Asset id -> when all of its files were first seen gone; kept from pass to pass.
using PendingDeletions = std::map<Uuid, Timestamp>;

}  // namespace wendro::daemon::agent_config_files
