#pragma once
// The changes the in-app assistant proposes to the user, and what became of a proposal. The
// assistant never acts itself: the user's app shows each action as a card and carries it out
// with its own requests only when the user applies it. In the kinds that change something, a
// field that is none leaves that setting as it is.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/agent/providers/provider.hpp"
#include "protocol/factory/enums.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/task/task.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class FeedbackKind : std::uint8_t { Bug, Idea, Question };
REC_DECLARE(FeedbackKind)

struct AssistantAction {
  struct OpenView {
    std::string route;  // an app page, such as "/reports"
  };
  struct CreateTask {
    std::string name;
    TaskExecutor executor;
    std::string working_dir;
    TaskSchedule schedule;
    std::optional<Uuid> project_id;
    bool notify_on_failure = false;
    std::optional<std::string> run_as_user;
  };
  struct UpdateReports {
    std::vector<Uuid> report_ids;
    std::optional<bool> read;
    std::optional<bool> pinned;
    std::optional<bool> archived;
    std::vector<std::string> add_tags;
    std::vector<std::string> remove_tags;
  };
  struct SetNodeDefaults {
    Uuid node_id;
    std::optional<std::string> default_session_user;
    std::optional<std::string> default_pty_shell;
  };
  struct UpdateTask {
    Uuid task_id;
    std::optional<std::string> name;
    std::optional<TaskExecutor> executor;
    std::optional<std::string> working_dir;
    std::optional<TaskSchedule> schedule;
    std::optional<std::uint64_t> timeout_seconds;
    std::optional<std::uint32_t> max_retries;
    std::optional<std::uint64_t> retry_delay_seconds;
    std::optional<bool> notify_on_success;
    std::optional<bool> notify_on_failure;
    std::optional<TaskPauseChange> pause;
    std::optional<std::string> run_as_user;  // an empty text clears it
  };
  struct UpdateFactoryProject {
    Uuid project_id;
    std::optional<std::string> factory_toml;  // the whole overlay of the owner's rules; empty clears it
    std::optional<bool> paused;
    std::optional<FactoryAutonomy> autonomy;
    std::optional<std::uint32_t> wip_limit;
    std::optional<std::uint32_t> weight;
    std::optional<std::string> run_as_user;
  };
  struct CreateFactoryUser {
    Uuid node_id;
    std::string name;  // the account becomes "wendro-factory-<name>"
  };
  struct RunTask {
    Uuid task_id;
  };
  struct DeleteTask {
    Uuid task_id;
  };
  struct StartSession {
    std::optional<Uuid> project_id;
    std::optional<Uuid> node_id;  // none: the node the app is connected to
    std::optional<std::string> working_dir;
    std::optional<std::string> name;
  };
  struct StartAgent {
    std::optional<Uuid> project_id;
    std::optional<Uuid> node_id;
    std::optional<std::string> working_dir;
    std::optional<AgentProvider> provider;
    std::optional<std::string> title;
    std::optional<std::string> prompt;  // the agent's first message
  };
  struct SubmitFeedback {
    FeedbackKind kind{};
    std::string title;
    std::string body;
    bool include_diagnostics = false;
  };
  std::variant<OpenView, CreateTask, UpdateReports, SetNodeDefaults, UpdateTask, UpdateFactoryProject,
               CreateFactoryUser, RunTask, DeleteTask, StartSession, StartAgent, SubmitFeedback>
      v;
};
REC_DECLARE(AssistantAction::OpenView)
REC_DECLARE(AssistantAction::CreateTask)
REC_DECLARE(AssistantAction::UpdateReports)
REC_DECLARE(AssistantAction::SetNodeDefaults)
REC_DECLARE(AssistantAction::UpdateTask)
REC_DECLARE(AssistantAction::UpdateFactoryProject)
REC_DECLARE(AssistantAction::CreateFactoryUser)
REC_DECLARE(AssistantAction::RunTask)
REC_DECLARE(AssistantAction::DeleteTask)
REC_DECLARE(AssistantAction::StartSession)
REC_DECLARE(AssistantAction::StartAgent)
REC_DECLARE(AssistantAction::SubmitFeedback)
REC_DECLARE(AssistantAction)

enum class AssistantActionStatus : std::uint8_t { Applied, Declined, Failed };
REC_DECLARE(AssistantActionStatus)

struct AssistantActionOutcome {
  AssistantActionStatus status{};
  std::optional<std::string> detail;
};
REC_DECLARE(AssistantActionOutcome)

}  // namespace wendro
