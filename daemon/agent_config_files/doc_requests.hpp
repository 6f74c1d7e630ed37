#pragma once
// The agent document requests that work on this node's files: the status of a saved document
// (or a preview of a draft) for one account, applying it, the same for assets, the accounts they
// can be written for, and pruning what is no longer wanted. Each answers exactly one reply.

#include <functional>
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "daemon/agent_config_files/render_target.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"

namespace wendro::daemon::agent_config_files {

struct AgentConfigServices {
  // What each request reads of the node, taken afresh before its handler runs.
  std::function<AgentConfigContext()> capture_agent_request_context;
  boost::asio::thread_pool* blocking = nullptr;
};

// "this node syncs agent docs manually; apply on this node directly" for a bulk apply there.
std::optional<std::string> check_manual_agent_sync(const AgentConfigContext& ctx, bool bulk);
// The stored document. Errors: the store's, "agent doc {} not found", one that does not read.
std::expected<AgentDocRecord, std::string> load_agent_doc_or_fail(db::Database& db, const Uuid& id);

// The `agent_users` reply: the accounts of list_agent_accounts.
ServerMessage list_agent_target_users(const AgentConfigContext& ctx, const platform::OsUsers& users);

// The scope's one document id: the project's own, or the fixed id of the user scope.
Uuid scope_doc_id(const AgentDocScope& scope);
// The scope's live assets (tombstones left out), by kind then name.
std::expected<std::vector<AgentAssetRecord>, std::string> load_agent_assets_in_scope(db::Database& db, const AgentDocScope& scope);

// One request on this node's agent files (documents, assets, the accounts, pruning): exactly one
// reply; every failure an error reply of the request's family (`agent_asset_error` for assets).
// Blocking.
ServerMessage handle_node_agent_request(const AgentConfigContext& ctx, const ClientMessage& request);

void add_agent_doc_node_handlers(server::HandlerTable& table, std::shared_ptr<const AgentConfigServices> services);

}  // namespace wendro::daemon::agent_config_files
