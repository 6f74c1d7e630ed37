/*
 * Converts between team data and the words seen on the command line: it builds agents and origins
 * for requests, and renders teams, workers and rosters as text. Agent names rest on one shared
 * order, in which the position of a name in kAgentNames equals the index of its alternative in the
 * TeamAgent variant. The text functions only read the data passed to them, while
 * team_origin_from_env depends on the process environment. Missing optional values are either
 * shown by a placeholder word or left out of the output.
 */
#include "client/commands/teams/text.hpp"

#include <fmt/format.h>

#include "client/cli/output_forms.hpp"
#include "util/env_legacy.hpp"

namespace wendro::client {

namespace {

// Indexed by the variant's position, so the order must follow the alternatives of TeamAgent::v.
// Adding or moving an alternative means changing this table and the built_in indexes in
// team_agent_from_args together.
constexpr const char* kAgentNames[] = {"claude", "codex", "opencode", "openrouter", "copilot", "llama", "custom"};

// Builds the alternative at position I, so built_in<1> gives the one named "codex". It works for
// alternatives with `model` and `args` fields; the custom agent takes a command instead and is
// built separately.
template <std::size_t I>
TeamAgent built_in(const std::optional<std::string>& model, std::optional<std::vector<std::string>> args) {
  using Variant = std::variant_alternative_t<I, decltype(TeamAgent{}.v)>;
  Variant v;
  v.model = model;
  v.args = std::move(args);
  return TeamAgent{std::move(v)};
}

std::string status_name(TeamStatus s) { return s == TeamStatus::Active ? "Active" : "Inactive"; }
std::string lower_status(TeamStatus s) { return s == TeamStatus::Active ? "active" : "inactive"; }

// The map is keyed by the id's text form, and a worker without an entry is shown as "claude".
std::string worker_agent(const Team& t, const Uuid& worker) {
  auto it = t.worker_agents.find(worker.to_string());
  return it == t.worker_agents.end() ? "claude" : team_agent_name(it->second);
}

// Yields nullopt in three cases: the lookup returned something other than an optional string, the
// variable is not set, or its text is not a UUID.
std::optional<Uuid> uuid_from_env(std::string_view suffix) {
  auto v = env_var_with_legacy(suffix);
  const auto* text = std::get_if<std::optional<std::string>>(&v);
  if (!text || !*text) return std::nullopt;
  auto id = Uuid::parse(**text);
  if (!id) return std::nullopt;
  return *id;
}

std::string member_state(MemberState s) {
  switch (s) {
    case MemberState::Working: return "working";
    case MemberState::Idle: return "idle";
    case MemberState::Exited: return "exited";
    case MemberState::Unknown: return "unknown";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, which lets
  // a compiler warn when a new state is not handled.
  return "unknown";
}

}  // namespace

std::string team_agent_name(const TeamAgent& agent) { return kAgentNames[agent.v.index()]; }

// A custom agent ignores `model`, and the built-in ones ignore `custom_cmd`. A kind that matches
// no comparison falls through to index 0, claude.
TeamAgent team_agent_from_args(const std::string& kind, const std::optional<std::string>& model,
                           const std::optional<std::string>& custom_cmd, const std::vector<std::string>& args) {
  // An empty argument list is passed on as "not set" and not as an empty vector.
  std::optional<std::vector<std::string>> extra;
  if (!args.empty()) extra = args;
  if (kind == "custom") return TeamAgent{TeamAgent::Custom{custom_cmd.value_or(""), std::move(extra)}};
  if (kind == "codex") return built_in<1>(model, std::move(extra));
  if (kind == "opencode") return built_in<2>(model, std::move(extra));
  if (kind == "openrouter") return built_in<3>(model, std::move(extra));
  if (kind == "copilot") return built_in<4>(model, std::move(extra));
  if (kind == "llama") return built_in<5>(model, std::move(extra));
  return built_in<0>(model, std::move(extra));
}

std::optional<TeamOrigin> team_origin_from_env() {
  // The agent id is tried first, so when both variables are set the origin is the agent and the
  // session is not looked at.
  if (auto agent = uuid_from_env("AGENT_ID")) return TeamOrigin{TeamOrigin::Agent{*agent}};
  if (auto session = uuid_from_env("SESSION_ID")) return TeamOrigin{TeamOrigin::Session{*session}};
  return std::nullopt;
}

std::string team_list_text(const std::vector<Team>& teams) {
  if (teams.empty()) return "No active teams.\n";
  std::vector<Row> rows;
  // The cells must stay in the order of the headers passed to table_text below, since nothing else
  // ties a value to its column.
  for (const auto& t : teams)
    rows.push_back({t.id.to_string(), t.leader_session_id.to_string(), team_agent_name(t.leader_agent),
                    lower_status(t.status), std::to_string(t.worker_session_ids.size()), t.name});
  return table_text({{"ID", 38}, {"LEADER SESSION", 20}, {"AGENT", 10}, {"STATUS", 10}, {"WORKERS", 8}, {"NAME"}}, rows);
}

std::string team_detail_text(const Team& t) {
  std::string out = fmt::format("Team:    {}\nName:    {}\nStatus:  {}\nLeader:  {} [{}]\nWorkers: {}\n", t.id.to_string(),
                                t.name, status_name(t.status), t.leader_session_id.to_string(),
                                team_agent_name(t.leader_agent), t.worker_session_ids.size());
  for (const auto& w : t.worker_session_ids) out += fmt::format("  - {} [{}]\n", w.to_string(), worker_agent(t, w));
  // The result line appears only once the team has a final result.
  if (t.final_result) out += fmt::format("Result:  {}\n", *t.final_result);
  return out;
}

std::string team_workers_text(const Team& t) {
  // The leader is always the first row, and its status column shows the team's status because it
  // has no worker result to show.
  std::vector<Row> rows{{t.leader_session_id.to_string(), team_agent_name(t.leader_agent), "leader", lower_status(t.status)}};
  for (const auto& w : t.worker_session_ids) {
    // "pending" stands until worker_results has an entry for this worker.
    std::string state = "pending";
    if (auto it = t.worker_results.find(w.to_string()); it != t.worker_results.end()) {
      const auto& r = it->second;
      // A fallback report is shown as unverified whatever its success value says. Otherwise
      // success has three states, and the unset one must be tested before it is dereferenced:
      // unset gives "reported(unknown)", true "reported(success)" and false "reported(failure)".
      if (r.reported_via == WorkerReportSource::StopHookFallback)
        state = "exited(unverified)";
      else
        state = !r.success ? "reported(unknown)" : *r.success ? "reported(success)" : "reported(failure)";
    }
    rows.push_back({w.to_string(), worker_agent(t, w), "worker", state});
  }
  return table_text({{"ID", 38}, {"AGENT", 8}, {"ROLE", 10}, {"STATUS"}}, rows);
}

std::string team_roster_text(const std::vector<TeamMember>& members, const std::vector<QueuedAssignment>& queued) {
  std::vector<Row> rows;
  for (const auto& m : members) {
    // Both the usage record and its percentage may be missing, and either case shows "-". The cast
    // makes the value print as a whole number, such as "42%".
    std::string ctx = m.usage && m.usage->context_pct ? fmt::format("{}%", static_cast<unsigned>(*m.usage->context_pct)) : "-";
    std::string result = "-";
    // Follows the same order of tests as team_workers_text with shorter words; "-" means no result
    // has been recorded yet.
    if (m.result)
      result = m.result->reported_via == WorkerReportSource::StopHookFallback ? "unverified"
               : !m.result->success                                          ? "unknown"
               : *m.result->success                                          ? "success"
                                                                             : "failure";
    rows.push_back({m.session_id.to_string(), m.name.value_or("-"), m.role.value_or("-"), member_state(m.state), ctx,
                    m.branch.value_or("-"), result});
  }
  std::string out = table_text(
      {{"ID", 38}, {"NAME", 14}, {"ROLE", 10}, {"STATE", 9}, {"CTX", 7}, {"BRANCH", 34}, {"RESULT"}}, rows);
  // Queued assignments are listed below the table, numbered from 1, so the entry at index 0 prints
  // as "queued #1". They are printed even when there are no members.
  for (std::size_t i = 0; i < queued.size(); ++i)
    out += fmt::format("queued #{}: {} ({})\n", i + 1, queued[i].name.value_or("unnamed"), queued[i].id.to_string());
  return out;
}

}  // namespace wendro::client
