#pragma once
// Payloads for team, task and report changes, forge and factory snapshots and agent-idle
// notices.

#include <optional>
#include <string>
#include <vector>

#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "protocol/factory/board.hpp"
#include "protocol/github/snapshot.hpp"
#include "protocol/gitlab/gitlab_snapshot.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/rec/values.hpp"
#include "protocol/report/report_change.hpp"
#include "protocol/task/task.hpp"
#include "protocol/task/task_run.hpp"
#include "protocol/team/team.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct TeamUpserted {
  Team team;
};
REC_DECLARE(TeamUpserted)

struct TeamRemoved {
  Uuid team_id;
  // When the team was deleted; the state keeps the removal with it. A sender that leaves it out
  // is taken as removing the team now.
  std::optional<Timestamp> removed_at;
};
REC_DECLARE(TeamRemoved)

struct PeerTaskUpserted {
  Task task;  // the task as it now stands
};
REC_DECLARE(PeerTaskUpserted)

struct PeerTaskRemoved {
  Uuid task_id;
};
REC_DECLARE(PeerTaskRemoved)

struct PeerTaskRunUpdated {
  TaskRun run;  // one run of a task as it now stands
};
REC_DECLARE(PeerTaskRunUpdated)

struct PeerReportChanged {
  ReportChange change;
};
REC_DECLARE(PeerReportChanged)

struct PeerGithubSnapshot {
  GithubSnapshot snapshot;
};
REC_DECLARE(PeerGithubSnapshot)

struct PeerAzureDevopsSnapshot {
  AzureDevopsSnapshot snapshot;
};
REC_DECLARE(PeerAzureDevopsSnapshot)

struct PeerGitlabSnapshot {
  GitlabSnapshot snapshot;
};
REC_DECLARE(PeerGitlabSnapshot)

struct PeerFactorySnapshot {
  FactorySnapshot snapshot;  // its node_id names the sending node
};
REC_DECLARE(PeerFactorySnapshot)

struct PeerFactorySharedSnapshots {
  Uuid share_id;
  std::vector<FactorySnapshot> snapshots;  // empty withdraws them
};
REC_DECLARE(PeerFactorySharedSnapshots)

struct PeerAgentIdle {
  Uuid session_id;
  std::optional<Uuid> agent_id;
  std::optional<std::string> session_name;
  std::string working_dir;
  std::string detail;
  std::optional<std::string> title;
};
REC_DECLARE(PeerAgentIdle)

}  // namespace wendro::peer_message
