#pragma once
// The coding tools that agent documents and assets are written for: one static row per tool
// naming its instruction files and asset folders, and the small rules that go with them
// (variable names, title instructions, platform names, asset tombstones, binary asset files).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_vars.hpp"
#include "protocol/agent_config/applicability.hpp"
#include "protocol/agent_config/rendering.hpp"
#include "util/error.hpp"
#include "util/managed_scope/file_owner.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

// How the tool's files keep an agent or a command; a form other than the standard one drops
// fields of the asset record, so an asset edited in such a file is not taken back.
enum class AgentFileFormat : std::uint8_t { Standard, OpencodeForm, CopilotForm };
enum class CommandFileFormat : std::uint8_t { Markdown, Toml };
enum class ToolLevel : std::uint8_t { User, Project };

struct ToolUserFolder {
  std::string_view home_path;   // below the user's home folder
  std::string_view env_var;     // when set and not empty, replaces the base; empty: none
  std::string_view sub_folder;  // appended to that variable's value
};

struct LegacyToolFolder {
  std::string_view path;  // below the user folder or the project root, by `level`
  AgentAssetKind kind;
  ToolLevel level;
};

struct CodingToolRow {
  std::string_view key;
  std::string_view label;
  std::optional<std::string_view> user_instructions;  // relative to the user folder
  std::optional<std::string_view> project_instructions;
  std::optional<std::string_view> user_skills, project_skills;
  std::optional<std::string_view> user_agents, project_agents;
  std::optional<std::string_view> user_commands, project_commands;
  std::optional<ToolUserFolder> user_folder;  // none: the tool has nothing at user level
  std::string_view agent_suffix;
  std::span<const LegacyToolFolder> legacy;
  AgentFileFormat agent_format;
  CommandFileFormat command_format;
};

// The nine supported tools, in their fixed order.
std::span<const CodingToolRow> coding_tools();

// The row whose key is exactly `name` (case-sensitive), or null.
const CodingToolRow* agent_tool_by_name(std::string_view name);

// One description per row, in table order.
std::vector<AgentProviderInfo> agent_provider_infos();

// The tool's user folder for a user: the row's variable joined with its sub-folder when the
// variable is set and not empty (`env_value`), else the home folder joined with the row's path.
std::optional<std::string> resolve_user_folder(const CodingToolRow& row, std::string_view home,
                                               std::optional<std::string_view> env_value);

// The account whose coding tools are set up: its home folder, its environment (which may move a
// tool's folder elsewhere) and, optionally, one folder that takes every instruction file instead.
struct AgentSetupTarget {
  std::filesystem::path home;
  std::map<std::string, std::string, std::less<>> env;
  std::optional<std::filesystem::path> fixed_dir;
  // Set when the daemon writes for an account other than its own (running as root): what it
  // creates there is given to that account.
  std::optional<scope::FileOwner> owner;
};

// The variable's value in the target's environment; none when it is unset or empty.
std::optional<std::string_view> target_env_value(const AgentSetupTarget& target, std::string_view name);

// The tool's configuration folder for the target (resolve_user_folder with its environment).
std::optional<std::filesystem::path> agent_config_dir(const AgentSetupTarget& target, const CodingToolRow& row);

struct InstructionsPath {
  std::filesystem::path path;
  std::filesystem::path scope;  // the folder writes to `path` are confined to
};
// Where the tool's user instruction file `file_name` goes: in the fixed folder when the target
// has one (confined to it), else in the configuration folder, confined to the home folder when
// that folder lies inside it, else to the configuration folder itself.
std::optional<InstructionsPath> user_instructions_path(const AgentSetupTarget& target, const CodingToolRow& row,
                                                       std::string_view file_name);

// A name a user-defined template variable may have: lower-case ASCII letters, digits and "_",
// starting with a letter, and not one of the built-in names.
bool is_valid_user_variable_name(std::string_view name);

// The instructions an agent gets when it is asked to title itself: the project's own when
// they are not blank, else the general ones, else none.
std::optional<std::string> title_instructions_for(const AgentVarsRecord& vars, const std::optional<Uuid>& project);

// The operating system of a platform text such as "linux-x86_64" or "Darwin".
std::optional<AgentOs> parse_platform_name(std::string_view platform);

// The record that replaces a deleted asset: every field kept, `deleted` set, `updated_at` now.
AgentAssetRecord asset_tombstone(AgentAssetRecord asset, Timestamp now);

// Binary asset files travel as standard base64; a content that does not decode fails with
// "asset file '<path>' is not valid base64: <reason>".
Result<std::vector<std::uint8_t>> decode_asset_file(std::string_view path, std::string_view content);
std::string encode_asset_file(std::span<const std::uint8_t> bytes);

}  // namespace wendro
