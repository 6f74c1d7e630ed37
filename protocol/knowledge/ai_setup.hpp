#pragma once
// How a node has set up the coding tools and where it backs the knowledge up. The back-up
// settings are also the `[knowledge.backup]` table of the configuration file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class AiSetupCheckState : std::uint8_t { Ok, Missing, NotApplicable, Disabled, Error };
REC_DECLARE(AiSetupCheckState)

// How a node keeps agent documents and assets in step with the coding tools' own files.
enum class AgentSyncMode : std::uint8_t { TwoWay, ReceiveOnly, Manual };
REC_DECLARE(AgentSyncMode)

enum class BackupTarget : std::uint8_t { Cloud, Git, S3, Off };
REC_DECLARE(BackupTarget)

struct AiSetupCheck {
  std::string key;    // stable, such as "mcp:opencode"
  std::string label;  // shown, such as "opencode MCP server"
  AiSetupCheckState state{};
  std::optional<std::string> detail;
};
REC_DECLARE(AiSetupCheck)

struct BackupSettings {
  BackupTarget target = BackupTarget::Cloud;
  std::optional<std::string> git_dir;  // for git: the local repository, an absolute path
  std::optional<std::string> git_remote;
  std::optional<std::string> s3_prefix;
  std::uint32_t keep_versions = 30;  // checked when saved, not when read
  bool operator==(const BackupSettings&) const = default;
};
REC_DECLARE(BackupSettings)

struct AiSetupStatus {
  std::optional<Uuid> node_id;
  std::string node_name;
  std::string user;  // whose coding-tool set-up was checked
  bool enabled = false;
  AgentSyncMode agent_sync{};
  bool cli_auto_update = false;
  std::vector<AiSetupCheck> checks;
  BackupSettings backup;
  std::optional<Timestamp> last_backup_at;
  std::optional<std::string> last_backup_error;
};
REC_DECLARE(AiSetupStatus)

}  // namespace wendro
