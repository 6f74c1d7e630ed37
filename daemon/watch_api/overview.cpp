// The overview a companion device polls: the node's agents and terminals, waiting ones first,
// with what they wait for, the stored usage-limit windows of the agent accounts, and the
// token's own scopes.

#include <algorithm>
#include <limits>

#include "daemon/db/agents/transcript/scans.hpp"
#include "daemon/db/general/usage_store.hpp"
#include "daemon/session_supervision/watch_text.hpp"
#include "daemon/watch_api/pending.hpp"
#include "daemon/watch_api/routes.hpp"
#include "protocol/rec/enum_name.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::watch_api {

namespace asio = boost::asio;

namespace {

const log::Log kApiLog("wendro_daemon::server::watch_api");

constexpr std::size_t kMaxEntries = 30;
constexpr std::size_t kTitleChars = 60;
constexpr std::size_t kPromptChars = 300;

std::string shown(std::string_view text, std::size_t max) {
  return session_supervision::clean_text_truncated(text, max).text;
}

int rank(WatchSessionState state) {
  switch (state) {
    case WatchSessionState::Waiting: return 0;
    case WatchSessionState::Working:
    case WatchSessionState::Limit: return 1;
    case WatchSessionState::Done:
    case WatchSessionState::Idle: return 2;
  }
  return 2;
}

std::optional<std::string> name_of(const std::map<std::string, std::string>& names, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto found = names.find(*id);
  if (found == names.end()) return std::nullopt;
  return shown(found->second, kTitleChars);
}

// What each agent awaiting input waits on, by agent id: the prompt of its oldest pending request.
using Attentions = std::map<std::string, WatchAttention>;

struct AgentsRead {
  std::vector<db::AgentInfoRow> agents;
  Attentions attentions;
};

// Transcripts are read only for the agents that wait, and only the oldest request is shown.
Result<AgentsRead> read_agents(db::Database& db) {
  auto agents = db::load_all_agents(db);
  if (!agents) return std::unexpected(agents.error());
  AgentsRead read{.agents = std::move(*agents)};
  for (const auto& agent : read.agents) {
    if (!agent.activity.awaiting_input) continue;
    auto id = Uuid::parse(agent.id);
    if (!id) continue;
    auto pending = db::load_pending_agent_requests(db, *id, agent.provider);
    if (!pending) return std::unexpected(pending.error());
    if (pending->empty()) continue;
    if (auto record = pending_request_record(*id, pending->front()))
      read.attentions.emplace(agent.id, watch_attention_from_pending(*record));
  }
  return read;
}

WatchSession agent_entry(const db::AgentInfoRow& agent, const std::map<std::string, std::string>& projects,
                         const Attentions& attentions) {
  WatchSession entry;
  entry.id = agent.id;
  entry.kind = WatchSessionKind::Agent;
  entry.title = shown(agent.title, kTitleChars);
  const auto& a = agent.activity;
  if (a.awaiting_input)
    entry.state = WatchSessionState::Waiting;
  else if (a.limit_waiting)
    entry.state = WatchSessionState::Limit;
  else if (a.is_working)
    entry.state = WatchSessionState::Working;
  else if (a.last_answer_at && (!agent.read_at || *agent.read_at < *a.last_answer_at))
    entry.state = WatchSessionState::Done;
  else
    entry.state = WatchSessionState::Idle;
  std::int64_t updated = agent.updated_at.unix_ms();
  if (a.last_answer_at) updated = std::max(updated, a.last_answer_at->unix_ms());
  entry.updated_ms = updated;
  entry.project = name_of(projects, agent.project_id);
  if (entry.state == WatchSessionState::Waiting) {
    auto found = attentions.find(agent.id);
    entry.attention = found != attentions.end() ? found->second : WatchAttention{.reason = WatchAttentionReason::Other};
  }
  return entry;
}

std::optional<WatchSession> terminal_entry(const SessionInfo& s, const std::map<std::string, std::string>& projects) {
  if (s.hidden || s.mode == SessionMode::Sdk) return std::nullopt;
  if (std::find(s.tags.begin(), s.tags.end(), "dev-server") != s.tags.end()) return std::nullopt;
  WatchSession entry;
  entry.id = s.id.to_string();
  entry.kind = WatchSessionKind::Pty;
  entry.title = shown(session_supervision::watch_session_title(s), kTitleChars);
  entry.state = s.awaiting_input  ? WatchSessionState::Waiting
                : s.agent_working ? WatchSessionState::Working
                : s.agent_done    ? WatchSessionState::Done
                                  : WatchSessionState::Idle;
  if (entry.state == WatchSessionState::Waiting) {
    WatchAttention attention;
    attention.reason = s.attention_reason == "question"     ? WatchAttentionReason::Question
                       : s.attention_reason == "permission" ? WatchAttentionReason::Permission
                                                            : WatchAttentionReason::Other;
    if (s.attention_prompt) attention.prompt = shown(*s.attention_prompt, kPromptChars);
    entry.attention = std::move(attention);
  }
  if (s.project_id) entry.project = name_of(projects, s.project_id->to_string());
  entry.updated_ms = s.last_active.unix_ms();
  return entry;
}

// One entry per stored window, in the stored order; reset times in milliseconds.
std::vector<WatchUsageLimit> usage_limits_of(const std::vector<db::StoredUsageLimit>& stored) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max(), kMin = std::numeric_limits<std::int64_t>::min();
  std::vector<WatchUsageLimit> out;
  for (const auto& limit : stored) {
    std::optional<std::string> account;
    if (std::string cleaned = shown(limit.agent_account, kTitleChars); !cleaned.empty()) account = std::move(cleaned);
    for (const auto& w : limit.windows) {
      std::optional<std::int64_t> resets_ms;
      if (w.resets_at)
        resets_ms = *w.resets_at > kMax / 1000 ? kMax : *w.resets_at < kMin / 1000 ? kMin : *w.resets_at * 1000;
      out.push_back(WatchUsageLimit{.provider = std::string(rec::enum_name(limit.provider)),
                                    .account = account,
                                    .window = w.window,
                                    .used_percent = w.used_percent,
                                    .resets_at = resets_ms});
    }
  }
  return out;
}

}  // namespace

asio::awaitable<WatchReply> serve_watch_overview(const WatchServices& services, const WatchRequest& request) {
  if (!services.db || !services.blocking) {
    kApiLog.warn("watch api: overview failed", {log::kv("error", "agent storage is unavailable")});
    co_return watch_unavailable_reply();
  }
  auto agents = co_await run_blocking(*services.blocking, [&] { return read_agents(*services.db); });
  if (!agents) {
    kApiLog.warn("watch api: overview failed", {log::kv("error", agents.error().to_string())});
    co_return watch_unavailable_reply();
  }
  auto limits = co_await run_blocking(*services.blocking, [&] { return db::load_usage_limits(*services.db); });
  if (!limits) {
    kApiLog.warn("watch api: overview failed", {log::kv("error", limits.error().to_string())});
    co_return watch_unavailable_reply();
  }
  auto sessions = co_await list_watch_sessions(services);
  const auto projects = services.project_names ? services.project_names() : std::map<std::string, std::string>{};

  WatchOverview overview;
  overview.now_ms = now_unix_ms();
  for (const auto& agent : agents->agents) overview.sessions.push_back(agent_entry(agent, projects, agents->attentions));
  for (const auto& session : sessions)
    if (auto entry = terminal_entry(session, projects)) overview.sessions.push_back(std::move(*entry));
  std::stable_sort(overview.sessions.begin(), overview.sessions.end(), [](const WatchSession& a, const WatchSession& b) {
    if (rank(a.state) != rank(b.state)) return rank(a.state) < rank(b.state);
    if (a.updated_ms.has_value() != b.updated_ms.has_value()) return a.updated_ms.has_value();
    return a.updated_ms.value_or(0) > b.updated_ms.value_or(0);
  });
  if (overview.sessions.size() > kMaxEntries) overview.sessions.resize(kMaxEntries);
  overview.usage.limits = usage_limits_of(*limits);
  overview.caps = request.scopes;
  co_return watch_record_reply(200, overview);
}

}  // namespace wendro::daemon::watch_api
