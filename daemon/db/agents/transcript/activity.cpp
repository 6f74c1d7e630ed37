#include "daemon/db/agents/transcript/activity.hpp"

#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "daemon/db/agents/agents.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/db/agents/transcript/lines.hpp"
#include "daemon/db/agents/transcript/scans.hpp"

namespace wendro::db {

namespace {

enum class Turn { Undecided, Open, Closed };

// The id an answer or cancellation line refers to.
std::optional<std::string_view> answered_id(const ParsedTranscriptLine& line) {
  if (line.type == "control_response") return text_at(line.value, "/response/request_id");
  if (line.type == "control_cancel_request") return text_at(line.value, "/request_id");
  return std::nullopt;
}

bool is_tool_request(const ParsedTranscriptLine& line) {
  return line.type == "control_request" && text_at(line.value, "/request/subtype") == "can_use_tool" &&
         text_at(line.value, "/request_id");
}

void open_turn(AgentActivityState& s) {
  s.working = true;
  s.untracked_request_pending = false;
  s.limit_waiting = false;
  s.pending_turn_requests.clear();
}

// The newest lines back to the newest turn end: whether a turn is open, the last answer,
// and what the open turn waits on.
Result<void> scan_back(Connection& c, const Uuid& agent_id, AgentActivityState& s) {
  auto st = c.prepare(
      "SELECT recorded_at, line FROM agent_transcript WHERE agent_id = ?1 ORDER BY recorded_at DESC, entry_id DESC");
  if (!st) return std::unexpected(st.error());
  st->bind(1, agent_id.to_string());
  Turn turn = Turn::Undecided;
  bool resumed = false, request_found = false, init_seen = false, first = true;
  LimitWait limit = LimitWait::NoSignal;
  std::set<std::string, std::less<>> answered;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto at = st->text(0);
    if (!at) return std::unexpected(at.error());
    auto text = st->text(1);
    if (!text) return std::unexpected(text.error());
    if (first) s.last_recorded_at = *at;
    first = false;
    auto line = read_transcript_line(std::move(*text));
    if (!line) continue;
    bool end = line->has_failure || is_turn_end(s.provider, line->type);
    if (end && !s.last_answer_at) {
      auto t = parse_agent_timestamp(*at, "answer recorded_at");
      if (!t) return std::unexpected(t.error());
      s.last_answer_at = *t;
    }
    if (turn == Turn::Undecided) {
      if (line->type == "wendro_retry" || line->type == "wendro_user") {
        turn = Turn::Open;
      } else if (end) {
        turn = resumed ? Turn::Open : Turn::Closed;
      } else {
        resumed = resumed || is_resume_signal(s.provider, line->type, line->value);
        if (limit == LimitWait::NoSignal) limit = limit_wait_signal(s.provider, line->type, line->value);
        if (!request_found && !init_seen) {
          if (line->type == "system" && text_at(line->value, "subtype") == "init") {
            init_seen = true;
          } else if (is_tool_request(*line) && !subagent_permission_request_id(line->type, line->value)) {
            request_found = !answered.contains(*text_at(line->value, "/request_id"));
          } else if (auto id = answered_id(*line)) {
            answered.emplace(*id);
          }
        }
        continue;
      }
    }
    if (s.last_answer_at || turn == Turn::Closed) break;
  }
  s.working = turn == Turn::Open;
  s.untracked_request_pending = request_found && s.working;
  s.limit_waiting = limit == LimitWait::Waiting && s.working;
  return {};
}

// The texts of which a line must hold one for the subagent tracker's rules to act on it.
// Looked for here rather than by LIKE: one pass over the lines with a byte search each is
// several times faster than thirteen patterns per row, and the rules match these texts
// exactly (case and all), so nothing they would act on is left out.
constexpr std::string_view kSubagentLineMarkers[] = {
    R"("name":"Agent")",        R"("name":"Task")",      R"("name":"SendMessage")", R"("subtype":"task_)",
    "background_tasks_changed", "<task-notification>",   "<teammate-message",       R"("type":"result")",
    "collab_agent_tool_call",   R"("tool":"task")",      R"("type":"turn.)",        R"("type":"wendro_result")",
    R"("type":"error")"};

bool holds_subagent_marker(std::string_view line) {
  return std::any_of(std::begin(kSubagentLineMarkers), std::end(kSubagentLineMarkers), [&](std::string_view m) {
    return ::memmem(line.data(), line.size(), m.data(), m.size()) != nullptr;
  });
}

// The subagents: the tracker fed those lines oldest first.
Result<void> track_subagents(Connection& c, const Uuid& agent_id, AgentActivityState& s) {
  if (s.provider == AgentProvider::OpenRouter) return {};
  return each_transcript_line(c, agent_id,
                              "SELECT line FROM agent_transcript WHERE agent_id = ?1 ORDER BY recorded_at, entry_id",
                              [&](std::string text) {
                                if (!holds_subagent_marker(text)) return true;
                                if (auto line = read_transcript_line(std::move(text)))
                                  s.subagents.observe_transcript_event(s.provider, line->type, line->value);
                                return true;
                              });
}

Result<AgentActivityState> rebuild(Connection& c, const Uuid& agent_id, AgentProvider provider) {
  AgentActivityState s;
  s.provider = provider;
  if (auto r = scan_back(c, agent_id, s); !r) return std::unexpected(r.error());
  auto requests = query_pending_subagent_requests(c, agent_id, provider);
  if (!requests) return std::unexpected(requests.error());
  for (const json::Value& v : *requests)
    if (const std::string* id = text_at(v, "/request_id")) s.pending_subagent_requests.insert(*id);
  auto tasks = query_background_tasks(c, agent_id, provider);
  if (!tasks) return std::unexpected(tasks.error());
  s.background_tasks = std::move(*tasks);
  if (auto r = track_subagents(c, agent_id, s); !r) return std::unexpected(r.error());
  return s;
}

}  // namespace

bool operator==(const AgentActivity& a, const AgentActivity& b) {
  auto same_task = [](const AgentBackgroundTask& x, const AgentBackgroundTask& y) {
    return x.task_id == y.task_id && x.kind == y.kind && x.description == y.description;
  };
  auto same_subagent = [](const AgentSubagent& x, const AgentSubagent& y) {
    return x.tool_use_id == y.tool_use_id && x.task_id == y.task_id && x.name == y.name &&
           x.description == y.description && x.agent_type == y.agent_type && x.background == y.background &&
           x.status == y.status;
  };
  return a.is_working == b.is_working && a.awaiting_input == b.awaiting_input && a.limit_waiting == b.limit_waiting &&
         a.last_answer_at == b.last_answer_at &&
         std::equal(a.background_tasks.begin(), a.background_tasks.end(), b.background_tasks.begin(),
                    b.background_tasks.end(), same_task) &&
         std::equal(a.subagents.begin(), a.subagents.end(), b.subagents.begin(), b.subagents.end(), same_subagent);
}

AgentActivity activity_of(const AgentActivityState& s) {
  return AgentActivity{
      .is_working = s.working,
      .awaiting_input = (s.working && (s.untracked_request_pending || !s.pending_turn_requests.empty())) ||
                        !s.pending_subagent_requests.empty(),
      .limit_waiting = s.working && s.limit_waiting,
      .background_tasks = s.background_tasks,
      .subagents = s.subagents.subagents(),
      .last_answer_at = s.last_answer_at,
  };
}

static bool follow_cached_state(std::shared_ptr<void>& state, const AgentTranscriptEntry& entry) {
  return state && apply_transcript_entry(*static_cast<AgentActivityState*>(state.get()), entry);
}

Result<AgentActivity> hydrate_agent_activity(Connection& c, Database& db, const Uuid& agent_id,
                                             AgentProvider provider) {
  auto& cache = db.transcript_cache();
  std::lock_guard lock(cache.mutex);
  const std::string key = agent_id.to_string();
  if (auto it = cache.by_agent.find(key); it != cache.by_agent.end() && it->second) {
    const auto& state = *static_cast<const AgentActivityState*>(it->second.get());
    if (state.provider == provider) return activity_of(state);
  }
  auto state = rebuild(c, agent_id, provider);
  if (!state) return std::unexpected(state.error());
  AgentActivity out = activity_of(*state);
  // The first cached state makes the transcript inserts follow it.
  if (!cache.apply) cache.apply = follow_cached_state;
  cache.by_agent[key] = std::make_shared<AgentActivityState>(std::move(*state));
  return out;
}

bool apply_transcript_entry(AgentActivityState& s, const AgentTranscriptEntry& entry) {
  std::string at = format_time_nanos(entry.recorded_at);
  if (s.last_recorded_at && at <= *s.last_recorded_at) return false;
  s.last_recorded_at = std::move(at);

  auto line = parse_transcript_line(entry.line);
  if (!line) return true;
  s.subagents.observe_transcript_event(s.provider, line->type, line->value);
  if (is_session_end_marker(line->type, line->value)) s.pending_subagent_requests.clear();
  if (auto id = subagent_permission_request_id(line->type, line->value)) {
    s.pending_subagent_requests.insert(std::move(*id));
    return true;
  }
  auto answer = answered_id(*line);
  if (answer && s.pending_subagent_requests.erase(std::string(*answer)) > 0) return true;
  if (auto tasks = background_tasks_of_line(line->type, line->value)) {
    s.background_tasks = std::move(*tasks);
    return true;
  }
  if (line->has_failure || is_turn_end(s.provider, line->type)) {
    s.last_answer_at = entry.recorded_at;
    s.working = s.untracked_request_pending = s.limit_waiting = false;
    s.pending_turn_requests.clear();
    return true;
  }
  if (line->type == "wendro_user" || line->type == "wendro_retry") {
    open_turn(s);
    return true;
  }
  if (s.working) {
    LimitWait limit = limit_wait_signal(s.provider, line->type, line->value);
    if (limit != LimitWait::NoSignal) s.limit_waiting = limit == LimitWait::Waiting;
    if (line->type == "system" && text_at(line->value, "/subtype") == "init") {
      s.untracked_request_pending = false;
      s.pending_turn_requests.clear();
      return true;
    }
    if (is_tool_request(*line)) {
      s.pending_turn_requests.emplace(*text_at(line->value, "/request_id"));
      return true;
    }
    if (answer) return s.pending_turn_requests.erase(std::string(*answer)) > 0 || !s.untracked_request_pending;
    return true;
  }
  if (s.last_answer_at && is_resume_signal(s.provider, line->type, line->value)) open_turn(s);
  return true;
}

void install_agent_activity(Database& db) { set_transcript_apply(db, follow_cached_state); }

}  // namespace wendro::db
