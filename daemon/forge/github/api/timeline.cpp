/*
 * Walks event pages in the order given, translates each event into field changes with old and new
 * values, and folds runs of them by one actor into history entries. An event that yields no change
 * or has no readable time is dropped before folding, so it does not end a run. Nothing is sorted:
 * the output is oldest first only when the pages and their events arrive that way.
 */
#include "daemon/forge/github/api/timeline.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "util/timestamp.hpp"

namespace wendro::forge {
namespace {

// Reads a string one object down; a missing or mistyped step gives nullopt, which stays distinct
// from an empty string.
std::optional<std::string> text_at(const json::Value& v, std::string_view object, std::string_view key) {
  const json::Value* o = v.is_object() ? v.find(object) : nullptr;
  const json::Value* t = o && o->is_object() ? o->find(key) : nullptr;
  if (!t || !t->is_string()) return std::nullopt;
  return t->as_string();
}

std::optional<std::string> text_of(const json::Value& v, std::string_view key) {
  const json::Value* t = v.is_object() ? v.find(key) : nullptr;
  if (!t || !t->is_string()) return std::nullopt;
  return t->as_string();
}

WorkItemFieldChange change(std::string field, std::optional<std::string> old_value, std::optional<std::string> new_value) {
  return WorkItemFieldChange{std::move(field), std::move(old_value), std::move(new_value), WorkItemValueFormat::Text};
}

// The field changes of one event; none for a kind that is not kept or a change without values.
std::vector<WorkItemFieldChange> event_changes(const json::Value& e) {
  std::vector<WorkItemFieldChange> out;
  const auto kind = text_of(e, "event").value_or("");
  // Keeps a change when at least one side is present, so a rename with only "to" is recorded
  // without an old title.
  auto single = [&](std::string field, std::optional<std::string> o, std::optional<std::string> n) {
    if (o || n) out.push_back(change(std::move(field), std::move(o), std::move(n)));
  };
  if (kind == "closed") {
    out.push_back(change("State", "Open", "Closed"));
    // A plain completion is told by the State change alone; "not_planned" adds a second change,
    // Reason "not planned".
    if (auto reason = text_of(e, "state_reason"); reason && *reason != "completed") {
      for (char& c : *reason)
        if (c == '_') c = ' ';
      out.push_back(change("Reason", std::nullopt, std::move(*reason)));
    }
  } else if (kind == "reopened") {
    out.push_back(change("State", "Closed", "Open"));
  } else if (kind == "locked") {
    out.push_back(change("Conversation", "Unlocked", "Locked"));
  } else if (kind == "unlocked") {
    out.push_back(change("Conversation", "Locked", "Unlocked"));
  } else if (kind == "renamed") {
    single("Title", text_at(e, "rename", "from"), text_at(e, "rename", "to"));
  } else if (kind == "labeled") {
    single("Labels", std::nullopt, text_at(e, "label", "name"));
  } else if (kind == "unlabeled") {
    single("Labels", text_at(e, "label", "name"), std::nullopt);
  } else if (kind == "assigned") {
    single("Assignees", std::nullopt, text_at(e, "assignee", "login"));
  } else if (kind == "unassigned") {
    single("Assignees", text_at(e, "assignee", "login"), std::nullopt);
  } else if (kind == "milestoned") {
    single("Milestone", std::nullopt, text_at(e, "milestone", "title"));
  } else if (kind == "demilestoned") {
    single("Milestone", text_at(e, "milestone", "title"), std::nullopt);
  } else if (kind == "referenced") {
    // Shortens the commit to seven characters, "a1b2c3d4e5" to "a1b2c3d"; a shorter id stays
    // whole, as substr clamps the length.
    if (auto commit = text_of(e, "commit_id")) single("Commit", std::nullopt, commit->substr(0, 7));
  } else if (kind == "marked_as_duplicate") {
    out.push_back(change("Duplicate", std::nullopt, "Yes"));
  } else if (kind == "unmarked_as_duplicate") {
    out.push_back(change("Duplicate", "Yes", std::nullopt));
  }
  return out;
}

}  // namespace

std::vector<WorkItemHistoryEntry> read_issue_timeline(const std::vector<json::Value>& pages) {
  std::vector<WorkItemHistoryEntry> entries;
  for (const auto& page : pages) {
    if (!page.is_array()) continue;
    for (const auto& e : page.as_array()) {
      auto changes = event_changes(e);
      if (changes.empty()) continue;
      auto at_text = text_of(e, "created_at");
      // A missing time becomes a failed result, so it leaves through the same check as an
      // unparsable one.
      auto at = at_text ? Timestamp::parse_rfc3339(*at_text) : Result<Timestamp>(fail("no time"));
      if (!at) continue;
      // GitHub shows deleted accounts as "ghost". Events without an actor share this name and can
      // therefore fold together.
      std::string actor = text_at(e, "actor", "login").value_or("ghost");
      if (!entries.empty()) {
        auto& last = entries.back();
        // Whole seconds, truncated toward zero; a negative difference folds as well.
        const std::int64_t secs = (at->unix_ms() - last.at.unix_ms()) / 1000;
        // The entry keeps its first event's time while it grows, so the window does not slide: for
        // one actor, events at 0, 50 and 70 s give one entry with the first two and a new one at
        // 70.
        if (last.actor == actor && secs <= 60) {
          for (auto& c : changes) last.changes.push_back(std::move(c));
          continue;
        }
      }
      entries.push_back(WorkItemHistoryEntry{*at, std::move(actor), false, std::move(changes)});
    }
  }
  return entries;
}

}  // namespace wendro::forge
