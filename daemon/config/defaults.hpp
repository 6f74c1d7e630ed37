#pragma once
// The values the configuration takes for keys the file leaves out, where they are more than a
// constant: the agent programs are looked up on the search path when the default is built.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/sections/agents.hpp"
#include "daemon/config/sections/network.hpp"
#include "daemon/config/sections/notes.hpp"

namespace wendro::config {

inline constexpr std::string_view kDefaultBind = "0.0.0.0";
inline constexpr std::uint16_t kDefaultPort = 9178;

std::string default_bind();
// The base address of the release service ("/"-terminated); also the replacement of a
// retired manifest address.
std::optional<std::string> default_manifest_url();

// The full path the program lookup finds for `program`, else the bare name.
std::string program_or_name(std::string_view program);

std::string default_claude_bin();
ProviderSettings default_claude_command();
ProviderSettings default_codex_command();
ProviderSettings default_opencode_command();
ProviderSettings default_copilot_command();  // gh copilot
ProviderSettings default_ollama_command();   // ollama run llama3
// The five in the order claude, codex, opencode, copilot, llama: five lookups.
AgentsSection default_agents_section();

std::vector<AgentDetectionPattern> default_agent_detection_patterns();

// The self-update settings of a configuration without `[update]`: checks every six hours,
// installs, and fetches the signed flags every fifteen minutes.
UpdateSection default_update_section();

}  // namespace wendro::config
