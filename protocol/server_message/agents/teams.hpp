#pragma once
// Payloads of the agent team replies and events (creation, workers, messages, results,
// hand-offs, assignments, rosters, merges, waits and inboxes) and of the model list of an
// agent provider.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/session/info.hpp"
#include "protocol/team/team.hpp"
#include "protocol/team/team_member.hpp"
#include "protocol/team/team_messages.hpp"
#include "protocol/team/team_worker.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct TeamCreated {
  Team team;
  std::optional<SessionInfo> leader_session;  // none when the team was made without one
};
REC_DECLARE(TeamCreated)

// A worker was started and added: by spawn_worker, or by assign, handoff or the queue.
struct WorkerSpawned {
  Team team;
  SessionInfo worker_session;
};
REC_DECLARE(WorkerSpawned)

// A persisted operator-visible message; clients merge live and stored ones by its id.
struct TeamMessage {
  Uuid team_id;
  TeamAgentMessage message;
};
REC_DECLARE(TeamMessage)

struct TeamList {
  std::vector<Team> teams;
};
REC_DECLARE(TeamList)

struct TeamMessageHistory {
  Uuid team_id;
  std::vector<TeamAgentMessage> messages;  // in display order
};
REC_DECLARE(TeamMessageHistory)

struct TeamUpdated {
  Team team;
};
REC_DECLARE(TeamUpdated)

struct TeamDeleted {
  Uuid team_id;
};
REC_DECLARE(TeamDeleted)

struct WorkerResultReceived {
  Uuid team_id;
  Uuid worker_session_id;
  std::optional<bool> success;  // the worker's own claim; none when it asserted no outcome
  std::optional<std::string> result;
  WorkerReportSource reported_via = WorkerReportSource::Explicit;
  rec::Usize reported_count;  // workers with a recorded result
  rec::Usize total_workers;
};
REC_DECLARE(WorkerResultReceived)

struct AgentModelList {
  std::optional<std::string> provider;  // none when the list covers every provider
  std::optional<std::string> node_id;
  std::vector<ModelInfo> models;
  std::vector<ProviderDefault> defaults;
  Timestamp fetched_at;
  std::optional<std::string> error;  // reported together with the list
};
REC_DECLARE(AgentModelList)

// Either the handed-off worker reported within the wait, or the wait ended first.
struct HandoffResult {
  Uuid team_id;
  Uuid worker_session_id;
  std::optional<bool> success;
  std::optional<std::string> result;
  std::optional<WorkerReportSource> reported_via;
  bool completed = false;
  std::optional<Uuid> wait_id;  // set when the wait ended first: team_wait resumes it
};
REC_DECLARE(HandoffResult)

// Either a worker was started for the assignment, or the team was at its cap and it queued.
struct WorkerAssigned {
  Uuid team_id;
  std::optional<Uuid> worker_session_id;
  bool queued = false;
  std::optional<rec::Usize> queue_position;  // counted from 1
  std::optional<Uuid> assignment_id;
};
REC_DECLARE(WorkerAssigned)

// The outcome per recipient of a relayed team message.
struct TeamMessageDelivery {
  Uuid team_id;
  Uuid message_id;
  std::vector<Uuid> delivered;    // member sessions that accepted it
  std::vector<Uuid> undelivered;  // unavailable, or their input failed
};
REC_DECLARE(TeamMessageDelivery)

// The lead's conversation restarts delay_ms after the request, not when this arrives.
struct TeamLeaderRefreshScheduled {
  Uuid team_id;
  Uuid leader_session_id;
  std::uint64_t delay_ms = 0;
};
REC_DECLARE(TeamLeaderRefreshScheduled)

struct TeamRoster {
  Uuid team_id;
  std::vector<TeamMember> members;
  std::vector<QueuedAssignment> queued_assignments;  // waiting behind the worker cap
};
REC_DECLARE(TeamRoster)

struct TeamMergeResult {
  Uuid team_id;
  std::string target_branch;
  bool dry_run = false;  // a preview: nothing was merged
  std::vector<MergePreview> entries;
};
REC_DECLARE(TeamMergeResult)

struct TeamWaitResult {
  Uuid team_id;
  std::vector<Uuid> completed_workers;
  std::vector<Uuid> pending_workers;
  bool timed_out = false;
  std::optional<Uuid> wait_id;  // the still-open wait, which a later team_wait resumes
};
REC_DECLARE(TeamWaitResult)

struct TeamInbox {
  Uuid team_id;
  Uuid session_id;                  // the member whose inbox is replayed
  std::vector<InboxEntry> messages;  // ascending sequence order
  std::uint64_t next_seq = 0;       // the cursor for the next request's since_seq
};
REC_DECLARE(TeamInbox)

}  // namespace wendro::server_message
