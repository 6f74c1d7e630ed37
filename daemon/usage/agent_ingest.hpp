#pragma once
// The daemon's own agents keep their transcripts in the database. OpenCode and OpenRouter
// agents write no transcript files, so their "step_finish" rows become usage rows here
// (source "chat:" + agent id); Claude and Codex agents give only the plan usage readings of
// their lines (source "limits:" + agent id), since their tools' own files carry their tokens.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/usage/file_ingest.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::usage {

struct UsageAccount {
  std::string name;  // "" for the daemon's own account
  std::filesystem::path home;
};

struct AgentPass {
  db::Database& db;
  std::optional<Uuid> node_id;  // none outside a cluster
  const std::vector<UsageAccount>& accounts;
  const std::map<Uuid, std::string>& default_accounts;  // agents that name no run-as user
  std::int64_t now = 0;
  const SignInReader& sign_in;
};

// The agents whose rows were stored and the responses counted; the first database error.
Result<IngestCounters> ingest_agent_usage(const AgentPass& pass);
Result<void> ingest_agent_limits(const AgentPass& pass);

}  // namespace wendro::daemon::usage
