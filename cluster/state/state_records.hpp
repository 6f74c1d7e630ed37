#pragma once
// What a node holds of the replicated records, and the rule that changes them: one
// `apply_mutation` for every change, local or replicated, with one merge rule per kind.
//
// Everything here is plain data and pure functions over it, so that the rules can be tested
// without a socket; the owner object (`ClusterState`) adds the lock and the policies.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/agent/record.hpp"
#include "protocol/agent/sync.hpp"
#include "protocol/cluster/record_class.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/session/snapshot.hpp"
#include "util/timestamp.hpp"

namespace wendro::cluster {

inline constexpr std::int64_t kSessionTombstoneSecs = 300;
inline constexpr std::int64_t kClosedCardSecs = 7'776'000;  // 90 days
inline constexpr std::size_t kCompanyMessagesKept = 500;
inline constexpr std::size_t kCompanyMemoryKept = 40;

// A record of a stamped or insert-only class: the upsert that carried it (sent again as it is
// when a peer lacks it) and what the rules and the digest read of it.
struct StoredRecord {
  PeerMessage upsert;
  Timestamp stamp;      // `updated_at`, or the creation time of an insert-only record
  std::string group;    // the trim group of company messages and memory notes
  bool removed = false; // a factory card marked removed
};
using Collection = std::map<std::string, StoredRecord>;

// A removal kept in the removed record's place (teams): the removal change itself, stamped with
// its time. No copy of the record is taken over it again, so that a node that was away during
// the removal, or a peer's older copy, never brings the record back. Every node holding the
// mark gives it one version in the digest, whatever its time there, so marks never differ.
inline constexpr std::int64_t kRemovalMarkVersion = INT64_MAX;
bool is_removal_mark(const StoredRecord& record);

struct StateRecords {
  std::map<std::string, SessionSnapshot> sessions;
  std::map<std::string, Timestamp> removed_sessions;
  std::map<std::string, std::uint64_t> removed_session_generations;
  std::map<std::string, AgentRecord> agents;
  std::map<std::string, Timestamp> removed_agents;
  // Every other class, by its record class (sessions, agents and removed agents stay empty).
  std::array<Collection, kRecordClassCount> collections;
  std::uint64_t version = 0;

  Collection& of(RecordClass c) { return collections[static_cast<std::size_t>(c)]; }
  const Collection& of(RecordClass c) const { return collections[static_cast<std::size_t>(c)]; }
};

// Whether the kind is a replicated change that `apply_mutation` takes.
bool is_state_mutation(PeerMessageKind kind);

// Applies one change by its kind's rule, prunes the session removal marks that reached 300 s
// and raises `version` (a transient agent line changes nothing at all). Returns false when the
// kind is not a replicated change. A change that a rule refuses is dropped silently.
bool apply_mutation(StateRecords& records, const PeerMessage& m, Timestamp now);

// The rules' own steps, public for their tests.
// The rule of a stamped record kind (every replicated kind but sessions and agents); any other
// kind is left alone.
void apply_record_rule(StateRecords& records, const PeerMessage& m, Timestamp now);
bool newer_or_equal(const Timestamp& stored, const Timestamp& incoming);
// True when a removal mark younger than 300 s refuses a session record of `generation`; a stale
// mark, or one a higher generation punches through, is dropped.
bool is_session_tombstoned(StateRecords& records, const std::string& id, Timestamp now, std::uint64_t generation);
bool is_transient_line(std::string_view line);
inline bool is_transient_transcript_line(std::string_view line) { return is_transient_line(line); }
bool apply_workspace_change(const AgentWorkspaceChange& change, std::vector<AgentWorkspaceEntry>& entries,
                            const Timestamp& stored);
void merge_agent_record(AgentRecord& stored, const AgentRecord& incoming);
// An agent the state does not hold yet, as it is stored: an elided copy loses its marker and
// gets a workspace stamp at the epoch (so any real workspace change is newer); transient lines
// are never stored.
AgentRecord new_agent_record(AgentRecord incoming);
// Orders a transcript by (recorded_at, id).
void order_transcript(std::vector<AgentTranscriptEntry>& transcript);

// Transcript intake; `known` holds the ids the transcript held before the call and gains the
// ids appended (so an id twice in one batch is taken once). The caller orders the transcript.
// A whole record's entries are all taken; replicated lines leave transient ones out.
void merge_transcript_entries(std::vector<AgentTranscriptEntry>& transcript, std::vector<AgentTranscriptEntry> incoming,
                              std::set<Uuid>& known);
// True when any entry was appended.
bool append_new_transcript_entries(std::vector<AgentTranscriptEntry>& transcript,
                                   const std::vector<AgentTranscriptEntry>& incoming, std::set<Uuid>& known);
// Appends the replicated entries whose id the transcript did not hold and orders it; true when
// any was.
bool append_new_entries(std::vector<AgentTranscriptEntry>& transcript, const std::vector<AgentTranscriptEntry>& entries);

// Whether a factory card takes no more journal entries: held, removed, and last changed 90
// days or more before now.
bool card_entries_closed(const StateRecords& records, const std::string& card_id, Timestamp now);
// The caps of the company rows: the newest 500 messages of a company, the newest 40 notes of
// an employee (by creation time; equal times keep the greater id).
void trim_company_messages(StateRecords& records, const Uuid& company_id);
void trim_company_memory(StateRecords& records, const Uuid& company_id, const std::string& employee_id);
// The group of an employee's notes: "company/employee".
std::string memory_group(const Uuid& company_id, const std::string& employee_id);
// Drops the session removal marks aged 300 s or more, and the generations left without a mark.
void prune_session_marks(StateRecords& records, Timestamp now);

// Whole seconds from `earlier` to `later`, truncated toward zero.
std::int64_t whole_seconds(const Timestamp& earlier, const Timestamp& later);
// Microseconds since the Unix epoch: the digest's version of a stamped record.
std::int64_t unix_micros(const Timestamp& t);

// The agent's home node: where it runs, else where it is pinned.
std::optional<Uuid> agent_home_node(const AgentRecord& agent);

}  // namespace wendro::cluster
