#pragma once
// The agent document requests that work on this node's files: the status of a saved document
// (or a preview of a draft) for one account, applying it, and the accounts it can be written for.
// Each answers exactly one reply; a failure is "agent_doc_error".

#include <functional>
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "daemon/agent_config_files/agent_render_target.hpp"
#include "daemon/server/request_handlers.hpp"

namespace wendro::daemon::agent_config_files {

struct AgentConfigServices {
  std::function<AgentConfigContext()> context;
  boost::asio::thread_pool* blocking = nullptr;
};

// "failed to {action}: {error}".
ServerMessage agent_config_error_reply(std::string_view action, std::string_view error);
// "this node syncs agent docs manually; apply on this node directly" for a bulk apply there.
std::optional<std::string> refuse_bulk_apply_when_manual(const AgentConfigContext& ctx, bool bulk);
// The stored document. Errors: the store's, "agent doc {} not found", one that does not read.
std::expected<AgentDocRecord, std::string> load_agent_doc_or_fail(db::Database& db, const Uuid& id);

// The `agent_users` reply: the accounts of list_agent_accounts.
ServerMessage list_agent_target_users(const AgentConfigContext& ctx, const platform::OsUsers& users);

void add_agent_doc_node_handlers(server::HandlerTable& table, std::shared_ptr<const AgentConfigServices> services);

}  // namespace wendro::daemon::agent_config_files
