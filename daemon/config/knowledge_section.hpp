/*
 * Plain value types for the knowledge settings, whose initialisers are the values a fresh section
 * starts with. KnowledgeSection holds its BackupSettings by value, so comparing two sections
 * compares the backup settings too.
 */
#pragma once
// `[knowledge]` and `[knowledge.backup]`: the agent knowledge features and where the
// knowledge store is backed up.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro::config {

enum class AgentSyncMode : std::uint8_t { two_way, receive_only, manual };
enum class BackupTarget : std::uint8_t { cloud, git, s3, off };

struct BackupSettings {
  BackupTarget target = BackupTarget::cloud;
  std::optional<std::string> git_dir;
  std::optional<std::string> git_remote;
  std::optional<std::string> s3_prefix;
  // A field added here also needs an entry in the REC_RECORD list, which names the fields one by
  // one.
  std::uint32_t keep_versions = 30;
  bool operator==(const BackupSettings&) const = default;
};

struct KnowledgeSection {
  bool enabled = true;
  BackupSettings backup;
  bool imported = false;
  AgentSyncMode agent_sync = AgentSyncMode::two_way;
  bool cli_auto_update = true;
  bool operator==(const KnowledgeSection&) const = default;
};

REC_DECLARE(AgentSyncMode)
REC_DECLARE(BackupTarget)
REC_DECLARE(BackupSettings)
REC_DECLARE(KnowledgeSection)

}  // namespace wendro::config
