#pragma once
// The knowledge back-up: one versioned document with the agent documents, assets and
// variables, the knowledge entries and the notes; and the stored back-ups a client can list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/agent_config/agent_vars.hpp"
#include "protocol/knowledge/knowledge_entry.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"

namespace wendro {

struct SnapshotNote {
  std::string vault_id;  // a restore skips notes of a vault the node does not keep
  std::string path;      // inside the vault, "/" separated
  std::string content;
};
REC_DECLARE(SnapshotNote)

struct KnowledgeSnapshot {
  std::uint32_t version = 0;  // the format version; this system writes 1
  Timestamp created_at;
  std::vector<AgentDocRecord> agent_docs;
  std::vector<AgentAssetRecord> agent_assets;
  std::optional<AgentVarsRecord> agent_vars;
  std::vector<KnowledgeEntry> knowledge;
  std::vector<SnapshotNote> notes;
};
REC_DECLARE(KnowledgeSnapshot)

struct BackupVersion {
  std::string id;  // a commit hash for a git back-up, the object for an S3 one
  Timestamp created_at;
  std::uint64_t size = 0;  // as the target reports it; 0 for a git back-up
};
REC_DECLARE(BackupVersion)

}  // namespace wendro
