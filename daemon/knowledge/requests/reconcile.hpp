#pragma once
// The knowledge reconcile pass: the agent account's coding tools brought in line with AI
// set-up and the stored lessons (hooks, MCP entries, approvals, scrolling, the managed
// knowledge block), its checks logged with a rate limit and kept for the AI set-up status.

#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "daemon/knowledge/setup/setup_context.hpp"

namespace wendro::knowledge {

// The set-up context of the agent account, or the account's lookup failure.
Result<SetupContext> agent_setup_context(const KnowledgeServices& services, const config::DaemonConfig& config);

// Blocking. Every row of one account's set-up: the checks, the agent document row and the
// managed knowledge block, or the one "knowledge" row when the store cannot be read.
std::vector<AiSetupCheck> account_setup_run(const KnowledgeServices& services, const SetupContext& context,
                                            const config::DaemonConfig& config, const std::string& account);

// Never fails: problems are rows of the registry or log lines.
boost::asio::awaitable<void> reconcile_knowledge_setup(const KnowledgeServices& services);

// `wendro` beside the running daemon when it is there, else the name alone.
std::string client_program_path();

}  // namespace wendro::knowledge
