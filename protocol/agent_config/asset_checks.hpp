#pragma once
// The checks an agent document and an agent asset pass before they are stored or previewed. An
// asset needs a safe name and file paths, the file count and size limits, binary files in
// skills only, one file for agents and commands, a SKILL.md for skills, and tools that have a
// place for the kind in the scope. The checked asset is normalised (tools sorted, repeats gone)
// and carries its derived id.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "util/error.hpp"

namespace wendro {

// The user scope's one document; a project's document has the project's id.
extern const Uuid kUserAgentDocId;  // 11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9
inline constexpr std::size_t kMaxAgentDocBytes = 262'144;
// The check a document passes before it is stored or previewed; the refusal text.
std::optional<std::string> validate_agent_doc(const AgentDocRecord& doc);

inline constexpr std::size_t kMaxAssetFiles = 200;
inline constexpr std::size_t kMaxAssetTextBytes = 262'144;
inline constexpr std::size_t kMaxBinaryAssetBytes = 1'048'576;
inline constexpr std::size_t kMaxAssetTotalBytes = 8'388'608;

// Non-empty, not absolute, no "\" or ":", and no empty, "." or ".." part between "/".
bool safe_relative_path(std::string_view path);

Result<AgentAssetRecord> validate_agent_asset(AgentAssetRecord asset);

}  // namespace wendro
