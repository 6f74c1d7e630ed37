#pragma once
// One change-history entry with the state before and after it: for a configuration version,
// the configuration texts on either side of that change; for a stored change, its two records.
// Secrets are masked in both.

#include "daemon/change_history/change_services.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::change_history {

// Blocking: `change_entry_detail`, or `error` with the reason.
ServerMessage get_change_entry_detail(const ChangeHistoryServices& services, const Uuid& id);

// The configuration file's text now (its canonical path when it has one); a read error names
// the path.
Result<std::string> read_current_config_text(const ChangeHistoryServices& services);

}  // namespace wendro::daemon::change_history
