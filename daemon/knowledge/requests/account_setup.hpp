#pragma once
// The set-up of the node's agent accounts other than the agent account itself: each account's
// coding-tool checks and managed knowledge block, written into that account's home, its rows
// named after the account so that they stand apart from the agent account's own.

#include <set>
#include <string>
#include <vector>

#include "daemon/knowledge/requests/services.hpp"
#include "daemon/knowledge/setup/setup_context.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::knowledge {

// Whether the account is the one the daemon runs as.
bool is_own_account(const platform::Account& account);
// Where the account's coding tools keep their files, and whom written files belong to.
AgentSetupTarget account_target(const platform::Account& account);

// Blocking. One account's rows: its tool checks, then the checks of rewriting its managed
// knowledge block, or the one "knowledge" row when the stored entries cannot be read.
std::vector<AiSetupCheck> account_setup_run(const KnowledgeServices& services, const SetupContext& context,
                                            const std::string& account);

// Blocking. Every agent account of the node but `agent_account` and the daemon's own, in list
// order: an account that cannot be looked up gives its "account@user" row; one without any
// coding tool in its home is passed over (nothing there to set up, and its home may be a system
// folder); every other is set up, each row's key and label naming the account. The accounts
// set up are added to `reconciled`; a set-up that throws is logged and leaves its account out.
std::vector<AiSetupCheck> other_accounts_setup(const KnowledgeServices& services, const config::DaemonConfig& config,
                                               const std::string& agent_account, std::set<std::string>& reconciled);

}  // namespace wendro::knowledge
