// The merge of agent records and their transcripts: what a replicated agent upsert or line
// changes in the copy this node holds.
#include <algorithm>
#include <set>

#include "cluster/state/state_records.hpp"
#include "util/json/parser.hpp"

namespace wendro::cluster {

// Decides what a replicated agent upsert, transcript line or workspace change alters in the held
// copy. merge_agent_record works by groups of fields, each with its own stamp, so that a change to
// one group does not undo a newer change to another. Transcripts are a union by entry id, without
// the lines that only stream, sorted again after entries were added. A line that does not parse,
// or has no text type, counts as lasting and is kept.
bool is_transient_line(std::string_view line) {
  static const std::set<std::string_view> kTransient = {
      "stream_event",       "item.started",       "item.updated",        "agent_shell_output",
      "agent_shell_prompt", "agent_shell_exited", "wendro_tool_output",  "agent_shell_started"};
  auto v = json::parse(line);
  if (!v || !v->is_object()) return false;
  const json::Value* type = v->find("type");
  return type && type->is_string() && kTransient.contains(type->as_string());
}

// Arrival order differs between nodes, so the order rests on the entry alone: recording time, then
// id. Entries recorded at the same instant therefore line up alike everywhere.
void order_transcript(std::vector<AgentTranscriptEntry>& t) {
  std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) {
    if (a.recorded_at != b.recorded_at) return a.recorded_at < b.recorded_at;
    return a.id < b.id;
  });
}

namespace {

std::set<Uuid> ids_of(const std::vector<AgentTranscriptEntry>& transcript) {
  std::set<Uuid> ids;
  for (const auto& e : transcript) ids.insert(e.id);
  return ids;
}

int kind_rank(AgentWorkspaceKind k) {
  switch (k) {
    case AgentWorkspaceKind::Common: return 0;
    case AgentWorkspaceKind::Dedicated: return 1;
    case AgentWorkspaceKind::Notes: return 2;
    case AgentWorkspaceKind::Assistant: return 3;
    case AgentWorkspaceKind::Project: return 4;
  }
  // Reached only by a value outside the enumerators, which then ranks like Common.
  return 0;
}

// The tie-break of equal metadata stamps: (name, kind), an absent name first.
bool orders_after(const AgentRecord& a, const AgentRecord& b) {
  // Names are compared before kinds: "beta" orders after "alpha" whatever their kinds, and the
  // kind decides only between equal names or two absent ones.
  if (a.workspace_name != b.workspace_name) {
    if (!b.workspace_name) return true;
    if (!a.workspace_name) return false;
    return *a.workspace_name > *b.workspace_name;
  }
  return kind_rank(a.workspace_kind) > kind_rank(b.workspace_kind);
}

}  // namespace

bool append_new_entries(std::vector<AgentTranscriptEntry>& transcript, const std::vector<AgentTranscriptEntry>& entries) {
  auto known = ids_of(transcript);
  // With nothing appended the transcript is left as it was and not sorted again.
  if (!append_new_transcript_entries(transcript, entries, known)) return false;
  order_transcript(transcript);
  return true;
}

// Takes entries by id alone, with no look at the line, so the caller must leave transient lines
// out first. An id that occurs twice in the incoming list is taken once, because known grows as
// the loop runs.
void merge_transcript_entries(std::vector<AgentTranscriptEntry>& transcript, std::vector<AgentTranscriptEntry> incoming,
                              std::set<Uuid>& known) {
  for (auto& e : incoming)
    if (known.insert(e.id).second) transcript.push_back(std::move(e));
}

// The caller owns the id set, which must already hold the transcript's ids; it is kept up to date
// here, so it can serve for further batches without being rebuilt.
bool append_new_transcript_entries(std::vector<AgentTranscriptEntry>& transcript,
                                   const std::vector<AgentTranscriptEntry>& incoming, std::set<Uuid>& known) {
  bool appended = false;
  for (const auto& e : incoming) {
    // The id first: a known entry is skipped without parsing its line.
    if (known.contains(e.id) || is_transient_line(e.line)) continue;
    known.insert(e.id);
    transcript.push_back(e);
    appended = true;
  }
  return appended;
}

AgentRecord new_agent_record(AgentRecord stored) {
  if (stored.elided) {
    stored.elided.reset();
    // An elided record does not bring its workspace. Back at the default stamp, the workspace is
    // replaced by the first full record with a later one, where the sender's stamp would make that
    // record look old.
    stored.workspace_updated_at = Timestamp();
  }
  // Transient lines are never stored, whichever road they come by.
  std::erase_if(stored.transcript, [](const auto& e) { return is_transient_line(e.line); });
  return stored;
}

bool apply_workspace_change(const AgentWorkspaceChange& c, std::vector<AgentWorkspaceEntry>& entries,
                            const Timestamp& stored) {
  // Without a base the change is the whole workspace and replaces what is held.
  if (!c.base_updated_at) {
    entries = c.entries;
    return true;
  }
  // A partial change fits only the exact state it was made from. On any other stamp the entries
  // stay untouched, and the false result tells the caller to keep the old stamp too.
  if (*c.base_updated_at != stored) return false;
  std::set<std::string> named(c.removed.begin(), c.removed.end());
  for (const auto& e : c.entries) named.insert(e.path);
  // Replaced paths are erased along with the removed ones, so no path is doubled: a, b, c with b
  // removed and new c and d gives a, c, d.
  std::erase_if(entries, [&](const auto& e) { return named.contains(e.path); });
  entries.insert(entries.end(), c.entries.begin(), c.entries.end());
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return true;
}

void merge_agent_record(AgentRecord& s, const AgentRecord& i) {
  // The newer stamp wins for the group as a whole, so a field that is absent in the newer record
  // also clears the held one.
  if (i.metadata_updated_at > s.metadata_updated_at) {
    s.title = i.title;
    s.provider = i.provider;
    s.model = i.model;
    s.permission_mode = i.permission_mode;
    s.effort = i.effort;
    s.mcp_servers = i.mcp_servers;
    s.run_as_user = i.run_as_user;
    s.workspace_kind = i.workspace_kind;
    s.workspace_name = i.workspace_name;
    s.workspace_renamed_from = i.workspace_renamed_from;
    s.project_id = i.project_id;
    s.pinned_node_id = i.pinned_node_id;
    s.layout_slot = i.layout_slot;
    s.report_tags = i.report_tags;
    s.report_auto_deliver = i.report_auto_deliver;
    s.accept_agent_messages = i.accept_agent_messages;
    s.metadata_updated_at = i.metadata_updated_at;
  } else if (i.metadata_updated_at == s.metadata_updated_at && orders_after(i, s)) {
    s.workspace_name = i.workspace_name;
    s.workspace_kind = i.workspace_kind;
  }
  // Owner, team and factory have no stamp: the first value stays, and a differing one that comes
  // later is ignored.
  if (!s.owner && i.owner) s.owner = i.owner;
  if (!s.team && i.team) s.team = i.team;
  if (!s.factory && i.factory) s.factory = i.factory;
  // As the stored row takes it: filled while still empty, so a factory agent whose project was
  // set after it replicated reaches every node's state too.
  if (!s.factory_project_id && i.factory_project_id) s.factory_project_id = i.factory_project_id;
  if (i.conversation_updated_at > s.conversation_updated_at) {
    s.conversation_id = i.conversation_id;
    s.conversation_updated_at = i.conversation_updated_at;
  }
  // An elided record is passed over even when its stamp is newer; taking it would put that stamp
  // on entries that never came.
  if (!i.elided && i.workspace_updated_at > s.workspace_updated_at) {
    s.workspace_entries = i.workspace_entries;
    s.workspace_updated_at = i.workspace_updated_at;
  }
  if (i.attachments_updated_at > s.attachments_updated_at) {
    s.attachments = i.attachments;
    s.attachments_updated_at = i.attachments_updated_at;
  }
  if (i.runtime_updated_at > s.runtime_updated_at) {
    s.runtime_node_id = i.runtime_node_id;
    s.runtime_updated_at = i.runtime_updated_at;
  }
  // The read time only moves forward, so a late copy cannot make read lines unread.
  if (i.read_at && (!s.read_at || *s.read_at < *i.read_at)) s.read_at = i.read_at;
  // Transient lines are never stored (they only stream): left out before the merge, which
  // takes every other entry it does not hold.
  std::vector<AgentTranscriptEntry> incoming;
  for (const auto& e : i.transcript)
    if (!is_transient_line(e.line)) incoming.push_back(e);
  auto known = ids_of(s.transcript);
  const auto before = s.transcript.size();
  merge_transcript_entries(s.transcript, std::move(incoming), known);
  // A merge only ever adds entries, so an unchanged size means nothing new and saves the sort.
  if (s.transcript.size() != before) order_transcript(s.transcript);
  // The earliest creation time wins, which gives the same result in any order of merging.
  if (i.created_at < s.created_at) s.created_at = i.created_at;
}

}  // namespace wendro::cluster
