// The wire names of the protocol's plain enumerations, in index order: a stored or sent index
// or name depends on both, so a value added in the middle or renamed shows up here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/agent/context.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/agent/transcript/subagent.hpp"
#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/azure_devops/azure_devops_account.hpp"
#include "protocol/azure_devops/azure_devops_snapshot.hpp"
#include "protocol/company/company.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/factory/files.hpp"
#include "protocol/git/git_refs.hpp"
#include "protocol/gitlab/gitlab_snapshot.hpp"
#include "protocol/knowledge/ai_setup.hpp"
#include "protocol/layout/workspace_layout.hpp"
#include "protocol/node/app_perf.hpp"
#include "protocol/node/change_history.hpp"
#include "protocol/pairing/pairing.hpp"
#include "protocol/plugin/plugin_manifest.hpp"
#include "protocol/plugin/plugin_view.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/report/report.hpp"
#include "protocol/schedule/scheduled_send.hpp"
#include "protocol/session/pty_resize_status.hpp"
#include "protocol/session/terminal_progress.hpp"
#include "protocol/task/task.hpp"
#include "protocol/team/team_member.hpp"
#include "protocol/update/feature_flags.hpp"
#include "protocol/usage/usage.hpp"
#include "protocol/watch/watch_token.hpp"

namespace wendro {
namespace {

// Walks the value table of the enumeration in its stored order and copies out the wire text of
// each entry, so the position in the result is the entry's place in the table. Comparing whole
// vectors then catches a rename, a swap, an insertion and a removal with one check.
template <class E>
std::vector<std::string> wire_names() {
  std::vector<std::string> out;
  for (const auto& v : rec::describe_enum<E>().values) out.emplace_back(v.wire);
  return out;
}

using Names = std::vector<std::string>;

// A value appended at the end fails here too, since the vectors must have the same length: extend
// the list in step with the enumeration. EXPECT_EQ lets the remaining enumerations be checked
// after one fails, so a single run shows the whole extent of a change.
TEST(PlainEnumerations, WireNamesInIndexOrder) {
  EXPECT_EQ(wire_names<GitInProgressOp>(), (Names{"merge", "rebase", "cherry_pick", "revert"}));
  EXPECT_EQ(wire_names<AzureDevopsMergeStrategy>(), (Names{"no_fast_forward", "squash", "rebase", "rebase_merge"}));
  EXPECT_EQ(wire_names<AzureDevopsStateCategory>(),
            (Names{"proposed", "in_progress", "resolved", "completed", "removed"}));
  EXPECT_EQ(wire_names<AgentWorkspaceKind>(), (Names{"dedicated", "common", "notes", "assistant", "project"}));
  EXPECT_EQ(wire_names<AgentAttachmentAvailability>(), (Names{"local", "fresh", "cached", "unavailable"}));
  EXPECT_EQ(wire_names<AgentSubagentStatus>(), (Names{"running", "idle", "completed", "failed", "stopped"}));
  // A name has its index only within its own enumeration: `failed` is 4 here and 3 in TaskStatus
  // on the next line, so a stored index means nothing without its type.
  EXPECT_EQ(wire_names<ScheduledSendState>(), (Names{"pending", "waiting", "missed", "expired", "failed"}));
  EXPECT_EQ(wire_names<TaskStatus>(), (Names{"pending", "running", "completed", "failed", "cancelled"}));
  EXPECT_EQ(wire_names<RunAsSource>(), (Names{"task", "project", "node_default", "daemon"}));
  EXPECT_EQ(wire_names<ModelSource>(), (Names{"provider", "openrouter", "config", "curated"}));
  EXPECT_EQ(wire_names<MemberState>(), (Names{"working", "idle", "exited", "unknown"}));
  // Only the current names stand in the table. The alias `chat`, which the test below reads as
  // `agent`, is missing from this list and takes up no index.
  EXPECT_EQ(wire_names<UsageSource>(), (Names{"agent", "task", "factory", "team", "terminal"}));
  // The steps run from short to long. A step put between fifteen_minutes and hour would take index
  // 3 and move hour to 4 and day to 5, so indexes stored before would read as another step.
  EXPECT_EQ(wire_names<UsageGranularity>(), (Names{"minute", "five_minutes", "fifteen_minutes", "hour", "day"}));
  EXPECT_EQ(wire_names<WatchScope>(), (Names{"read", "act", "message", "terminal"}));
  // Spelled `canceled` with one l, while TaskStatus has `cancelled` with two: matching them up
  // would change a wire name. The leading `none` also puts `pending` at 1 here, against 0 in
  // TaskStatus.
  EXPECT_EQ(wire_names<GitlabPipelineStatus>(),
            (Names{"none", "pending", "running", "success", "failed", "canceled", "skipped"}));
  // These names hold a dot, which no C++ identifier can, so the wire text cannot be the
  // enumerator's own spelling.
  EXPECT_EQ(wire_names<PluginEvent>(), (Names{"session.started", "session.exited", "agent.idle", "agent.working",
                                             "chat.turn_completed", "task.run_finished"}));
  EXPECT_EQ(wire_names<PluginFieldKind>(), (Names{"text", "password", "textarea", "number", "select", "checkbox"}));
  EXPECT_EQ(wire_names<PluginCommandScope>(), (Names{"global", "session", "project", "node"}));
  EXPECT_EQ(wire_names<PluginTone>(), (Names{"neutral", "info", "success", "warning", "danger"}));
  EXPECT_EQ(wire_names<ReportLevel>(), (Names{"info", "success", "warning", "error"}));
  EXPECT_EQ(wire_names<ReportDeliveryState>(),
            (Names{"pending", "sent", "queued", "delivered", "skipped", "expired", "dropped"}));
  EXPECT_EQ(wire_names<CompanyEmployeeState>(), (Names{"sleeping", "queued", "working", "over_budget", "paused"}));
  EXPECT_EQ(wire_names<CompanyTurnReason>(), (Names{"scheduled", "messages", "wake_now", "correction"}));
  EXPECT_EQ(wire_names<FactoryColumn>(), (Names{"backlog", "ready", "in_progress", "review", "done", "blocked"}));
  EXPECT_EQ(wire_names<FactoryFileKind>(), (Names{"settings", "rules", "risk", "roster", "org_rules", "role",
                                                 "instructions", "agent", "other"}));
  EXPECT_EQ(wire_names<FactoryFileSave>(), (Names{"wendro", "commit", "pull_request", "branch", "read_only"}));
  EXPECT_EQ(wire_names<FactoryStageStatus>(), (Names{"pending", "running", "passed", "failed", "skipped"}));
  EXPECT_EQ(wire_names<FactoryRunawayKind>(), (Names{"growth", "loop", "large_output", "requests"}));
  EXPECT_EQ(wire_names<ChangeAction>(), (Names{"updated", "deleted", "restored", "pre_update"}));
  EXPECT_EQ(wire_names<ChangeKind>(),
            (Names{"config", "node", "project", "task", "chat_workspace", "team", "ssh_connection"}));
  EXPECT_EQ(wire_names<AgentProvider>(), (Names{"claude", "codex", "opencode", "openrouter"}));
  EXPECT_EQ(wire_names<TerminalProgressState>(), (Names{"normal", "error", "indeterminate", "paused"}));
  // `default` is a C++ keyword, so the enumerator behind it cannot be spelled exactly like its
  // wire name.
  EXPECT_EQ(wire_names<FeatureSource>(), (Names{"default", "remote", "early_access", "cluster", "node"}));
  EXPECT_EQ(wire_names<PairingState>(), (Names{"none", "active", "weak", "expired", "locked"}));
  EXPECT_EQ(wire_names<PtyResizeStatus>(), (Names{"applied", "unchanged", "not_owner", "not_found", "failed"}));
  EXPECT_EQ(wire_names<AppPerfAction>(), (Names{"start", "stop", "status", "report"}));
  EXPECT_EQ(wire_names<AiSetupCheckState>(), (Names{"ok", "missing", "not_applicable", "disabled", "error"}));
  // `off` stands last: index 0 is `cloud`, so a zero must not be taken for no target.
  EXPECT_EQ(wire_names<BackupTarget>(), (Names{"cloud", "git", "s3", "off"}));
  EXPECT_EQ(wire_names<SlotKind>(), (Names{"shell", "command", "agent", "ssh"}));
}

// "chat" is the older name of "agent": read as it, never written.
TEST(PlainEnumerations, TheOlderNameOfAUsageSourceReadsAsItsValue) {
  EXPECT_EQ(rec::enum_from_name<UsageSource>("chat"), UsageSource::Agent);
  // Writing gives the current name, so a stored `chat` comes out as `agent` once it has been read
  // and written again.
  EXPECT_EQ(rec::enum_name(UsageSource::Agent), "agent");
}

}  // namespace
}  // namespace wendro
