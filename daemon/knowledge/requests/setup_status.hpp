#pragma once
// The AI set-up status of a node and the two requests that read and change it: the settings
// of `[knowledge]`, the checks of the last reconcile and the back-up state, here or on the
// node a request names.

#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/knowledge/ai_setup.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::knowledge {

// The agent account whose coding tools and back-up folder this node uses: the configured
// default session user, else the daemon's own account.
Result<platform::Account> agent_account(const config::DaemonConfig& config);

// The rows read from outside the store and the settings, each none when it does not show.
struct LiveSetupRows {
  std::optional<AiSetupCheck> layout;         // the node still runs on the former install layout
  std::optional<AiSetupCheck> member_logins;  // members of the cluster work as OS users here
};
AiSetupStatus ai_setup_status(const KnowledgeServices& services, LiveSetupRows live = {});

// Blocking. The members' Claude logins on this node: only in a cluster whose members name OS
// users of this node; an OS user whose login cannot be read is logged and left out.
std::optional<AiSetupCheck> member_logins_row(const KnowledgeServices& services);

// The install row of ai_setup_status, read on the blocking pool; none once the layout is
// current (or when the read fails, which is logged).
boost::asio::awaitable<std::optional<AiSetupCheck>> layout_status_row(const KnowledgeServices& services);
// The repair of fix_ai_setup: the row that replaces the install row (the failure, or the
// restart that will switch the layout), or none when there was nothing to do.
boost::asio::awaitable<std::optional<AiSetupCheck>> repair_layout(const KnowledgeServices& services);

boost::asio::awaitable<ServerMessage> get_ai_setup(const KnowledgeServices& services, client_message::GetAiSetup request);
boost::asio::awaitable<ServerMessage> fix_ai_setup(const KnowledgeServices& services, client_message::FixAiSetup request);

// Replaces the configuration with `next` and saves it: "failed to save config: {}" (the new
// settings stay in force, as the file will be written again with the next change).
Result<void> install_config(const KnowledgeServices& services, config::DaemonConfig next);

}  // namespace wendro::knowledge
