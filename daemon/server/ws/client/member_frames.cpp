/*
 * Decides per JSON frame whether a member gets it unchanged, rewritten or not at all. The frame's
 * type picks a rule; listings and single records are judged by account and, for sessions, by node,
 * and the outcome is stored in the scope. Frames that carry only an id are then judged by what the
 * scope remembers, so a record has to be shown before its later events get through. Whatever
 * cannot be parsed or matched is withheld.
 */
#include "daemon/server/ws/client/member_frames.hpp"

#include <algorithm>
#include <array>

#include "protocol/server_message/server_message.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::server {

namespace {

// What a member is sent of each server kind: the kind table's member column.
enum class MemberRule : std::uint8_t { pass, session_event, filtered, withheld };
// Indexed by the number `server_message_set().find` returns, so the rows of the included table
// must stand in the same order as that set.
constexpr MemberRule kMemberRules[] = {
#define WENDRO_KIND(Name, tag, shape, member) MemberRule::member,
#include "protocol/server_message/kinds.def"
#undef WENDRO_KIND
};

// A type the set does not know is withheld rather than passed.
MemberRule member_rule(std::string_view type) {
  const int kind = server_message_set().find(type);
  return kind < 0 ? MemberRule::withheld : kMemberRules[kind];
}

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

const json::Value* field(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A value that is not a string counts as missing, which the node and id checks below rely on.
std::optional<std::string> text_field(const json::Value& v, std::string_view key) {
  const json::Value* f = field(v, key);
  if (!f || !f->is_string()) return std::nullopt;
  return f->as_string();
}

// Only the record's name is trimmed, and case is ignored for ASCII letters: " Dev" matches an OS
// user "dev". With no OS users in the scope nothing matches.
bool one_of_users(const MemberFrameScope& scope, const json::Value* name) {
  if (!name || !name->is_string()) return false;
  const auto want = trimmed(name->as_string());
  return std::ranges::any_of(scope.os_users(), [&](const std::string& u) { return text::iequals_ascii(want, u); });
}

bool visible(const MemberFrameScope& scope, const json::Value& record) {
  return one_of_users(scope, field(record, "run_as_user"));
}

// A record without a node passes; one that names a node passes only if the scope has that same
// node.
bool passes_node_rule(const MemberFrameScope& scope, const json::Value& record) {
  auto node = text_field(record, "node_id");
  if (!node) return true;
  return scope.node_id() && *scope.node_id() == *node;
}

// Records what the member was shown of a record of that kind.
void track(MemberFrameScope& scope, ScopeKind kind, const json::Value& record, bool shown) {
  auto id = text_field(record, "id");
  if (!id) return;
  if (shown) {
    scope.remember(kind, *id);
  } else {
    // A record that stops being visible is forgotten, so its later events are withheld as well.
    scope.scope_forget(kind, id);
  }
}

// Keeps the entries of the list in `key` that `keep` accepts; false when it is not a list.
template <class Keep>
bool keep_entries(json::Value& frame, std::string_view key, Keep keep) {
  // Edits the list in place and stops at the first member with that key. A missing key gives
  // false, which callers turn into a withheld frame.
  for (auto& m : frame.as_object()) {
    if (m.key != key) continue;
    if (!m.value.is_array()) return false;
    auto& entries = m.value.as_array();
    std::erase_if(entries, [&](const json::Value& e) { return !keep(e); });
    return true;
  }
  return false;
}

// A frame kind that carries records of one scope kind under `key`: a list of them, or one.
struct RecordKind {
  std::string_view type, key;
  ScopeKind kind;
  bool node_rule;
};
// Only sessions are also checked by node; agents and tasks are judged by `run_as_user` alone.
constexpr std::array<RecordKind, 3> kListings{{
    {"session_list", "sessions", ScopeKind::session, true},
    {"agent_list", "agents", ScopeKind::agent, false},
    {"task_list", "tasks", ScopeKind::task, false},
}};

constexpr std::array<RecordKind, 7> kSingles{{
    {"session_created", "session", ScopeKind::session, true},
    {"session_updated", "session", ScopeKind::session, true},
    {"agent_created", "agent", ScopeKind::agent, false},
    {"agent_updated", "agent", ScopeKind::agent, false},
    {"agent_history", "agent", ScopeKind::agent, false},
    {"task_created", "task", ScopeKind::task, false},
    {"task_updated", "task", ScopeKind::task, false},
}};

// Frames that name a record by id without its account, so only the scope can tell whether the
// member may see them. `forget` marks the deletions.
struct IdCheck {
  std::string_view type, key;
  ScopeKind kind;
  bool forget;
};
constexpr std::array<IdCheck, 4> kIdChecks{{
    {"agent_delta", "agent_id", ScopeKind::agent, false},
    {"agent_deleted", "agent_id", ScopeKind::agent, true},
    {"task_run_list", "task_id", ScopeKind::task, false},
    {"task_deleted", "task_id", ScopeKind::task, true},
}};

MemberFrameResult reencoded(const json::Value& frame) { return FrameReencoded{json::to_compact(frame)}; }

// Stricter than `passes_node_rule`: an entry without a node is kept only when the scope has no
// node either.
bool usage_entry_kept(const MemberFrameScope& scope, const json::Value& e) {
  auto node = text_field(e, "node_id");
  if (node ? (!scope.node_id() || *scope.node_id() != *node) : scope.node_id().has_value()) return false;
  return one_of_users(scope, field(e, "account"));
}

}  // namespace

// Callers hold `mutex_`, since the returned reference is into the shared sets. The sets are
// mutable so that the const lookup can use this too.
std::set<std::string>& MemberFrameScope::set_of(ScopeKind kind) const {
  switch (kind) {
    case ScopeKind::session: return sessions_;
    case ScopeKind::agent: return agents_;
    case ScopeKind::task: return tasks_;
  }
  // Reached only by a value outside the enum.
  return tasks_;
}

// A missing id is never in scope, so a frame without one is withheld by the callers.
bool MemberFrameScope::scope_contains(ScopeKind kind, const std::optional<std::string>& id) const {
  if (!id) return false;
  std::lock_guard lock(mutex_);
  return set_of(kind).contains(*id);
}

void MemberFrameScope::scope_forget(ScopeKind kind, const std::optional<std::string>& id) {
  if (!id) return;
  std::lock_guard lock(mutex_);
  set_of(kind).erase(*id);
}

void MemberFrameScope::remember(ScopeKind kind, const std::string& id) {
  std::lock_guard lock(mutex_);
  set_of(kind).insert(id);
}

MemberFrameResult filter_member_frame(std::string_view text, MemberFrameScope& scope) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return FrameWithheld{};
  json::Value& frame = *parsed;
  const auto type = text_field(frame, "type");
  if (!type) return FrameWithheld{};

  const MemberRule rule = member_rule(*type);
  // The filtered and withheld rules are not told apart here: both go on to the type checks below,
  // and a type that none of them names ends withheld.
  if (rule == MemberRule::pass) return FramePass{};

  if (rule == MemberRule::session_event) {
    const auto id = text_field(frame, "session_id");
    if (!scope.scope_contains(ScopeKind::session, id)) return FrameWithheld{};
    // Forgotten after the check, so the member still receives the kill itself but no later event
    // of that session.
    if (*type == "session_killed") scope.scope_forget(ScopeKind::session, id);
    return FramePass{};
  }

  for (const auto& l : kListings) {
    if (*type != l.type) continue;
    // The predicate also updates the scope for each entry. With OS user "dev", an entry run as
    // "DEV" is kept and remembered, while one run as "root" is removed and its id forgotten. A
    // list left empty is still sent.
    const bool ok = keep_entries(frame, l.key, [&](const json::Value& e) {
      const bool shown = (!l.node_rule || passes_node_rule(scope, e)) && visible(scope, e);
      track(scope, l.kind, e, shown);
      return shown;
    });
    return ok ? reencoded(frame) : MemberFrameResult{FrameWithheld{}};
  }

  for (const auto& s : kSingles) {
    if (*type != s.type) continue;
    const json::Value* record = field(frame, s.key);
    if (!record) return FrameWithheld{};
    // An update can change visibility: a session whose `run_as_user` moves to another account is
    // withheld here and dropped from the scope, even if it was shown before.
    const bool shown = (!s.node_rule || passes_node_rule(scope, *record)) && visible(scope, *record);
    track(scope, s.kind, *record, shown);
    return shown ? reencoded(frame) : MemberFrameResult{FrameWithheld{}};
  }

  if (*type == "usage_stats") {
    auto keep = [&](const json::Value& e) { return usage_entry_kept(scope, e); };
    // Both lists must be present; if either is missing, the whole frame is withheld, not sent half
    // filtered.
    if (!keep_entries(frame, "rows", keep) || !keep_entries(frame, "activity", keep)) return FrameWithheld{};
    return reencoded(frame);
  }

  if (*type == "os_user_list") {
    auto node = text_field(frame, "node_id");
    // The node is judged for the whole frame, by the same rule as a usage entry: both name the
    // same node or neither names one.
    if (node ? (!scope.node_id() || *scope.node_id() != *node) : scope.node_id().has_value()) return FrameWithheld{};
    auto keep = [&](const json::Value& e) { return one_of_users(scope, field(e, "username")); };
    return keep_entries(frame, "users", keep) ? reencoded(frame) : MemberFrameResult{FrameWithheld{}};
  }

  for (const auto& c : kIdChecks) {
    if (*type != c.type) continue;
    const auto id = text_field(frame, c.key);
    // Read before forgetting, so the first deletion of a known record is sent and a repeat of it
    // is withheld.
    const bool known = scope.scope_contains(c.kind, id);
    if (c.forget) scope.scope_forget(c.kind, id);
    return known ? reencoded(frame) : MemberFrameResult{FrameWithheld{}};
  }

  static const log::Log log("wendro_daemon::server::member_frames");
  // Logs the type only, never the frame's content.
  log.debug("frame withheld from a team member connection", {log::kv("frame", *type)});
  return FrameWithheld{};
}

std::optional<std::string> member_frame_text(std::string text, MemberFrameScope& scope) {
  auto result = filter_member_frame(text, scope);
  // The filter only views the text, so a passed frame goes out exactly as it came, without being
  // encoded again.
  if (std::holds_alternative<FramePass>(result)) return text;
  if (auto* r = std::get_if<FrameReencoded>(&result)) return std::move(r->text);
  return std::nullopt;
}

}  // namespace wendro::daemon::server
