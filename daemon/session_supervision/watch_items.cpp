/*
 * Turns session records into the display items of a companion device. Sessions that do not belong
 * in the overview are dropped, names and prompts are cleaned and shortened, and the session's
 * flags are reduced to a single state.
 */
#include "daemon/session_supervision/watch_items.hpp"

#include <algorithm>

#include "daemon/session_supervision/dev_server.hpp"
#include "daemon/session_supervision/watch_text.hpp"

namespace wendro::daemon::session_supervision {

namespace {

// An id missing from the map gives none, just as no id does, so the item shows no name rather than
// a raw id.
std::optional<std::string> named(const std::optional<Uuid>& id, const std::map<Uuid, std::string>& names) {
  if (!id) return std::nullopt;
  auto it = names.find(*id);
  if (it == names.end()) return std::nullopt;
  return clean_text_truncated(it->second, kWatchNameLimit).text;
}

// An absent reason compares unequal to both texts and ends as Other, as does a text not known
// here.
WatchAttentionReason reason_of(const std::optional<std::string>& reason) {
  if (reason == "question") return WatchAttentionReason::Question;
  if (reason == "permission") return WatchAttentionReason::Permission;
  return WatchAttentionReason::Other;
}

}  // namespace

void append_session_watch_items(std::vector<WatchSession>& items, const std::vector<SessionInfo>& sessions,
                                const std::map<Uuid, std::string>& project_names,
                                const std::map<Uuid, std::string>& node_names) {
  for (const auto& s : sessions) {
    if (s.hidden || s.mode == SessionMode::Sdk || has_dev_server_tag(s.tags)) continue;
    WatchSession item{.id = s.id.to_string(),
                      .kind = WatchSessionKind::Pty,
                      .title = clean_text_truncated(watch_session_title(s), kWatchNameLimit).text,
                      .project = named(s.project_id, project_names),
                      .node = named(s.node_id, node_names),
                      .state = WatchSessionState::Idle,
                      .updated_ms = s.last_active.unix_ms()};
    // The order of the tests sets the precedence: a session flagged both awaiting_input and
    // agent_working is shown as Waiting, and agent_done counts when neither is set. With no flag
    // it stays Idle.
    if (s.awaiting_input) {
      item.state = WatchSessionState::Waiting;
      item.attention = WatchAttention{
          .reason = reason_of(s.attention_reason),
          .prompt = s.attention_prompt ? clean_text_truncated(*s.attention_prompt, kWatchPromptLimit).text : std::string()};
    } else if (s.agent_working) {
      item.state = WatchSessionState::Working;
    } else if (s.agent_done) {
      item.state = WatchSessionState::Done;
    }
    items.push_back(std::move(item));
  }
}

}  // namespace wendro::daemon::session_supervision
