#pragma once
// Agent assets: skills, agent definitions and commands kept once and installed into the coding
// tools' folders; what was found in those folders; and how each stored asset stands there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/agent_config/applicability.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class AgentAssetKind : std::uint8_t { Skill, Agent, Command };
REC_DECLARE(AgentAssetKind)

struct AgentAssetFile {
  std::string path;     // inside the asset folder, with "/" separators
  std::string content;  // the text, or the bytes in base64 when `binary`
  bool executable = false;
  bool binary = false;
};
REC_DECLARE(AgentAssetFile)

// A deleted asset stays stored with `deleted` set, so that the deletion replicates.
struct AgentAssetRecord {
  Uuid id;  // derived from scope, kind and name when the daemon takes the asset in
  AgentDocScope scope;
  AgentAssetKind kind{};
  std::string name;
  std::vector<AgentAssetFile> files;
  std::vector<std::string> providers;  // coding-tool keys
  AgentApplicability applies_to;
  Timestamp created_at;
  Timestamp updated_at;
  bool deleted = false;
};
REC_DECLARE(AgentAssetRecord)

struct DiscoveredAssetFile {
  std::string path;
  std::optional<std::string> content;
  std::optional<std::string> templated;
  bool executable = false;
  bool binary = false;
  bool too_large = false;
};
REC_DECLARE(DiscoveredAssetFile)

// A discovered text file as an asset's stored file: its templated form when it has one, else
// its content; none when it has neither. Binary and too-large files are skipped before this.
std::optional<AgentAssetFile> to_agent_asset_file(const DiscoveredAssetFile& file);

struct DiscoveredAgentAsset {
  AgentAssetKind kind{};
  std::string name;
  std::string provider;
  std::string provider_label;
  std::string abs_path;
  std::vector<DiscoveredAssetFile> files;
  bool legacy = false;  // found in one of the tool's older places
  std::optional<std::string> symlink_target;
};
REC_DECLARE(DiscoveredAgentAsset)

struct AgentAssetFileStatus {
  std::string path;
  std::string abs_path;
  AgentFileState state{};
  std::optional<std::string> expected;
  std::optional<std::string> current;
  bool executable = false;
};
REC_DECLARE(AgentAssetFileStatus)

struct AgentAssetStatusItem {
  Uuid id;
  AgentAssetKind kind{};
  std::string name;
  std::string provider;
  std::string abs_path;
  AgentFileState state{};
  std::vector<AgentAssetFileStatus> files;
  std::optional<std::string> detail;
  std::optional<std::string> apply_blocked_reason;
};
REC_DECLARE(AgentAssetStatusItem)

}  // namespace wendro
