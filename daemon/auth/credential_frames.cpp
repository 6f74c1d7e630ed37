#include "daemon/auth/credential_frames.hpp"

#include <algorithm>
#include <iterator>

#include "daemon/auth/account_rules.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon {
namespace {

const json::Value* text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m && m->is_string() ? m : nullptr;
}

// The kinds that carry a session only by its `session_id` (the kind table's member column
// names them), and the claims, which the daemon sends every connection.
bool is_session_id_event(std::string_view type) {
  enum class Member : std::uint8_t { pass, session_event, filtered, withheld };
  static constexpr Member kMember[] = {
#define WENDRO_KIND(Name, tag, shape, member) Member::member,
#include "protocol/server_message/kinds.def"
#undef WENDRO_KIND
  };
  if (type == "session_claimed") return true;
  const int kind = server_message_set().find(type);
  return kind >= 0 && kMember[kind] == Member::session_event;
}

// Keeps the entries of the list in `key` that `keep` accepts; false when it is not a list.
template <class Keep>
bool keep_entries(json::Value& frame, std::string_view key, Keep keep) {
  for (auto& m : frame.as_object()) {
    if (m.key != key) continue;
    if (!m.value.is_array()) return false;
    std::erase_if(m.value.as_array(), [&](const json::Value& e) { return !keep(e); });
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> session_frame_for_account(std::string text, std::string_view account,
                                                     std::string_view daemon_account) {
  // Most frames name no session record: they pass without being parsed.
  constexpr std::string_view kTypes[] = {R"("session_list")", R"("session_created")", R"("session_updated")"};
  if (std::none_of(std::begin(kTypes), std::end(kTypes),
                   [&](std::string_view t) { return text.find(t) != std::string::npos; }))
    return text;
  auto frame = json::parse(text);
  if (!frame || !frame->is_object()) return text;
  const json::Value* type = frame->find("type");
  if (!type || !type->is_string()) return text;
  auto own = [&](const json::Value& record) {
    const json::Value* run_as = record.is_object() ? record.find("run_as_user") : nullptr;
    const std::optional<std::string> user =
        run_as && run_as->is_string() ? std::optional<std::string>(run_as->as_string()) : std::nullopt;
    return same_account(user, account, daemon_account);
  };
  const std::string_view kind = type->as_string();
  if (kind == "session_list") {
    for (auto& m : frame->as_object()) {
      if (m.key != "sessions") continue;
      if (!m.value.is_array()) return std::nullopt;
      std::erase_if(m.value.as_array(), [&](const json::Value& s) { return !own(s); });
    }
    return json::to_compact(*frame);
  }
  if (kind == "session_created" || kind == "session_updated") {
    const json::Value* session = frame->find("session");
    if (!session || !own(*session)) return std::nullopt;
  }
  return text;
}

std::optional<std::string> task_record_account(const json::Value& task) {
  if (!task.is_object()) return std::nullopt;
  // Resolved with no user: the task runs as the daemon's own account.
  if (const json::Value* resolved = task.find("resolved_run_as"); resolved && resolved->is_object()) {
    const json::Value* user = text_member(*resolved, "user");
    return user ? std::optional<std::string>(user->as_string()) : std::nullopt;
  }
  const json::Value* named = text_member(task, "run_as_user");
  return named ? std::optional<std::string>(named->as_string()) : std::nullopt;
}

void CredentialFrameScope::remember(Remembered kind, std::string_view id, bool visible) {
  std::lock_guard lock(mutex_);
  auto& known = kind == Remembered::agent ? agents_ : tasks_;
  const Judged judged{visible, std::chrono::steady_clock::now()};
  if (auto it = known.find(id); it != known.end()) {
    it->second = judged;
  } else {
    known.emplace(std::string(id), judged);
  }
}

bool CredentialFrameScope::visible_by_id(Remembered kind, std::string_view id, bool fresh) {
  std::optional<bool> remembered;
  {
    std::lock_guard lock(mutex_);
    const auto& known = kind == Remembered::agent ? agents_ : tasks_;
    if (auto it = known.find(id); it != known.end()) {
      if (!fresh && std::chrono::steady_clock::now() - it->second.at < recheck_after_) return it->second.visible;
      remembered = it->second.visible;
    }
  }
  auto uuid = Uuid::parse(id);
  const AccountLookup& lookup = kind == Remembered::agent ? lookups_.agent : lookups_.task;
  if (!uuid || !lookup) return remembered.value_or(false);
  auto owner = lookup(*uuid);
  // Not known here (another node's task shown in a record, one not made yet, a failed look-up):
  // what a record showed stands, else it is withheld and asked again next time.
  if (!owner) return remembered.value_or(false);
  const bool visible = same_account(*owner, account_, daemon_account_);
  remember(kind, id, visible);
  return visible;
}

bool CredentialFrameScope::session_visible(std::string_view id) const {
  auto uuid = Uuid::parse(id);
  if (!uuid || !lookups_.session) return true;
  auto owner = lookups_.session(*uuid);
  return !owner || same_account(*owner, account_, daemon_account_);
}

bool CredentialFrameScope::task_known_here(std::string_view id) const {
  auto uuid = Uuid::parse(id);
  return uuid && lookups_.task && lookups_.task(*uuid).has_value();
}

std::optional<std::string> CredentialFrameScope::agent_frame(std::string text, json::Value& frame,
                                                             std::string_view type) {
  // One agent: its record (which may tell of a new account: looked up again) or its id.
  if (const json::Value* agent = frame.find("agent"); agent && agent->is_object())
    if (const json::Value* id = text_member(*agent, "id"); id && !visible_by_id(Remembered::agent, id->as_string(), true))
      return std::nullopt;
  if (const json::Value* id = text_member(frame, "agent_id"); id && !visible_by_id(Remembered::agent, id->as_string()))
    return std::nullopt;
  if (type != "agent_list") return text;
  keep_entries(frame, "agents", [&](const json::Value& a) {
    const json::Value* id = text_member(a, "id");
    return id && visible_by_id(Remembered::agent, id->as_string());
  });
  return json::to_compact(frame);
}

std::optional<std::string> CredentialFrameScope::task_frame(std::string text, json::Value& frame,
                                                            std::string_view type) {
  auto judged = [&](const json::Value& task) {
    const bool visible = same_account(task_record_account(task), account_, daemon_account_);
    if (const json::Value* id = text_member(task, "id")) remember(Remembered::task, id->as_string(), visible);
    return visible;
  };
  if (type == "task_list") {
    if (!keep_entries(frame, "tasks", judged)) return std::nullopt;
    return json::to_compact(frame);
  }
  if (type == "task_created" || type == "task_updated") {
    const json::Value* task = frame.find("task");
    if (!task || !judged(*task)) return std::nullopt;
    return text;
  }
  if (type == "task_deleted") {
    const json::Value* id = text_member(frame, "task_id");
    if (!id) return std::nullopt;
    // A removal names only the id: one of a task this connection was never shown (the answer
    // to its own request, or a task of another node) tells nothing of another account.
    bool hidden = false;
    {
      std::lock_guard lock(mutex_);
      if (auto it = tasks_.find(id->as_string()); it != tasks_.end()) {
        hidden = !it->second.visible;
        tasks_.erase(it);
      }
    }
    return hidden ? std::nullopt : std::optional<std::string>(std::move(text));
  }
  if (type == "task_run_updated") {
    const json::Value* run = frame.find("run");
    const json::Value* id = run ? text_member(*run, "task_id") : nullptr;
    if (!id || !visible_by_id(Remembered::task, id->as_string())) return std::nullopt;
    return text;
  }
  if (type == "task_run_list") {
    // The answer to the credential's own request: another account's task is answered with no runs.
    // A task this node does not keep (another node's) is judged by the account the node that
    // keeps it names, which holds over what a record showed earlier; without one, by that record.
    const json::Value* id = text_member(frame, "task_id");
    const json::Value* named = text_member(frame, "account");
    bool visible = false;
    if (id && named && !named->as_string().empty() && !task_known_here(id->as_string()))
      visible = same_account(named->as_string(), account_, daemon_account_);
    else
      visible = id && visible_by_id(Remembered::task, id->as_string());
    if (visible) return text;
    keep_entries(frame, "runs", [](const json::Value&) { return false; });
    return json::to_compact(frame);
  }
  return text;
}

std::optional<std::string> report_list_for_account(std::string text, std::string_view account,
                                                   std::string_view daemon_account) {
  if (text.find(R"("report_list")") == std::string::npos) return text;
  auto frame = json::parse(text);
  if (!frame || !frame->is_object()) return text;
  const json::Value* type = text_member(*frame, "type");
  if (!type || type->as_string() != "report_list") return text;
  // A report names the account whose work posted it; one that names none is the daemon's own.
  if (!keep_entries(*frame, "reports", [&](const json::Value& report) {
        const json::Value* named = text_member(report, "account");
        return same_account(named ? std::optional<std::string>(named->as_string()) : std::nullopt, account,
                            daemon_account);
      }))
    return std::nullopt;
  return json::to_compact(*frame);
}

std::optional<std::string> CredentialFrameScope::filter(std::string text) {
  auto kept = session_frame_for_account(std::move(text), account_, daemon_account_);
  if (!kept) return kept;
  kept = report_list_for_account(std::move(*kept), account_, daemon_account_);
  if (!kept) return kept;
  // Frames about no agent, task or session pass without being parsed.
  constexpr std::string_view kMarks[] = {R"("agent)", R"("task)", R"("session_)"};
  if (std::none_of(std::begin(kMarks), std::end(kMarks),
                   [&](std::string_view m) { return kept->find(m) != std::string::npos; }))
    return kept;
  auto frame = json::parse(*kept);
  if (!frame || !frame->is_object()) return kept;
  const json::Value* type_member = text_member(*frame, "type");
  if (!type_member) return kept;
  const std::string type = type_member->as_string();
  if (is_session_id_event(type)) {
    const json::Value* id = text_member(*frame, "session_id");
    if (id && !session_visible(id->as_string())) return std::nullopt;
  }
  if (type.starts_with("agent_")) return agent_frame(std::move(*kept), *frame, type);
  if (type.starts_with("task_")) return task_frame(std::move(*kept), *frame, type);
  return kept;
}

}  // namespace wendro::daemon
