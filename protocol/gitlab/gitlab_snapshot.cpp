/*
 * Gives the GitLab project, merge request and snapshot types their record names and field rules.
 * Both lists of a snapshot are `def` rather than required, and so is the pipeline status, which
 * starts as None.
 */
#include "protocol/gitlab/gitlab_snapshot.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// All seven statuses are listed; one added to the enum needs its text here too.
REC_ENUM(GitlabPipelineStatus, V(None, "none"), V(Pending, "pending"), V(Running, "running"), V(Success, "success"),
         V(Failed, "failed"), V(Canceled, "canceled"), V(Skipped, "skipped"))

REC_RECORD(GitlabProject, F(path_with_namespace).req(), F(default_branch).opt_or_none(), F(web_url).req(),
           F(archived).def())
REC_RECORD(GitlabMergeRequest, F(project).req(), F(iid).req(), F(title).req(), F(author).req(),
           F(source_branch).req(), F(target_branch).req(), F(draft).def(), F(sha).opt_or_none(), F(web_url).req(),
           F(pipeline_status).def(), F(created_at).req(), F(updated_at).req())
REC_RECORD(GitlabSnapshot, F(account_id).req(), F(auth).req(), F(projects).def(), F(open_merge_requests).def(),
           F(fetched_at).opt_or_none(), F(last_error).opt_or_none())

}  // namespace wendro
