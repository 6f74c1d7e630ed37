#include "protocol/agent_config/coding_tools.hpp"

#include <algorithm>

#include "util/base64.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro {
namespace {

using std::nullopt;
using K = AgentAssetKind;
using L = ToolLevel;

constexpr std::array<LegacyToolFolder, 1> kCodexLegacy{{{".codex/skills", K::Skill, L::Project}}};
constexpr std::array<LegacyToolFolder, 4> kOpencodeLegacy{{
    {"agent", K::Agent, L::User},
    {"command", K::Command, L::User},
    {".opencode/agent", K::Agent, L::Project},
    {".opencode/command", K::Command, L::Project},
}};

const std::array<CodingToolRow, 9> kTools{{
    {"claude", "Claude Code", "CLAUDE.md", "CLAUDE.md", "skills", ".claude/skills", "agents", ".claude/agents",
     "commands", ".claude/commands", ToolUserFolder{".claude", "CLAUDE_CONFIG_DIR", ""}, ".md", {},
     AgentFileFormat::Standard, CommandFileFormat::Markdown},
    {"codex", "Codex", "AGENTS.md", "AGENTS.md", "skills", ".agents/skills", nullopt, nullopt, "prompts", nullopt,
     ToolUserFolder{".codex", "CODEX_HOME", ""}, ".md", kCodexLegacy, AgentFileFormat::Standard,
     CommandFileFormat::Markdown},
    {"gemini", "Gemini CLI", "GEMINI.md", "GEMINI.md", "skills", ".gemini/skills", nullopt, nullopt, "commands",
     ".gemini/commands", ToolUserFolder{".gemini", "", ""}, ".md", {}, AgentFileFormat::Standard,
     CommandFileFormat::Toml},
    {"opencode", "opencode", "AGENTS.md", nullopt, "skills", ".opencode/skills", "agents", ".opencode/agents",
     "commands", ".opencode/commands", ToolUserFolder{".config/opencode", "XDG_CONFIG_HOME", "opencode"}, ".md",
     kOpencodeLegacy, AgentFileFormat::OpencodeForm, CommandFileFormat::Markdown},
    {"copilot", "GitHub Copilot", "copilot-instructions.md", ".github/copilot-instructions.md", "skills",
     ".github/skills", "agents", ".github/agents", nullopt, nullopt, ToolUserFolder{".copilot", "", ""}, ".agent.md",
     {}, AgentFileFormat::CopilotForm, CommandFileFormat::Markdown},
    {"cursor", "Cursor", nullopt, ".cursorrules", nullopt, nullopt, nullopt, nullopt, "commands", ".cursor/commands",
     ToolUserFolder{".cursor", "", ""}, ".md", {}, AgentFileFormat::Standard, CommandFileFormat::Markdown},
    {"windsurf", "Windsurf", nullopt, ".windsurfrules", nullopt, nullopt, nullopt, nullopt, nullopt,
     ".windsurf/workflows", nullopt, ".md", {}, AgentFileFormat::Standard, CommandFileFormat::Markdown},
    {"cline", "Cline", nullopt, ".clinerules/wendro.md", nullopt, nullopt, nullopt, nullopt, nullopt,
     ".clinerules/workflows", nullopt, ".md", {}, AgentFileFormat::Standard, CommandFileFormat::Markdown},
    {"junie", "JetBrains Junie", nullopt, ".junie/guidelines.md", nullopt, nullopt, nullopt, nullopt, nullopt,
     nullopt, nullopt, ".md", {}, AgentFileFormat::Standard, CommandFileFormat::Markdown},
}};

std::string join(std::string_view base, std::string_view rel) {
  std::string out(base);
  if (rel.empty()) return out;
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  return out;
}

// The asset kinds, in the order skill, agent, command, whose folder is present.
std::vector<AgentAssetKind> kinds_of(const std::optional<std::string_view>& skills,
                                     const std::optional<std::string_view>& agents,
                                     const std::optional<std::string_view>& commands) {
  std::vector<AgentAssetKind> out;
  if (skills) out.push_back(K::Skill);
  if (agents) out.push_back(K::Agent);
  if (commands) out.push_back(K::Command);
  return out;
}

std::optional<std::string> to_text(std::optional<std::string_view> s) {
  return s ? std::optional<std::string>(std::string(*s)) : nullopt;
}

}  // namespace

std::span<const CodingToolRow> coding_tools() { return kTools; }

const CodingToolRow* agent_tool_by_name(std::string_view name) {
  auto it = std::find_if(kTools.begin(), kTools.end(), [&](const CodingToolRow& r) { return r.key == name; });
  return it == kTools.end() ? nullptr : &*it;
}

std::vector<AgentProviderInfo> agent_provider_infos() {
  std::vector<AgentProviderInfo> out;
  for (const CodingToolRow& r : kTools) {
    AgentProviderInfo info;
    info.key = std::string(r.key);
    info.label = std::string(r.label);
    info.project_instructions = to_text(r.project_instructions);
    info.project_kinds = kinds_of(r.project_skills, r.project_agents, r.project_commands);
    if (r.user_folder) {
      info.user_dir = "~/" + std::string(r.user_folder->home_path);
      info.user_instructions = to_text(r.user_instructions);
      info.user_kinds = kinds_of(r.user_skills, r.user_agents, r.user_commands);
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::string> resolve_user_folder(const CodingToolRow& row, std::string_view home,
                                               std::optional<std::string_view> env_value) {
  if (!row.user_folder) return nullopt;
  if (!row.user_folder->env_var.empty() && env_value && !env_value->empty())
    return join(*env_value, row.user_folder->sub_folder);
  return join(home, row.user_folder->home_path);
}

std::optional<std::string_view> target_env_value(const AgentSetupTarget& target, std::string_view name) {
  auto it = target.env.find(name);
  if (it == target.env.end() || it->second.empty()) return nullopt;
  return it->second;
}

std::optional<std::filesystem::path> agent_config_dir(const AgentSetupTarget& target, const CodingToolRow& row) {
  if (!row.user_folder) return nullopt;
  std::optional<std::string_view> value;
  if (!row.user_folder->env_var.empty()) value = target_env_value(target, row.user_folder->env_var);
  auto folder = resolve_user_folder(row, target.home.string(), value);
  if (!folder) return nullopt;
  return std::filesystem::path(*folder);
}

namespace {

// Whether `path` starts with every component of `base` (by text, nothing resolved).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.lexically_normal(), b = base.lexically_normal();
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi) {
    if (bi->empty()) continue;  // after a trailing separator
    if (pi == p.end() || *pi != *bi) return false;
    ++pi;
  }
  return true;
}

}  // namespace

std::optional<InstructionsPath> user_instructions_path(const AgentSetupTarget& target, const CodingToolRow& row,
                                                       std::string_view file_name) {
  if (target.fixed_dir) return InstructionsPath{*target.fixed_dir / file_name, *target.fixed_dir};
  auto dir = agent_config_dir(target, row);
  if (!dir) return nullopt;
  return InstructionsPath{*dir / file_name, lies_inside(*dir, target.home) ? target.home : *dir};
}

bool is_valid_user_variable_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kBuiltIn{"os",       "sep",      "home",      "user",
                                                             "arch",     "node",     "shell",     "provider",
                                                             "skill_dir", "provider_home"};
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return std::find(kBuiltIn.begin(), kBuiltIn.end(), name) == kBuiltIn.end();
}

std::optional<std::string> title_instructions_for(const AgentVarsRecord& vars, const std::optional<Uuid>& project) {
  if (project) {
    auto it = vars.project_title_instructions.find(*project);
    if (it != vars.project_title_instructions.end()) {
      std::string_view own = text::trim_unicode_space(it->second);
      if (!own.empty()) return std::string(own);
    }
  }
  std::string_view general = text::trim_unicode_space(vars.title_instructions);
  return general.empty() ? nullopt : std::optional<std::string>(std::string(general));
}

std::optional<AgentOs> parse_platform_name(std::string_view platform) {
  const std::string os = text::ascii_lower(platform.substr(0, platform.find('-')));
  if (os == "linux") return AgentOs::Linux;
  if (os == "windows" || os == "win") return AgentOs::Windows;
  if (os == "macos" || os == "mac" || os == "darwin") return AgentOs::Macos;
  return nullopt;
}

AgentAssetRecord asset_tombstone(AgentAssetRecord asset, Timestamp now) {
  asset.updated_at = now;
  asset.deleted = true;
  return asset;
}

Result<std::vector<std::uint8_t>> decode_asset_file(std::string_view path, std::string_view content) {
  auto bytes = base64::decode(content);
  if (!bytes) return failf("asset file '{}' is not valid base64: {}", path, bytes.error().message());
  return bytes;
}

std::string encode_asset_file(std::span<const std::uint8_t> bytes) { return base64::encode(bytes); }

}  // namespace wendro
