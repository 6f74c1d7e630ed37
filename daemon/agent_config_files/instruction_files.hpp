#pragma once
// The managed knowledge block in each coding tool's user-level instruction file (`CLAUDE.md`,
// `AGENTS.md`, ...), reconciled with one switch and reported as one check per tool.

#include <string_view>
#include <vector>

#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/knowledge/ai_setup.hpp"

namespace wendro::daemon::agent_config_files {

// Blocking. One "block:<tool>" check per tool with a user instruction file, in table order,
// skipping tools that are not installed (unless the target has a fixed folder). The block is put
// in or brought up to date when `enabled`, and cut out when not; what the user wrote around it
// stays. Tools whose files are one file (by canonical path) have it handled once: the later ones
// report "ok".
std::vector<AiSetupCheck> instruction_file_checks(const AgentSetupTarget& target, std::string_view block, bool enabled);

}  // namespace wendro::daemon::agent_config_files
