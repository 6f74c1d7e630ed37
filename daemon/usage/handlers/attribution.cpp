/*
 * Tells for each usage row what produced it and which project it belongs to, by looking up its
 * session key and working folder. The factory runs are first reduced to their ids, then joined
 * with the agents and conversation owners from the database into one set of maps. The last step
 * changes the rows in place from those maps and the project list, without touching the database,
 * so the maps must be built before it runs.
 */
#include "daemon/usage/handlers/attribution.hpp"

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/factory/factory_items.hpp"
#include "protocol/rec/rec.hpp"
#include "daemon/db/general/usage_store.hpp"
#include "daemon/usage/fold.hpp"

namespace wendro::daemon::usage {

Result<std::vector<FactoryWorkItem>> load_factory_work_items(db::Database& db) {
  auto rows = db::load_all_factory_items(db);
  if (!rows) return std::unexpected(std::move(rows.error()).context("failed to read the factory runs"));
  std::vector<FactoryWorkItem> out;
  out.reserve(rows->size());
  // A record that is no object, a missing key, a value that is no string and text that is no UUID
  // all give nothing, so one bad record does not fail the load.
  auto uuid_at = [](const json::Value& record, std::string_view key) -> std::optional<Uuid> {
    const json::Value* v = record.is_object() ? record.find(key) : nullptr;
    if (!v || !v->is_string()) return std::nullopt;
    auto id = Uuid::parse(v->as_string());
    return id ? std::optional<Uuid>(*id) : std::nullopt;
  };
  for (const auto& [record, internal] : *rows) {
    auto id = uuid_at(record, "id");
    auto card = uuid_at(record, "card_id");
    // The run is found by its id and reports its card, so both are required; the account may be
    // absent.
    if (!id || !card) continue;
    out.push_back(FactoryWorkItem{*id, *card, uuid_at(record, "account_id")});
  }
  return out;
}

Result<UsageAttribution> build_usage_attribution(db::Database& db, const std::vector<FactoryWorkItem>& items) {
  // The agent rows alone: their transcripts are not needed here.
  auto rows = db::load_all_agents(db);
  if (!rows) return std::unexpected(rows.error());
  auto owners = db::load_conversation_owners(db);
  if (!owners) return std::unexpected(owners.error());
  std::map<Uuid, AttributedAgent> by_id;
  for (const auto& row : *rows) {
    auto id = Uuid::parse(row.id);
    // One unreadable agent id fails the whole build, unlike an unreadable factory link, which only
    // leaves the agent without one.
    if (!id) return fail("invalid agent id");
    AttributedAgent agent{.id = *id, .title = row.title};
    if (row.factory_json)
      if (auto link = rec::read_text<AgentFactoryLink>(*row.factory_json)) agent.factory = std::move(*link);
    // A stored JSON null arrives as the text "null" and means no team.
    agent.in_team = row.team_json && *row.team_json != "null";
    by_id.emplace(*id, std::move(agent));
  }
  UsageAttribution out;
  // A conversation whose agent is not among the loaded rows is left out, so its session key can
  // still match a task run or a team.
  for (const auto& [conversation, id] : owners->agents)
    if (auto it = by_id.find(id); it != by_id.end()) out.agents[conversation] = it->second;
  // Written after the conversations, so an agent's own id wins if both have the same text.
  for (const auto& [id, agent] : by_id) out.agents[id.to_string()] = agent;
  out.task_runs = std::move(owners->task_runs);
  out.teams = std::move(owners->teams);
  for (const auto& item : items) out.factory_items[item.id] = FactoryItemOwner{item.card_id, item.author_account};
  return out;
}

// The first match decides: agent, then task run, then team, and a key found in none of them is a
// terminal.
void attribute_usage_rows(std::vector<UsageRow>& rows, const UsageAttribution& attribution,
                          const std::vector<Project>& projects) {
  for (auto& row : rows) {
    if (auto a = attribution.agents.find(row.session_key); a != attribution.agents.end()) {
      const AttributedAgent& agent = a->second;
      row.agent_id = agent.id;
      row.label = agent.title;
      // A factory link outranks team membership.
      if (agent.factory) {
        row.source = UsageSource::Factory;
        if (auto item = attribution.factory_items.find(agent.factory->item_id); item != attribution.factory_items.end()) {
          row.factory_card_id = item->second.card_id;
          // The presence test comes first because two absent accounts would compare equal. With
          // author A, a link naming A gives Author and one naming B gives Reviewer; a run without
          // an author gives Reviewer.
          row.factory_role = item->second.author_account && item->second.author_account == agent.factory->account_id
                                 ? UsageFactoryRole::Author
                                 : UsageFactoryRole::Reviewer;
        } else {
          row.factory_role = UsageFactoryRole::Employee;
        }
      } else {
        row.source = agent.in_team ? UsageSource::Team : UsageSource::Agent;
      }
    } else if (auto t = attribution.task_runs.find(row.session_key); t != attribution.task_runs.end()) {
      row.source = UsageSource::Task;
      row.label = t->second;
    } else if (auto team = attribution.teams.find(row.session_key); team != attribution.teams.end()) {
      row.source = UsageSource::Team;
      row.label = team->second;
    } else {
      row.source = UsageSource::Terminal;
    }
    // A project the row already carries is kept.
    if (row.project_id) continue;
    const Project* best = nullptr;
    for (const auto& p : projects) {
      // The same path on two nodes can be two different folders, so a project bound to a node
      // matches only that node's rows.
      if (p.node_id && *p.node_id != row.node_id) continue;
      // The longest folder wins: for "/w/app/src", a project at "/w/app" beats one at "/w". At
      // equal length the later project in the list is taken.
      if (path_is_within(row.cwd, p.working_dir) && (!best || p.working_dir.size() >= best->working_dir.size())) best = &p;
    }
    if (best) row.project_id = best->id;
  }
}

}  // namespace wendro::daemon::usage
