/*
 * Binds the assistant's proposals and their outcomes to the field rules and text names of their
 * record form. Each alternative that a proposal can hold has its own field list, and the tagged
 * declaration then joins them under the key "type", whose text selects the alternative. A new kind
 * therefore needs an entry in the variant, a field list and a tag, all kept in step. The outcome
 * is a separate record, with a required status and an optional detail.
 */
#include "protocol/assistant/assistant_action.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// In the update kinds only the identifiers are required, so a proposal can name just what it
// changes: UpdateTask needs `task_id` alone, and its absent fields mean "leave as it is". The tag
// lists of UpdateReports are plain vectors marked .def(), where empty means no change. StartAgent
// also answers to the alias "start_chat". The quoted texts are independent of the C++ names, so
// renaming an enumerator need not alter them.
REC_ENUM(FeedbackKind, V(Bug, "bug"), V(Idea, "idea"), V(Question, "question"))

REC_VARIANT(AssistantAction, OpenView, F(route).req())
REC_VARIANT(AssistantAction, CreateTask, F(name).req(), F(executor).req(), F(working_dir).req(), F(schedule).req(),
            F(project_id).opt_or_none(), F(notify_on_failure).def(), F(run_as_user).opt_or_none().omit_absent())
REC_VARIANT(AssistantAction, UpdateReports, F(report_ids).req(), F(read).opt_or_none(), F(pinned).opt_or_none(),
            F(archived).opt_or_none(), F(add_tags).def(), F(remove_tags).def())
REC_VARIANT(AssistantAction, SetNodeDefaults, F(node_id).req(), F(default_session_user).opt_or_none(),
            F(default_pty_shell).opt_or_none())
REC_VARIANT(AssistantAction, UpdateTask, F(task_id).req(), F(name).opt_or_none(), F(executor).opt_or_none(),
            F(working_dir).opt_or_none(), F(schedule).opt_or_none(), F(timeout_seconds).opt_or_none(),
            F(max_retries).opt_or_none(), F(retry_delay_seconds).opt_or_none(), F(notify_on_success).opt_or_none(),
            F(notify_on_failure).opt_or_none(), F(pause).opt_or_none(), F(run_as_user).opt_or_none().omit_absent())
REC_VARIANT(AssistantAction, UpdateFactoryProject, F(project_id).req(), F(factory_toml).opt_or_none().omit_absent(),
            F(paused).opt_or_none().omit_absent(), F(autonomy).opt_or_none().omit_absent(),
            F(wip_limit).opt_or_none().omit_absent(), F(weight).opt_or_none().omit_absent(),
            F(run_as_user).opt_or_none().omit_absent())
REC_VARIANT(AssistantAction, CreateFactoryUser, F(node_id).req(), F(name).req())
REC_VARIANT(AssistantAction, RunTask, F(task_id).req())
REC_VARIANT(AssistantAction, DeleteTask, F(task_id).req())
REC_VARIANT(AssistantAction, StartSession, F(project_id).opt_or_none(), F(node_id).opt_or_none(),
            F(working_dir).opt_or_none(), F(name).opt_or_none())
REC_VARIANT(AssistantAction, StartAgent, F(project_id).opt_or_none(), F(node_id).opt_or_none(),
            F(working_dir).opt_or_none(), F(provider).opt_or_none(), F(title).opt_or_none(), F(prompt).opt_or_none())
REC_VARIANT(AssistantAction, SubmitFeedback, F(kind).req(), F(title).req(), F(body).req(),
            F(include_diagnostics).def())
REC_TAGGED(AssistantAction, "type", T(OpenView, "open_view"), T(CreateTask, "create_task"),
           T(UpdateReports, "update_reports"), T(SetNodeDefaults, "set_node_defaults"), T(UpdateTask, "update_task"),
           T(UpdateFactoryProject, "update_factory_project"), T(CreateFactoryUser, "create_factory_user"),
           T(RunTask, "run_task"), T(DeleteTask, "delete_task"), T(StartSession, "start_session"),
           T(StartAgent, "start_agent").alias("start_chat"), T(SubmitFeedback, "submit_feedback"))

REC_ENUM(AssistantActionStatus, V(Applied, "applied"), V(Declined, "declined"), V(Failed, "failed"))
REC_RECORD(AssistantActionOutcome, F(status).req(), F(detail).opt_or_none())

}  // namespace wendro
