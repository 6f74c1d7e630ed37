#pragma once
// The AI set-up status of a node and the two requests that read and change it: the settings
// of `[knowledge]`, the checks of the last reconcile and the back-up state, here or on the
// node a request names.

#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/knowledge/ai_setup.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::knowledge {

// The agent account whose coding tools and back-up folder this node uses: the configured
// default session user, else the daemon's own account.
Result<platform::Account> own_agent_context(const config::DaemonConfig& config);

// This node's status: the vault row, the last pass's rows, the back-up row, the install row
// (read on the blocking pool; `layout_in_place` takes its place when both are there), the host,
// peer-link, member-login and factory capture rows, then the agent programs'. Never fails.
boost::asio::awaitable<AiSetupStatus> build_ai_setup_status(const KnowledgeServices& services,
                                                            std::optional<AiSetupCheck> layout_in_place = std::nullopt);

// The `ai_setup` reply that stands for a node that could not be asked, with the reason.
ServerMessage ai_setup_unreachable_report(const Uuid& node, std::string why);

// A set-up request for another node, rebuilt without its `node_id` so that the node serves it
// itself: that node's reply, or its unreachable report (30 s; "not in a cluster" standalone).
boost::asio::awaitable<ServerMessage> forward_ai_setup_request(const KnowledgeServices& services, ClientMessage request,
                                                               Uuid node);

// Blocking. The members' Claude logins on this node: only in a cluster whose members name OS
// users of this node; an OS user whose login cannot be read is logged and left out.
std::optional<AiSetupCheck> member_logins_row(const KnowledgeServices& services);

// The install row of build_ai_setup_status, read on the blocking pool; none once the layout is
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
