#pragma once
// An agent asset record written as its row of `agent_assets`: the whole record as JSON beside
// the columns it is looked up by (scope, kind, name) and its update time.

#include "daemon/db/engine/database.hpp"
#include "protocol/agent_config/agent_assets.hpp"

namespace wendro::db {

// On a connection the caller holds (a migration's, or a locked wrapper's); one statement, no
// transaction of its own. Last write wins: every column but `id` is replaced, whatever the
// stored `updated_at`. Errors: "failed to serialize agent asset" (nothing executed),
// "failed to upsert agent asset".
Result<void> upsert_agent_asset_row(Connection& c, const AgentAssetRecord& asset);

// The same through the writer's timed lock.
Result<void> save_agent_asset(Database& db, const AgentAssetRecord& asset);

}  // namespace wendro::db
