#pragma once
// Recording a change: one row in the node's change history with the changed object's record
// before and after it, as compact JSON. A failure is logged and never reaches the caller,
// whose own change has already been made.

#include <optional>
#include <string>

#include "daemon/db/engine/database.hpp"
#include "protocol/node/change_history.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::change_history {

struct ChangeNote {
  ChangeKind kind{};
  ChangeAction action{};
  std::string target_id, target_name, actor, summary;
};

// `db` null: nothing is recorded. A new random id; now as its time.
void record_change_texts(db::Database* db, const ChangeNote& note, std::optional<std::string> before,
                         std::optional<std::string> after);

// The record as compact JSON; a record that cannot be written is stored as NULL.
template <class T>
std::optional<std::string> record_json(const T* record) {
  if (!record) return std::nullopt;
  auto text = rec::try_to_json(*record);
  if (!text) return std::nullopt;
  return std::move(*text);
}

template <class T>
void record_change_history(db::Database* db, const ChangeNote& note, const T* before, const T* after) {
  if (!db) return;
  record_change_texts(db, note, record_json(before), record_json(after));
}

}  // namespace wendro::daemon::change_history
