#pragma once
// Agent assets as stores before the asset records kept them: one row per file as it lay in a
// coding tool's own folder. The migration places each file by the folder it lay in (its tool,
// kind and asset), turns tool-specific forms into the common one, and makes one record per
// asset, keeping the newest tool's copy when the tools' copies differ.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/schema/legacy_records.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent {

struct LegacyAssetRow {
  std::string rel_path;  // below the home or project folder, "/"-separated
  std::string content;
  AgentDocScope scope;
  AgentAssetKind kind{};
  Timestamp created_at, updated_at;
};

// Drops a final ".agent.md", else ".md", else ".toml".
std::string strip_asset_file_extension(std::string_view name);
// OpenCode's agent file with a front matter of only `name` (its own, else `default_name`) and
// `description`; any other tool's text unchanged.
std::string convert_legacy_opencode_agent(std::string_view text, bool opencode, std::string_view default_name);
// A Gemini TOML command as Markdown: `description` in the front matter, the `prompt` as body with
// "{{args}}" made "$ARGUMENTS". Errors: "invalid Gemini command TOML", "Gemini command has no
// prompt". Any other tool's text unchanged.
Result<std::string> read_gemini_command(std::string_view text, bool gemini);

// One record per asset; rows outside the known folders are dropped with a WARN.
std::vector<AgentAssetRecord> migrate_legacy_agent_assets(const std::vector<LegacyAssetRow>& rows);

// The store's converter for its schema migration (installed at start-up).
Result<std::vector<db::AgentAssetRow>> convert_legacy_asset_rows(const std::vector<db::LegacyAsset>& assets);

}  // namespace wendro::daemon::agent
