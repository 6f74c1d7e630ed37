#pragma once
// Putting back the state a change-history entry recorded: for a configuration version, the
// whole configuration file as it was before that change (the daemon then restarts to apply
// it); for a stored change, the object's earlier record, saved the way an edit saves it and
// itself recorded as a "restored" entry. Every answer is one `change_restored`.

#include "daemon/change_history/change_services.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::change_history {

struct RestoreOutcome {
  ServerMessage reply;
  bool restart = false;  // a configuration was restored: restart the daemon to apply it
};

// Blocking.
RestoreOutcome restore_change_entry(const ChangeHistoryServices& services, const Uuid& id);

// The object records of a stored change, ready to store again (updated now).
Result<db::ProjectRow> project_row_from_record(std::string_view before);

}  // namespace wendro::daemon::change_history
