#pragma once
// `[knowledge]` and `[knowledge.backup]`: the agent knowledge features and where the
// knowledge store is backed up.


#include "protocol/knowledge/ai_setup.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro::config {

// The back-up settings are the protocol's record, which clients read and send as well.
using wendro::AgentSyncMode;
using wendro::BackupSettings;
using wendro::BackupTarget;

struct KnowledgeSection {
  bool enabled = true;
  BackupSettings backup;
  bool imported = false;
  AgentSyncMode agent_sync = AgentSyncMode::TwoWay;
  bool cli_auto_update = true;
  bool operator==(const KnowledgeSection&) const = default;
};

REC_DECLARE(KnowledgeSection)

}  // namespace wendro::config
