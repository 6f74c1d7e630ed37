#pragma once
// The whole state of one install-layout migration (`MigrationJournal`) and its parts: the
// payload of every journal generation, the completed journal left in the new data folder, and
// the rollback backup's artifact manifest. Each record has a JSON value form (keys in
// declaration order; the journal writes it canonically), an indented text form, and a reader
// that refuses missing required keys, unknown enumeration names and values of the wrong type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/layout.hpp"
#include "daemon/migration/durable_files.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"

namespace wendro::migration {

enum class MigrationPhase : std::uint8_t {
  preparing,
  prepared,
  staging,
  staged,
  helper_launched,
  executing,
  completed,
  rolling_back,
  rolled_back,
  failed
};
// "preparing", ... and the form messages print, "Preparing", ...
std::string_view phase_name(MigrationPhase p);
std::string_view phase_display(MigrationPhase p);

enum class ActionType : std::uint8_t {
  stop_old_service,
  disable_old_service,
  move_state,
  install_new_service,
  reload_service_manager,
  enable_new_service,
  start_new_service,
  probe_new_daemon,
  install_aliases,
  write_completed_marker
};
std::string_view action_type_name(ActionType t);

struct ActionKind {
  ActionType type = ActionType::stop_old_service;
  std::uint64_t index = 0;  // the move's position; only for move_state
  bool operator==(const ActionKind&) const = default;
};

enum class ActionState : std::uint8_t { pending, started, completed, rolled_back };
std::string_view action_state_name(ActionState s);

struct MergedChild {
  std::string name;
  std::string manifest_sha256;
  bool operator==(const MergedChild&) const = default;
};

struct MoveRecord {
  std::string label;  // "config", "data" or "attachments"
  std::filesystem::path source;
  std::filesystem::path destination;
  bool initially_present = false;
  std::optional<std::string> manifest_sha256;
  std::vector<MergedChild> merged_children;  // left out of the written form when empty
  bool operator==(const MoveRecord&) const = default;
};

struct ActionRecord {
  ActionKind kind;
  ActionState state = ActionState::pending;
  std::uint32_t attempts = 0;
  std::optional<std::string> last_error;
  bool operator==(const ActionRecord&) const = default;
};

struct HelperReceipt {
  std::string launcher;
  std::optional<std::uint32_t> process_id;
  std::string launched_at;  // RFC 3339, offset written +00:00
  bool operator==(const HelperReceipt&) const = default;
};

struct MigrationJournal {
  std::string migration_id;
  std::string created_by_version;
  std::optional<std::string> target_version;
  std::optional<std::string> expected_node_name;
  MigrationPhase phase = MigrationPhase::preparing;
  MigrationPaths paths;
  std::vector<ArtifactRecord> artifacts;
  std::vector<MoveRecord> moves;
  std::vector<ActionRecord> actions;
  std::optional<HelperReceipt> helper;
  std::optional<std::string> last_error;
  bool operator==(const MigrationJournal&) const = default;
};

// The first artifact of `role`, or none.
const ArtifactRecord* find_artifact(const MigrationJournal& journal, ArtifactRole role);

Result<json::Value> to_json(const ArtifactRecord& a);
Result<json::Value> to_json(const MoveRecord& m);
json::Value to_json(const ActionRecord& a);
json::Value to_json(const HelperReceipt& h);
Result<json::Value> to_json(const MigrationJournal& j);
// Two spaces a level, keys in declaration order.
Result<std::string> to_pretty_text(const MigrationJournal& j);
Result<std::string> artifacts_pretty_text(const std::vector<ArtifactRecord>& artifacts);

Result<ArtifactRecord> artifact_from_json(const json::Value& v);
Result<MoveRecord> move_from_json(const json::Value& v);
Result<ActionRecord> action_from_json(const json::Value& v);
Result<HelperReceipt> helper_from_json(const json::Value& v);
Result<MigrationPaths> paths_from_json(const json::Value& v);
Result<MigrationJournal> journal_from_json(const json::Value& v);
// From text read straight into the record: a key given twice is refused.
Result<MigrationJournal> journal_from_text(std::string_view text);

}  // namespace wendro::migration
