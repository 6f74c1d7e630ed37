#pragma once
// The cluster-wide agent configuration records kept in the store: agent documents (the
// instruction texts written into each coding tool's instruction file, one per scope), the
// template variables record, and the list of coding tools. Writing the files on a node is
// another matter (the node-local requests).

#include <optional>
#include <string>

#include "daemon/agent/services.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/agent_config/agent_vars.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::agent {

inline constexpr std::size_t kMaxAgentVarBytes = 4096;
inline constexpr std::size_t kMaxTitleInstructionBytes = 2000;

// The check of the variables record; the refusal text.
std::optional<std::string> validate_agent_vars(const AgentVarsRecord& vars);

Result<std::vector<AgentDocRecord>> list_agent_docs(db::Database& db);
// The document as stored: `created_at` kept from a stored one, `updated_at` now.
Result<AgentDocRecord> save_agent_doc(db::Database& db, AgentDocRecord doc);
Result<AgentVarsRecord> store_agent_vars(db::Database& db, AgentVarsRecord vars);
// A peer's document stored as it comes (its times kept): the cluster's copy of the row.
Result<void> store_replicated_agent_doc(db::Database& db, const AgentDocRecord& doc);

// Without tombstones, by kind then name.
Result<std::vector<AgentAssetRecord>> list_agent_assets(db::Database& db);
Result<AgentAssetRecord> save_agent_asset(db::Database& db, AgentAssetRecord asset);
// Stores a tombstone for a live asset and returns it; an unknown or deleted one changes nothing
// (none).
Result<std::optional<AgentAssetRecord>> delete_agent_asset(db::Database& db, const Uuid& id);

// Hands a changed record to the peers (none on a standalone daemon: dropped). The reply never
// depends on it.
void broadcast_agent_config_mutation(const std::function<void(PeerMessage)>& gossip, PeerMessage mutation);

// One of the nine requests on the replicated records (documents, assets, variables, the tool
// list): exactly one reply, every failure an error reply of the kind's family; a stored change
// goes to `gossip` after the write. Blocking (the store).
ServerMessage handle_cluster_agent_request(const ClientMessage& request, db::Database* db,
                                           const std::function<void(PeerMessage)>& gossip);

void add_agent_config_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);

}  // namespace wendro::daemon::agent
