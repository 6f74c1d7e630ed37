/*
 * Turns new transcript rows in the database into stored usage, in two passes over the agents: one
 * counts tokens and cost, the other collects plan usage readings. Each pass keeps the agents of
 * its providers that run on this node, reads on from the row id saved under the agent's key, and
 * saves the last row's id as the next starting point. The passes use different keys, so neither
 * moves the other's position. A database error ends the pass before the remaining agents are
 * reached.
 */
#include "daemon/usage/agent_ingest.hpp"

#include <limits>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/general/usage_store.hpp"
#include "daemon/usage/pricing.hpp"
#include "daemon/usage/usage_log.hpp"
#include "util/text/ascii.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/usage/rate_limit_windows.hpp"

namespace wendro::daemon::usage {

namespace {

using log::kv;

// The double modulo keeps the remainder in 0 to 3599 for negative times too: 7300 gives 7200, and
// -1 gives -3600 where a plain modulo would give 0.
std::int64_t hour_floor(std::int64_t t) { return t - ((t % 3600) + 3600) % 3600; }

// An absent or unreadable runtime node counts as none, so such an agent matches only when the pass
// itself has no node id.
bool runs_here(const db::AgentInfoRow& agent, const std::optional<Uuid>& node) {
  std::optional<Uuid> runtime;
  if (agent.runtime_node_id)
    if (auto id = Uuid::parse(*agent.runtime_node_id)) runtime = *id;
  return runtime == node;
}

// The agent's own run-as user comes first, then the default for its id, else the empty name.
std::string account_of(const AgentPass& pass, const db::AgentInfoRow& agent) {
  if (agent.run_as_user) return *agent.run_as_user;
  if (auto id = Uuid::parse(agent.id))
    if (auto it = pass.default_accounts.find(*id); it != pass.default_accounts.end()) return it->second;
  return {};
}

// The pointer leads into pass.accounts and is valid only while that vector stays unchanged. Null
// means the account is not listed.
const UsageAccount* known_account(const AgentPass& pass, const std::string& name) {
  for (const auto& a : pass.accounts)
    if (text::iequals_ascii(a.name, name)) return &a;
  return nullptr;
}

// Folds ASCII letters only, as the comparison in known_account does, so two spellings of one
// account share a sign-in entry.
std::string lower(std::string s) {
  for (auto& c : s) c = text::ascii_lower(c);
  return s;
}

// Without a saved state reading starts after row 0. The clamp keeps an offset above the signed
// maximum from turning negative, which would read the whole transcript again.
std::int64_t start_after(const std::optional<db::UsageIngestState>& state) {
  if (!state) return 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(state->offset > kMax ? kMax : state->offset);
}

// Fits a database transcript into the state record used for files: the offset holds a row id
// instead of a byte position, and the time is in milliseconds.
db::UsageIngestState database_source(std::string path, std::int64_t last_row, std::int64_t now) {
  return db::UsageIngestState{.path = std::move(path), .offset = static_cast<std::uint64_t>(last_row), .size = 0, .mtime = now * 1000};
}

}  // namespace

Result<IngestCounters> ingest_agent_usage(const AgentPass& pass) {
  // Rounded down, so the hour in which the retention horizon falls is kept whole.
  const std::int64_t cutoff = hour_floor(pass.now - kRetentionSeconds);
  auto agents = db::load_all_agents(pass.db);
  if (!agents) return std::unexpected(agents.error());
  IngestCounters counters;
  std::map<std::string, std::string> sign_ins;  // by the account in lower case
  for (const auto& agent : *agents) {
    if (agent.provider != AgentProvider::OpenCode && agent.provider != AgentProvider::OpenRouter) continue;
    if (!runs_here(agent, pass.node_id)) continue;
    auto id = Uuid::parse(agent.id);
    if (!id) continue;
    const std::string key = "chat:" + agent.id;
    auto state = db::load_usage_ingest_state(pass.db, key);
    if (!state) return std::unexpected(state.error());
    auto rows = db::load_transcript_rows_after(pass.db, *id, start_after(*state));
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) continue;
    const std::string model = agent.model.value_or("");
    UsageAccumulator acc;
    for (const auto& row : *rows) {
      auto step = read_opencode_step(row.line);
      // Rows that are no step, or are older than the cutoff, add nothing but are still passed over
      // for good, since the saved position is the last row's id.
      if (!step) continue;
      const std::int64_t bucket = minute_floor(row.recorded_at.seconds());
      if (bucket < cutoff) continue;
      std::optional<std::uint64_t> cost = step->cost_micros;
      // A cost given in the step wins. Only OpenCode steps get one worked out from the model's
      // prices; an OpenRouter step without a cost stays without.
      if (!cost && agent.provider == AgentProvider::OpenCode) cost = response_cost(AgentProvider::OpenCode, model, step->tokens);
      const auto& t = step->tokens;
      db::UsageBucketDelta d;
      d.cost_micros = cost;
      d.input_tokens = t.input;
      d.cache_read_tokens = t.cache_read;
      d.cache_write_tokens = t.cache_write_5m;
      d.output_tokens = t.output;
      d.turns = 1;
      // The prompt is everything sent in, cached or not: 1,000 input, 40,000 read from the cache
      // and 2,000 written to it make 43,000. Output is left out.
      d.max_prompt_tokens = t.input + t.cache_read + t.cache_write_5m;
      d.heavy_requests = d.max_prompt_tokens >= kHeavyPrompt ? 1 : 0;
      acc.add(UsageRowKey{.minute = bucket, .model = model, .cwd = agent.workspace_dir, .session_key = agent.id}, d);
    }
    const std::string account = account_of(pass, agent);
    std::string agent_account;
    if (agent.provider == AgentProvider::OpenCode) {
      if (const UsageAccount* home = known_account(pass, account)) {
        // try_emplace reports a fresh entry only once per account, so the sign-in is read once a
        // pass even when the answer is empty.
        auto [it, fresh] = sign_ins.try_emplace(lower(account));
        if (fresh && pass.sign_in) it->second = pass.sign_in(AgentProvider::OpenCode, home->home);
        agent_account = it->second;
      } else {
        usage_log().debug("usage: no home for an agent's account, sign-in not named", {kv("account", account)});
      }
    }
    // Counted before take_rows hands the accumulated rows over.
    const std::uint64_t responses = acc.responses();
    // Stored even when no step was counted, so the position still moves on. It relies on the rows
    // coming in ascending id order, with the highest last.
    auto stored = db::add_usage(pass.db, database_source(key, rows->back().id, pass.now), agent.provider, account,
                                agent_account, agent.provider == AgentProvider::OpenRouter, acc.take_rows());
    if (!stored) return std::unexpected(stored.error());
    counters.sources += 1;
    counters.responses += responses;
  }
  return counters;
}

Result<void> ingest_agent_limits(const AgentPass& pass) {
  auto agents = db::load_all_agents(pass.db);
  if (!agents) return std::unexpected(agents.error());
  std::map<std::string, std::string> sign_ins;  // by provider and the account in lower case
  for (const auto& agent : *agents) {
    if (agent.provider != AgentProvider::Claude && agent.provider != AgentProvider::Codex) continue;
    if (!runs_here(agent, pass.node_id)) continue;
    auto id = Uuid::parse(agent.id);
    if (!id) continue;
    const std::string key = "limits:" + agent.id;
    auto state = db::load_usage_ingest_state(pass.db, key);
    if (!state) return std::unexpected(state.error());
    auto rows = db::load_transcript_rows_after(pass.db, *id, start_after(*state));
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) continue;
    UsageAccumulator acc;
    for (const auto& row : *rows)
      for (const auto& w : wendro::usage::rate_limit_windows(row.line, row.recorded_at.seconds()))
        acc.add_reading(UsageLimitWindow{.window = w.weekly ? UsageLimitWindowKind::Weekly : UsageLimitWindowKind::FiveHour,
                                         .used_percent = w.used_percent,
                                         .resets_at = w.resets_at,
                                         .seen_at = w.observed_at});
    // The account and its sign-in are looked up only when there is a reading to record.
    if (!acc.readings.empty()) {
      const std::string account = account_of(pass, agent);
      std::string agent_account;
      // For an unlisted account the readings are still recorded, with the sign-in left empty.
      if (const UsageAccount* home = known_account(pass, account)) {
        // The provider is part of the key because one account can have a separate sign-in for
        // each.
        auto [it, fresh] = sign_ins.try_emplace(std::string(rec::enum_name(agent.provider)) + "/" + lower(account));
        if (fresh && pass.sign_in) it->second = pass.sign_in(agent.provider, home->home);
        agent_account = it->second;
      }
      // Recorded before the position moves: if this fails, the saved position stays and the next
      // pass reads the same rows again.
      if (auto r = db::record_usage_limits(pass.db, agent.provider, agent_account, acc.readings); !r) return r;
    }
    // Passes no usage rows: the call serves only to save the new position.
    auto stored = db::add_usage(pass.db, database_source(key, rows->back().id, pass.now), agent.provider, "", "", false, {});
    if (!stored) return stored;
  }
  return {};
}

}  // namespace wendro::daemon::usage
