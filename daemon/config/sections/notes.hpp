#pragma once
// `[notifications]` (agent detection rules), `[[commands]]` (the node's shell registry),
// `[[vaults]]` (notes vaults) and the older single-vault `[notes]` table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro::config {

struct AgentDetectionPattern {
  std::string name;
  std::string working_title_regex;  // compiled where used, not when read
  bool operator==(const AgentDetectionPattern&) const = default;
};

struct NotificationsSection {
  // Absent from a present table: the built-in rules; present, even empty, it replaces them.
  std::vector<AgentDetectionPattern> agent_detection;
  bool operator==(const NotificationsSection&) const = default;
};

struct NodeCommand {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  bool enabled = true;
  bool operator==(const NodeCommand&) const = default;
};

struct VaultSection {
  std::string id;
  std::string name;
  std::vector<std::string> nodes;  // node ids keeping the vault; empty: every node
  bool enabled = false;            // S3 sync
  std::optional<std::string> local_dir;
  std::optional<std::string> user;
  std::optional<std::string> bucket;
  std::optional<std::string> prefix;
  std::optional<std::string> endpoint;
  std::optional<std::string> region;
  std::optional<std::string> access_key;  // credential
  std::optional<std::string> secret_key;  // secret
  std::uint64_t sync_interval_secs = 300;
  bool operator==(const VaultSection&) const = default;
};

// The keys of a VaultSection beside `updated_at`, as older files kept a single vault. A value
// of the vault that does not read is reported at the `[notes]` table.
struct LegacyNotesSection {
  std::int64_t updated_at = 0;
  VaultSection vault;
  bool operator==(const LegacyNotesSection&) const = default;
};

REC_DECLARE(AgentDetectionPattern)
REC_DECLARE(NotificationsSection)
REC_DECLARE(NodeCommand)
REC_DECLARE(VaultSection)
REC_DECLARE(LegacyNotesSection)

// The Ops of an optional LegacyNotesSection as a configuration value: the record's own
// reading, with a failure inside the vault's keys moved to the position of the whole table.
const rec::Ops& legacy_notes_optional_ops();

}  // namespace wendro::config
