#pragma once
// The knowledge reconcile pass: the agent account's coding tools brought in line with AI
// set-up and the stored lessons (hooks, MCP entries, approvals, scrolling, the managed
// knowledge block), its checks logged with a rate limit and kept for the AI set-up status.

#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "daemon/knowledge/setup/setup_context.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"

namespace wendro::knowledge {

// The set-up context of the agent account, or the account's lookup failure.
Result<SetupContext> agent_setup_context(const KnowledgeServices& services, const config::DaemonConfig& config);

struct SetupRun {
  std::vector<AiSetupCheck> checks;
  std::vector<KnowledgeEntry> memory_entries;  // captured or marked deleted, stored, to be told
  // What the Agent Docs sync took in from the tools' folders, stored, to be told.
  std::vector<AgentAssetRecord> asset_records;
  std::optional<AgentDocRecord> document;
};

// Blocking. The "agent_sync" row: the Agent Docs sync of the account's user scope through its
// gate, or the row saying why it does not run; what it took in goes into `run`.
AiSetupCheck agent_docs_sync_run(const KnowledgeServices& services, const SetupContext& context,
                                 const config::DaemonConfig& config, const std::string& account, SetupRun& run);

// Blocking. Every row of one account's set-up: the checks, the agent document row, the managed
// knowledge block and the memory mirror, or the one "knowledge" row when the store cannot be read.
SetupRun knowledge_sync_run(const KnowledgeServices& services, const SetupContext& context,
                           const config::DaemonConfig& config, const std::string& account);

// Blocking. The "memory" row of the mirror of Claude Code's memory folders.
AiSetupCheck memory_mirror_run(const KnowledgeServices& services, const SetupContext& context,
                               const std::vector<KnowledgeEntry>& entries, const std::string& source,
                               std::vector<KnowledgeEntry>& captured);

// Never fails: problems are rows of the registry or log lines.
boost::asio::awaitable<void> knowledge_reconcile_pass(const KnowledgeServices& services);

// The client program the coding tools run: an absolute path when one is found.
std::string client_program_path();

}  // namespace wendro::knowledge
