#pragma once
// The first-run import of the agent account's existing user-level set-up (instruction files,
// skills, agent definitions, commands) into Agent Docs, a step at the start of every reconcile
// pass until the configuration records it as done.

#include <boost/asio/awaitable.hpp>

#include "daemon/agent_config_files/setup_import.hpp"
#include "daemon/knowledge/requests/services.hpp"

namespace wendro::knowledge {

// Knowledge handling on, not recorded as imported, and Agent Docs synced both ways.
bool first_run_import_due(const config::KnowledgeSection& knowledge);

// Stores what the store still lacks (each item told to the peers) and records `imported`; a
// failed check leaves it unrecorded for the next pass. Problems are log lines.
boost::asio::awaitable<void> first_run_import(const KnowledgeServices& services, daemon::agent_config_files::AgentFileEnv env);

// The account's files as the import reads them, from the pass's set-up context.
daemon::agent_config_files::AgentFileEnv import_file_env(const AgentSetupTarget& target, const std::string& account);

}  // namespace wendro::knowledge
