#include "daemon/config/defaults.hpp"

#include "util/platform/programs/lookup.hpp"
#include "util/update/release/service.hpp"

namespace wendro::config {

std::string default_bind() { return std::string(kDefaultBind); }

// The release service address is a build setting: development and test builds have none, so
// a configuration they write contacts nothing.
std::optional<std::string> default_manifest_url() { return update::default_release_service_url(); }

std::string program_or_name(std::string_view program) {
  if (auto found = platform::find_on_path(program)) return found->string();
  return std::string(program);
}

std::string default_claude_bin() { return program_or_name("claude"); }

ProviderSettings default_claude_command() { return {program_or_name("claude"), {}, {}}; }
ProviderSettings default_codex_command() { return {program_or_name("codex"), {}, {}}; }
ProviderSettings default_opencode_command() { return {program_or_name("opencode"), {}, {}}; }
ProviderSettings default_copilot_command() { return {program_or_name("gh"), {"copilot"}, {}}; }
ProviderSettings default_ollama_command() { return {program_or_name("ollama"), {"run", "llama3"}, {}}; }

AgentsSection default_agents_section() {
  AgentsSection s;
  s.claude = default_claude_command();
  s.codex = default_codex_command();
  s.opencode = default_opencode_command();
  s.copilot = default_copilot_command();
  s.llama = default_ollama_command();
  return s;
}

UpdateSection default_update_section() {
  UpdateSection s;
  s.manifest_url = default_manifest_url();
  return s;
}

std::vector<AgentDetectionPattern> default_agent_detection_patterns() {
  return {
      {"claude", R"(^\s*[\x{25D0}\x{25D1}])"},
      {"codex", R"(^\s*[\x{2800}-\x{28FF}])"},
      {"opencode", R"(^\s*OC\s*\|)"},
  };
}

}  // namespace wendro::config
