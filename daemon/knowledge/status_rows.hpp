#pragma once
// The rows of a node's AI set-up status that are not the coding tools' own: the notes vaults
// kept here, the back-up, the host's CPU and memory headroom, the links to peers and the agent
// programs, and the status that takes the place of a node that could not be asked.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "protocol/knowledge/ai_setup.hpp"
#include "protocol/node/node_metrics.hpp"
#include "util/uuid.hpp"

namespace wendro::knowledge {

// "vault": "missing" with no vault kept here; else every vault as "<name>: <folder> (<mode>)",
// "ok" only when every folder exists.
AiSetupCheck vault_row(const config::DaemonConfig& config);

// "backup" by the target: the app's encrypted back-ups, off, or the last git or bucket run.
AiSetupCheck backup_row(const BackupSettings& settings, const std::optional<Timestamp>& last_at,
                        const std::optional<std::string>& last_error);

// "host_cpu" over the newest 90 samples (oldest first): the mean CPU pressure, else the mean use.
AiSetupCheck host_cpu_check(const std::vector<NodeMetricsSample>& samples);
// "host_memory" from the newest sample.
AiSetupCheck host_memory_check(const std::vector<NodeMetricsSample>& samples);
// "peer_links" from (peer name, link resets in the last hour).
// The install row of a node still on the former layout: "ready" (a restart would switch it) or
// the reason the switch is skipped.
AiSetupCheck layout_check(std::string_view outcome);
// The row fix_ai_setup puts in its place: the repair's failure, or the restart it started.
AiSetupCheck layout_repair_failed_row(std::string_view error);
AiSetupCheck layout_restarting_row();

AiSetupCheck peer_links_check(std::vector<std::pair<std::string, std::uint64_t>> resets);

// "cli:claude", "cli:codex" and "cli:opencode" from the process's agent program table; a
// program it does not know or that is not installed gives no row.
std::vector<AiSetupCheck> agent_program_rows();

// The status of a node that could not be asked: one "node" row with the reason.
AiSetupStatus unreachable_node_status(const Uuid& node, std::string why);

}  // namespace wendro::knowledge
