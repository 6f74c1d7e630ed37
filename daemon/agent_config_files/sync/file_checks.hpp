#pragma once
// The small decisions the Agent Docs sync takes for one file or one asset at a time: whether a
// tool's copy was edited, is out of date, was deleted or changed too recently to judge; whether
// an edited text turns back into a template; the copy kept of a file before it is overwritten;
// and the comparison and time rules those share. Nothing here stores a record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agent_config_files/tool_files.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent_config_files {

enum class VerdictKind { Nothing, Capture, Outdated, Review, Deleted, TooFresh };

struct FileVerdict {
  VerdictKind kind = VerdictKind::Nothing;
  std::string reason;                  // for `Review`
  std::optional<Timestamp> modified;   // an instruction file's modification time
};

// A copy changed within this window is left for a later pass.
inline constexpr std::int64_t kTooFreshSeconds = 30;
Timestamp seconds_before(Timestamp t, std::int64_t seconds);

// The file's modification time, read beneath the managed root that holds it (a link is not
// followed out of it); none when it is missing or cannot be read.
std::optional<Timestamp> file_modified_time(const AgentFileEnv& env, const std::filesystem::path& path);

// Only `Nothing`, `TooFresh`, `Capture` or `Outdated`, with the file's modification time.
FileVerdict classify_instruction_file(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc,
                                      const AgentDocTargetStatus& target, Timestamp now);

// One tool's copy of one asset: `application` is the asset's file states for that tool, `copy`
// what the scan found there (none: nothing), `latest` the copy's latest_file_time.
FileVerdict classify_asset(db::Database& db, const AgentFileEnv& env, const AgentAssetRecord& asset,
                           const AgentAssetStatusItem& application, const DiscoveredAgentAsset* copy,
                           std::optional<Timestamp> latest, Timestamp now);

// The latest modification time among the copy's files that may hold an edit (a skill's files in
// sync or outdated still hold what this system wrote); none when none of them exists.
std::optional<Timestamp> latest_file_time(const AgentFileEnv& env, const DiscoveredAgentAsset& copy,
                                          const std::vector<AgentAssetFileStatus>& files);

// None when the text turns back into a template for the tool; else why not.
std::optional<std::string> check_readback(const AgentFileEnv& env, std::string_view text, const CodingToolRow& tool,
                                          bool skill_dir_allowed);

// Keeps a copy of the file below ".wendro/agent-sync/replaced" in the home, at its path relative
// to the home; none on success (a missing file needs none), else why no copy was kept.
std::optional<std::string> keep_replaced_copy(const AgentFileEnv& env, const std::filesystem::path& path);

bool same_text_ignoring_crlf(std::string_view a, std::string_view b);
// The later of `t` and one millisecond after `previous`.
Timestamp later_of_plus_1ms(Timestamp t, Timestamp previous);

}  // namespace wendro::daemon::agent_config_files
