#pragma once
// Where each usage row came from: a durable agent (its conversation or its id as the session
// key), a factory run, a team, a scheduled task run or a plain terminal; and the project whose
// folder holds the row's working folder, among the projects of the row's node or of none.

#include <map>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/usage/usage_services.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/usage/usage.hpp"

namespace wendro::daemon::usage {

struct FactoryItemOwner {
  Uuid card_id;
  std::optional<Uuid> author_account;
};

// What a row needs of the agent it belongs to.
struct AttributedAgent {
  Uuid id;
  std::string title;
  std::optional<AgentFactoryLink> factory;
  bool in_team = false;
};

struct UsageAttribution {
  std::map<std::string, AttributedAgent> agents;  // by conversation id and by the agent id's text
  std::map<std::string, std::string> task_runs;  // resume id -> task label
  std::map<std::string, std::string> teams;      // resume id -> team name
  std::map<Uuid, FactoryItemOwner> factory_items;
};

// Blocking.
// Each factory run as the attribution needs it: its card and the account it works as (a
// reviewer's link names another). A run whose record does not read is left out.
Result<std::vector<FactoryWorkItem>> load_factory_work_items(db::Database& db);
Result<UsageAttribution> build_usage_attribution(db::Database& db, const std::vector<FactoryWorkItem>& items);

void attribute_usage_rows(std::vector<UsageRow>& rows, const UsageAttribution& attribution,
                          const std::vector<Project>& projects);

}  // namespace wendro::daemon::usage
