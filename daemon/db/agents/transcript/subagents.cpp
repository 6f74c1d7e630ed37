/*
 * Follows an agent's transcript events and keeps a list of the subagents it started, with their
 * status, description and type. observe_transcript_event hands each event to the reader for its
 * provider: Claude reports a subagent in pieces (tool use, task events, notification texts), while
 * Codex and OpenCode events yield a record that is upserted by id. Two maps lead from task ids and
 * secondary tool use ids to the subagent's own tool_use_id, and pruning clears their entries along
 * with the subagent. Events must come in transcript order, because each one is judged against the
 * state left by those before it.
 */
#include "daemon/db/agents/transcript/subagents.hpp"

#include <algorithm>
#include <cstdint>

#include "util/text/utf8.hpp"

namespace wendro::db {

namespace {

using Status = AgentSubagentStatus;

// Idle counts as open: a message can set an idle subagent running again, so pruning must not drop
// it.
bool is_open(Status s) { return s == Status::Running || s == Status::Idle; }
bool is_finished(Status s) { return !is_open(s); }

// Null or a non-object gives null, so calls can be nested, as in member(member(&event, "message"),
// "content"), without a check at each level.
const json::Node* member(const json::Node* v, std::string_view key) {
  return v && v->is_object() ? v->find(key) : nullptr;
}
std::optional<std::string_view> string_member(const json::Node* v, std::string_view key) {
  const json::Node* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// The code point of the UTF-8 character of `size` bytes at `s`.
char32_t code_point(std::string_view s, std::size_t size) {
  // The step through unsigned char matters where char is signed: 0xC3 would otherwise widen to a
  // huge value.
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  // The masks strip the length bits, and each later byte adds six bits. The bytes C2 A0 give (0x02
  // << 6) | 0x20 = 0xA0, the no-break space. `size` must be the length of a valid character.
  switch (size) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// These are the code points with the Unicode White_Space property. The zero width space U+200B is
// not one of them, so trimming keeps it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Character boundaries of a text: the byte offset and code point of each character.
struct Char {
  std::size_t at, size;
  char32_t value;
};
// An invalid sequence still becomes an entry, valued U+FFFD, and the offset moves on by its size.
// Offsets therefore stay true to the original bytes, and such bytes are not trimmed as white
// space.
std::vector<Char> characters(std::string_view s) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < s.size();) {
    auto unit = text::next_utf8_unit(s.substr(i));
    out.push_back({i, unit.size, unit.kind == text::Utf8Unit::Kind::character ? code_point(s.substr(i), unit.size)
                                                                                : char32_t{0xFFFD}});
    i += unit.size;
  }
  return out;
}

// Cuts from the first to the last character that is not white space, so a multi-byte space is
// removed whole. The result is a view into `s`, empty when nothing but white space is there.
std::string_view trim_unicode(std::string_view s) {
  auto chars = characters(s);
  auto first = std::find_if(chars.begin(), chars.end(), [](const Char& c) { return !is_white_space(c.value); });
  if (first == chars.end()) return {};
  auto last = std::find_if(chars.rbegin(), chars.rend(), [](const Char& c) { return !is_white_space(c.value); });
  return s.substr(first->at, last->at + last->size - first->at);
}

// Every match of <open ...>body</close> in order: `open` is the opening tag's start ("<x"
// or "<x>"), and a match's head is the text between it and the next '>' (for open tags
// that take attributes).
template <class Visit>
void each_tagged(std::string_view text, std::string_view open, std::string_view close, bool attributes, Visit visit) {
  // The search resumes after the closing tag, so matches do not overlap and a tag nested in a body
  // is not visited by itself. A missing '>' or closing tag ends the search.
  for (std::size_t at = 0; (at = text.find(open, at)) != std::string_view::npos;) {
    std::size_t head_start = at + open.size();
    std::string_view head;
    std::size_t body_start = head_start;
    if (attributes) {
      // "<teammate-message" must be followed by white space, then attributes up to '>'.
      if (head_start >= text.size() || !is_white_space(static_cast<unsigned char>(text[head_start]))) {
        // Passes over a longer tag name such as "<teammate-messages" and searches on behind it.
        at = head_start;
        continue;
      }
      std::size_t gt = text.find('>', head_start + 1);
      if (gt == std::string_view::npos) return;
      head = text.substr(head_start + 1, gt - head_start - 1);
      body_start = gt + 1;
    }
    std::size_t end = text.find(close, body_start);
    if (end == std::string_view::npos) return;
    visit(head, text.substr(body_start, end - body_start));
    at = end + close.size();
  }
}

// The value of the first `name="value"` attribute called `wanted`.
std::optional<std::string_view> attribute(std::string_view head, std::string_view wanted) {
  auto is_name = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  // For `color="red" teammate_id="bob"` and the name teammate_id, the loop reads `color`, jumps
  // past its closing quote, then reads `teammate_id` and returns `bob`. Jumping over whole values
  // keeps text inside quotes from being read as an attribute.
  for (std::size_t i = 0; i < head.size();) {
    if (!is_name(head[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < head.size() && is_name(head[i])) ++i;
    // A name without `="` behind it is dropped. The scan goes on from `i`, which is already past
    // the name, so it cannot stall.
    if (head.substr(i, 2) != "=\"") continue;
    std::size_t close = head.find('"', i + 2);
    if (close == std::string_view::npos) return std::nullopt;
    if (head.substr(start, i - start) == wanted) return head.substr(i + 2, close - i - 2);
    i = close + 1;
  }
  return std::nullopt;
}

AgentSubagent new_subagent(std::string id, Status status) {
  AgentSubagent s;
  s.tool_use_id = std::move(id);
  s.status = status;
  return s;
}

std::optional<std::string> described(const json::Node* input) {
  // A description that is present wins even when it is blank or not a string; the result is then
  // nullopt, without a fallback to the prompt.
  if (const json::Node* d = member(input, "description")) return subagent_summary(d);
  return subagent_summary(member(input, "prompt"));
}

}  // namespace

// Missing, non-string and blank values all give nullopt, so a caller need not test for an empty
// text.
std::optional<std::string> trimmed_text(const json::Node* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view t = trim_unicode(value->as_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Trimmed in the same way as the task ids of task events, so that listed ids and map keys compare
// equal.
void collect_task_id(const json::Node& value, std::unordered_set<std::string>& ids) {
  if (auto id = trimmed_text(member(&value, "task_id"))) ids.insert(std::move(*id));
}

std::optional<std::string> subagent_summary(const json::Node* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view t = trim_unicode(value->as_string());
  if (t.empty()) return std::nullopt;
  // Without a newline, find gives npos and substr takes the whole text. With CRLF line ends a '\r'
  // is left over, which the next line removes.
  std::string_view line = t.substr(0, t.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto chars = characters(line);
  // Characters are counted, not bytes, so the cut cannot split a UTF-8 sequence. The dots count
  // towards the limit: were it 10, a line of 12 characters would keep 7 and end in "...".
  if (chars.size() <= kSubagentSummaryChars) return std::string(line);
  return std::string(line.substr(0, chars[kSubagentSummaryChars - 3].at)) + "...";
}

// An unknown word gives nullopt and leaves the choice to the caller: the Claude readers keep the
// current status, the Codex reader falls back to Running.
std::optional<AgentSubagentStatus> parse_subagent_status(std::string_view w) {
  if (w == "running" || w == "pending" || w == "in_progress") return Status::Running;
  if (w == "completed") return Status::Completed;
  if (w == "failed") return Status::Failed;
  if (w == "stopped" || w == "killed" || w == "cancelled") return Status::Stopped;
  return std::nullopt;
}

// Matches a plain <tag> without attributes, first occurrence only; a blank body counts as missing.
std::optional<std::string> tag_text(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  std::size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view t = trim_unicode(text.substr(start, end - start));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The pointer goes into the vector, so it must not be used after a subagent has been appended or
// pruned.
AgentSubagent* SubagentTracker::find_subagent(std::string_view id) {
  auto it = std::find_if(subagents_.begin(), subagents_.end(), [&](const AgentSubagent& s) { return s.tool_use_id == id; });
  return it == subagents_.end() ? nullptr : &*it;
}

// A known subagent takes the new status, but its description and type are replaced only by present
// values, so a later event with fewer details does not erase them.
void SubagentTracker::upsert_subagent(AgentSubagent record) {
  if (AgentSubagent* s = find_subagent(record.tool_use_id)) {
    s->status = record.status;
    if (record.description) s->description = std::move(record.description);
    if (record.agent_type) s->agent_type = std::move(record.agent_type);
    return;
  }
  append_subagent(std::move(record));
}

// Pruning may remove the very record just added, if it is finished and the others are all open.
void SubagentTracker::append_subagent(AgentSubagent record) {
  subagents_.push_back(std::move(record));
  prune_subagents();
}

// Called when a turn ends. Background and named subagents stay running because they can go on past
// the turn, and idle ones are left alone too.
void SubagentTracker::finish_foreground_subagents(AgentSubagentStatus status) {
  for (AgentSubagent& s : subagents_)
    if (s.status == Status::Running && !s.background && !s.name) s.status = status;
}

// Called when the process has ended and nothing can go on, so background, named and idle subagents
// are stopped as well. Finished ones keep their result.
void SubagentTracker::finish_open_subagents() {
  for (AgentSubagent& s : subagents_)
    if (is_open(s.status)) s.status = Status::Stopped;
}

// Removes finished subagents from the front of the list, the earliest added first. Open ones are
// not removed, so the list can stay above the target.
void SubagentTracker::prune_subagents() {
  while (subagents_.size() > kSubagentListTarget) {
    auto oldest = std::find_if(subagents_.begin(), subagents_.end(),
                               [](const AgentSubagent& s) { return is_finished(s.status); });
    if (oldest == subagents_.end()) return;
    // Copied because the erase destroys the string that the map entries are compared with. Entries
    // left behind would lead later events to a subagent that is no longer listed.
    const std::string gone = oldest->tool_use_id;
    subagents_.erase(oldest);
    std::erase_if(task_to_subagent_, [&](const auto& pair) { return pair.second == gone; });
    std::erase_if(alias_to_subagent_, [&](const auto& pair) { return pair.second == gone; });
  }
}

void SubagentTracker::observe_transcript_event(AgentProvider provider, std::string_view kind, const json::Node& event) {
  switch (provider) {
    case AgentProvider::Claude: return observe_claude(kind, event);
    case AgentProvider::Codex: return observe_codex(kind, event);
    case AgentProvider::OpenCode: return observe_opencode(kind, event);
    default: return;
  }
}

void SubagentTracker::observe_claude(std::string_view kind, const json::Node& event) {
  // A line with a parent was produced inside a subagent; what it starts there is not listed as the
  // main agent's.
  if (const json::Node* parent = member(&event, "parent_tool_use_id"); parent && !parent->is_null()) return;
  if (kind == "user") {
    const json::Node* content = member(member(&event, "message"), "content");
    if (content && content->is_string()) return observe_claude_text(content->as_string());
    if (!content || !content->is_array()) return;
    for (const json::Node& item : content->as_array())
      if (string_member(&item, "type") == "text")
        if (auto text = string_member(&item, "text")) observe_claude_text(*text);
    return;
  }
  if (kind == "assistant") {
    const json::Node* content = member(member(&event, "message"), "content");
    if (!content || !content->is_array()) return;
    for (const json::Node& item : content->as_array()) {
      if (string_member(&item, "type") != "tool_use") continue;
      const json::Node* input = member(&item, "input");
      auto tool = string_member(&item, "name");
      if (tool == "Task" || tool == "Agent") {
        auto id = string_member(&item, "id");
        // An id already listed is skipped, so an assistant line seen again neither adds a
        // duplicate nor resets the status to Running.
        if (!id || find_subagent(*id)) continue;
        AgentSubagent s = new_subagent(std::string(*id), Status::Running);
        s.name = trimmed_text(member(input, "name"));
        s.description = described(input);
        s.agent_type = trimmed_text(member(input, "subagent_type"));
        const json::Node* bg = member(input, "run_in_background");
        s.background = bg && bg->is_bool() && bg->as_bool();
        append_subagent(std::move(s));
      } else if (tool == "SendMessage") {
        auto to = string_member(input, "to");
        if (!to) continue;
        // Only idle subagents are woken, by name or by "*" for all of them; a finished one of the
        // same name stays finished.
        for (AgentSubagent& s : subagents_)
          if (s.status == Status::Idle && (*to == "*" || s.name == *to)) s.status = Status::Running;
      }
    }
    return;
  }
  // The result line closes the turn, so foreground subagents still running are taken as completed.
  if (kind == "result") return finish_foreground_subagents(Status::Completed);
  if (kind == "system") observe_claude_system(event);
}

void SubagentTracker::observe_claude_text(std::string_view text) {
  if (text.find("<task-notification>") != std::string_view::npos) {
    each_tagged(text, "<task-notification>", "</task-notification>", false, [&](std::string_view, std::string_view body) {
      std::optional<std::string> target;
      auto task = tag_text(body, "task-id");
      // A mapped task id wins, and the tool-use-id is then not read. Otherwise a tool-use-id known
      // as an alias leads to its subagent, and an unknown one is tried as the subagent's own id.
      if (auto it = task ? task_to_subagent_.find(*task) : task_to_subagent_.end(); it != task_to_subagent_.end()) {
        target = it->second;
      } else if (auto tool_use = tag_text(body, "tool-use-id")) {
        auto alias = alias_to_subagent_.find(*tool_use);
        target = alias != alias_to_subagent_.end() ? alias->second : *tool_use;
      }
      if (!target) return;
      auto status = tag_text(body, "status");
      auto known = status ? parse_subagent_status(*status) : std::nullopt;
      if (!known) return;
      if (AgentSubagent* s = find_subagent(*target)) s->status = *known;
    });
  }
  if (text.find("<teammate-message") != std::string_view::npos) {
    each_tagged(text, "<teammate-message", "</teammate-message>", true, [&](std::string_view head, std::string_view body) {
      auto teammate = attribute(head, "teammate_id");
      if (!teammate) return;
      bool idle = false;
      // Only a JSON object of type idle_notification marks the teammate idle. Ordinary message
      // text does not parse as one and counts as a sign that it is running.
      if (auto doc = json::Document::read(std::string(trim_unicode(body))))
        idle = string_member(&doc->root(), "type") == "idle_notification";
      // Names can repeat, so the search runs from the newest end. If the newest match is finished
      // it is not reopened, and no older one is tried.
      auto newest = std::find_if(subagents_.rbegin(), subagents_.rend(),
                                 [&](const AgentSubagent& s) { return s.name == *teammate; });
      if (newest != subagents_.rend() && is_open(newest->status)) newest->status = idle ? Status::Idle : Status::Running;
    });
  }
}

void SubagentTracker::observe_claude_system(const json::Node& event) {
  auto subtype = string_member(&event, "subtype");
  if (!subtype) return;
  if (*subtype == "background_tasks_changed") {
    if (const json::Node* ended = member(&event, "wendro_ended"); ended && ended->is_bool() && ended->as_bool())
      return finish_open_subagents();
    std::unordered_set<std::string> listing;
    if (const json::Node* tasks = member(&event, "tasks"); tasks && tasks->is_array())
      for (const json::Node& t : tasks->as_array()) collect_task_id(t, listing);
    // Only a task that was in the previous listing and is gone from this one is stopped. If t1 and
    // t2 were listed and now only t2 is, the subagent of t1 stops, provided it is a running,
    // unnamed background one. A task not listed before is left alone, since its absence shows no
    // change.
    for (const auto& [task, tool_use] : task_to_subagent_) {
      if (!listed_task_ids_.contains(task) || listing.contains(task)) continue;
      AgentSubagent* s = find_subagent(tool_use);
      if (s && s->status == Status::Running && s->background && !s->name) s->status = Status::Stopped;
    }
    // Replaced only after the comparison above, which needs the previous listing.
    listed_task_ids_ = std::move(listing);
    return;
  }
  const bool started = *subtype == "task_started", updated = *subtype == "task_updated";
  if (!started && !updated && *subtype != "task_progress" && *subtype != "task_notification") return;
  auto task = trimmed_text(member(&event, "task_id"));
  auto event_tool_use = trimmed_text(member(&event, "tool_use_id"));
  std::optional<std::string> target;
  // A task id already mapped wins. Otherwise the event's tool_use_id names the subagent, except
  // for task_updated, which is followed only through a mapped task id.
  if (auto it = task ? task_to_subagent_.find(*task) : task_to_subagent_.end(); it != task_to_subagent_.end())
    target = it->second;
  else if (!updated)
    target = event_tool_use;
  if (!target) return;
  // The start ties the task id to the subagent, so that later events carrying only the task id
  // find it. If t1 is already mapped to A and a new start of t1 names tool use B, B becomes an
  // alias that leads to A.
  if (started && task && find_subagent(*target)) {
    if (event_tool_use && *event_tool_use != *target) alias_to_subagent_[*event_tool_use] = *target;
    find_subagent(*target)->task_id = *task;
    task_to_subagent_[*task] = *target;
  }
  AgentSubagent* s = find_subagent(*target);
  if (!s) return;
  // Filled only when still empty, so what the tool use gave is kept. For task_progress these two
  // fills are the whole effect.
  if (!s->description) s->description = subagent_summary(member(&event, "description"));
  if (!s->agent_type) s->agent_type = trimmed_text(member(&event, "subagent_type"));
  // A start sets even a finished subagent back to Running. A boolean is_backgrounded replaces what
  // the tool use said about running in the background; otherwise that stays.
  if (started) {
    s->status = Status::Running;
    if (const json::Node* bg = member(&event, "is_backgrounded"); bg && bg->is_bool()) s->background = bg->as_bool();
  } else if (updated) {
    const json::Node* status = member(member(&event, "patch"), "status");
    if (auto known = status && status->is_string() ? parse_subagent_status(status->as_string()) : std::nullopt)
      s->status = *known;
  } else if (*subtype == "task_notification") {
    if (auto word = string_member(&event, "status"))
      if (auto known = parse_subagent_status(*word)) s->status = *known;
  }
}

void SubagentTracker::observe_codex(std::string_view kind, const json::Node& event) {
  // A spawn call gets its final status from item.completed, so one still running when the turn
  // ends counts as stopped rather than completed.
  if (kind == "turn.completed" || kind == "turn.failed" || kind == "error")
    return finish_foreground_subagents(Status::Stopped);
  if (kind != "item.started" && kind != "item.updated" && kind != "item.completed") return;
  const json::Node* item = member(&event, "item");
  const json::Node* type = member(item, "item_type");
  if (!type) type = member(item, "type");
  if (!type || !type->is_string() || type->as_string() != "collab_agent_tool_call") return;
  // Calls of other tools are ignored, but an item whose tool is missing or not a string is
  // accepted as a spawn.
  if (const json::Node* tool = member(item, "tool"); tool && tool->is_string() && tool->as_string() != "spawn_agent")
    return;
  auto id = trimmed_text(member(item, "id"));
  if (!id) return;
  auto word = string_member(item, "status");
  Status status = Status::Running;
  // On item.completed each word but "failed" means Completed, a missing one included. On the other
  // two events the word is parsed, and a missing or unknown one means Running.
  if (kind == "item.completed")
    status = word == "failed" ? Status::Failed : Status::Completed;
  else if (auto known = word ? parse_subagent_status(*word) : std::nullopt)
    status = *known;
  AgentSubagent s = new_subagent(std::move(*id), status);
  s.description = subagent_summary(member(item, "prompt"));
  upsert_subagent(std::move(s));
}

void SubagentTracker::observe_opencode(std::string_view kind, const json::Node& event) {
  if (kind == "error" || kind == "wendro_result") return finish_foreground_subagents(Status::Stopped);
  if (kind != "tool_use") return;
  const json::Node* part = member(&event, "part");
  if (string_member(part, "tool") != "task") return;
  auto id = trimmed_text(member(part, "id"));
  if (!id) return;
  const json::Node* state = member(part, "state");
  const json::Node* input = member(state, "input");
  auto word = string_member(state, "status");
  Status status;
  // OpenCode's word for a failure is "error", which parse_subagent_status does not know, so the
  // words are mapped here.
  if (word == "error") {
    status = Status::Failed;
  } else if (word == "running" || word == "pending") {
    status = Status::Running;
  } else if (word == "completed") {
    status = Status::Completed;
  } else {
    // Without a known word the output decides: a non-null output means the call has finished, none
    // means it is still running.
    const json::Node* output = member(state, "output");
    status = output && !output->is_null() ? Status::Completed : Status::Running;
  }
  AgentSubagent s = new_subagent(std::move(*id), status);
  s.description = described(input);
  s.agent_type = trimmed_text(member(input, "subagent_type"));
  // Further events for the same part id update this record instead of adding another.
  upsert_subagent(std::move(s));
}

}  // namespace wendro::db
