/*
 * Keeps a session's list of subagents in step with the events reported about them. `apply` changes
 * the list together with the `started` map, which ties an agent id to the tool use id of a list
 * entry, so that a later stop event finds its entry. `apply_subagent_event` wraps it, trims old
 * finished entries and tells whether the list changed. `end_active_subagents` is a path without an
 * event, for an agent found to be gone. Both work in place on the caller's list.
 */
#include "daemon/session_supervision/subagent_tracker.hpp"

#include <algorithm>
#include <optional>

#include "daemon/session/side_tables.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::session_supervision {

namespace {

using Status = AgentSubagentStatus;

bool finished(Status s) { return s == Status::Completed || s == Status::Failed || s == Status::Stopped; }
bool active(Status s) { return s == Status::Running || s == Status::Idle; }

std::optional<std::string> cleaned(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = text::trim_unicode_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The first line, cut to 200 characters with "..." at its end.
std::optional<std::string> description_of(const std::optional<std::string>& text) {
  // Trimmed before the first line is taken, so that leading blank lines do not give an empty
  // description.
  auto clean = cleaned(text);
  if (!clean) return std::nullopt;
  std::string line = clean->substr(0, clean->find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (text::count_code_points(line) <= kSubagentDescriptionLimit) return line;
  std::size_t pos = 0;
  // Steps over whole code points, so the cut cannot split a multi-byte character. With a limit of
  // 200, 197 are kept, which leaves room for the three dots.
  for (std::size_t n = 0; n < kSubagentDescriptionLimit - 3 && pos < line.size(); ++n) text::next_code_point(line, pos);
  return line.substr(0, pos) + "...";
}

std::string type_or_general(const std::optional<std::string>& type) { return type.value_or("general-purpose"); }

bool is_matched(const std::map<std::string, std::string>& started, const std::string& tool_use_id) {
  return std::any_of(started.begin(), started.end(), [&](const auto& e) { return e.second == tool_use_id; });
}

// The pointer leads into the vector, so it must not be used after entries are added or erased.
AgentSubagent* by_tool_use(std::vector<AgentSubagent>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const AgentSubagent& a) { return a.tool_use_id == id; });
  return it == list.end() ? nullptr : &*it;
}

bool same_entry(const AgentSubagent& a, const AgentSubagent& b) {
  return a.tool_use_id == b.tool_use_id && a.task_id == b.task_id && a.name == b.name && a.description == b.description &&
         a.agent_type == b.agent_type && a.background == b.background && a.status == b.status;
}

// Entries are appended as they are spawned, so erasing from the front removes the oldest finished
// ones first. Active entries stay, whatever their number.
void trim_finished(std::vector<AgentSubagent>& list) {
  auto count = static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](auto& a) { return finished(a.status); }));
  for (auto it = list.begin(); count > kKeptFinishedSubagents && it != list.end();) {
    if (finished(it->status)) {
      it = list.erase(it);
      --count;
    } else {
      ++it;
    }
  }
}

void apply(std::vector<AgentSubagent>& list, std::map<std::string, std::string>& started, const SessionSubagentEvent& event) {
  using E = SessionSubagentEvent;
  if (const auto* e = std::get_if<E::Spawned>(&event.v)) {
    // A repeated spawn event for the same tool use changes nothing.
    if (by_tool_use(list, e->tool_use_id)) return;
    list.push_back({.tool_use_id = e->tool_use_id,
                    .name = cleaned(e->name),
                    .description = description_of(e->description),
                    .agent_type = cleaned(e->agent_type),
                    .background = e->background,
                    .status = Status::Running});
  } else if (const auto* e = std::get_if<E::Returned>(&event.v)) {
    auto* entry = by_tool_use(list, e->tool_use_id);
    if (!entry) return;
    // A failure overrides any status. A successful return completes only a running entry that is
    // neither in the background nor named. The others keep their status here and change it through
    // later events.
    if (e->failed)
      entry->status = Status::Failed;
    else if (entry->status == Status::Running && !entry->background && !entry->name)
      entry->status = Status::Completed;
  } else if (const auto* e = std::get_if<E::Started>(&event.v)) {
    if (started.contains(e->agent_id)) return;
    const std::string type = type_or_general(e->agent_type);
    // The start event is matched without a tool use id: the first running, unpaired entry of the
    // same type wins, or else the first of any type. With entries typed "explore" and "review"
    // waiting, a start of "review" takes the second and one of "other" the first.
    auto candidate = [&](const AgentSubagent& a) { return a.status == Status::Running && !is_matched(started, a.tool_use_id); };
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const AgentSubagent& a) { return candidate(a) && type_or_general(a.agent_type) == type; });
    if (it == list.end()) it = std::find_if(list.begin(), list.end(), candidate);
    if (it != list.end()) started[e->agent_id] = it->tool_use_id;
  } else if (const auto* e = std::get_if<E::Stopped>(&event.v)) {
    // Removing the pair frees the entry to be matched by a later start. A stop with no recorded
    // start is ignored.
    auto node = started.extract(e->agent_id);
    if (!node) return;
    auto* entry = by_tool_use(list, node.mapped());
    // A named agent goes idle because a message can set it running again, while an unnamed one is
    // done. Entries already finished keep their status.
    if (entry && active(entry->status)) entry->status = entry->name ? Status::Idle : Status::Completed;
  } else if (const auto* e = std::get_if<E::TeammateIdle>(&event.v)) {
    // Searched from the back, so the newest entry wins when a name was used more than once.
    auto it = std::find_if(list.rbegin(), list.rend(), [&](const AgentSubagent& a) { return a.name == e->name; });
    if (it != list.rend() && active(it->status)) it->status = Status::Idle;
  } else if (const auto* e = std::get_if<E::Messaged>(&event.v)) {
    for (auto& a : list)
      if (a.status == Status::Idle && (e->to == "*" || a.name == e->to)) a.status = Status::Running;
  } else if (std::holds_alternative<E::Ended>(event.v)) {
    // Without the pairs, a late stop event no longer reaches any entry.
    started.clear();
    for (auto& a : list)
      if (active(a.status)) a.status = Status::Stopped;
  }
}

}  // namespace

bool apply_subagent_event(std::vector<AgentSubagent>& list, std::map<std::string, std::string>& started,
                          const SessionSubagentEvent& event) {
  // The old list is compared as a whole after trimming, so a removed entry also counts as a
  // change.
  const auto before = list;
  apply(list, started, event);
  trim_finished(list);
  return !std::equal(list.begin(), list.end(), before.begin(), before.end(), same_entry);
}

bool end_active_subagents(SessionManager& sessions, const Uuid& id, std::vector<AgentSubagent>& list) {
  // With nothing active, neither the list nor the stored subagent texts are touched.
  if (std::none_of(list.begin(), list.end(), [](const AgentSubagent& a) { return active(a.status); })) return false;
  sessions.side_tables().subagent_texts.erase(id);
  for (auto& a : list)
    if (active(a.status)) a.status = Status::Stopped;
  return true;
}

}  // namespace wendro::daemon::session_supervision
