#include "protocol/client_message/sessions.hpp"

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::client_message {

// Projects
REC_CLIENT_PAYLOAD(CreateProject, F(name).req(), F(description).opt_or_none(), F(working_dir).req(),
                   F(node_id).opt_or_none(), F(run_as_users).def(), F(default_shell).opt_or_none(),
                   F(repo_link).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(UpdateProject, F(project_id).req(), F(name).opt_or_none(), F(description).opt_or_none(),
                   F(working_dir).opt_or_none(), F(node_id).opt_or_none(), F(run_as_users).opt_or_none(),
                   F(default_shell).opt_or_none(), F(repo_link).opt_or_none().tri_state(),
                   F(layouts).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(DeleteProject, F(project_id).req())
REC_CLIENT_PAYLOAD(ListProjectImportCandidates, F(node_id).req())
REC_CLIENT_PAYLOAD(ImportProjects, F(node_id).req(), F(paths).req())
REC_CLIENT_PAYLOAD(CloneProject, F(request_id).req(), F(node_id).req(), F(url).req(), F(path).req(),
                   F(name).opt_or_none().omit_absent(), F(run_as_user).opt_or_none().omit_absent(),
                   F(repo_link).opt_or_none().omit_absent())
REC_CLIENT_PAYLOAD(CloneFactoryProject, F(request_id).req(), F(project_id).req(),
                   F(run_as_user).opt_or_none().omit_absent())
// Scheduled tasks and notifications
REC_CLIENT_PAYLOAD(CreateTask, F(name).opt_or_none(), F(executor).req(), F(working_dir).req(), F(schedule).req(),
                   F(project_id).opt_or_none(), F(env).def(), F(timeout_seconds).opt_or_none(), F(max_retries).def(),
                   F(retry_delay_seconds).def(), F(notify_on_success).def(), F(notify_on_failure).def(),
                   F(run_as_user).opt_or_none().omit_absent(), F(failover_nodes).def(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(GetNotifications, F(since_ms).def())
REC_CLIENT_PAYLOAD(GetTask, F(task_id).req(), F(node_id).opt_or_none())
REC_CLIENT_PAYLOAD(ListTaskRuns, F(task_id).req(), F(node_id).opt_or_none())

}  // namespace wendro::client_message
