/*
 * Declares the record form of the pull request, build and work item actions, and of the REST call
 * made for a plugin. Each action type is a tagged union selected by the text under "kind".
 */
#include "protocol/azure_devops/azure_devops_actions.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// Alternatives without fields, such as Abandon and every build action, have no field list and
// appear only in the tagged declaration. "comment" occurs under both pull requests and work items
// without clashing, as each union has its own tags. A new alternative with fields needs both
// declarations.
REC_VARIANT(AzureDevopsPullAction, Vote, F(vote).req())
REC_VARIANT(AzureDevopsPullAction, Comment, F(body).req())
REC_VARIANT(AzureDevopsPullAction, Reply, F(thread_id).req(), F(body).req())
REC_VARIANT(AzureDevopsPullAction, SetThreadStatus, F(thread_id).req(), F(status).req())
REC_VARIANT(AzureDevopsPullAction, Complete, F(strategy).opt_or_none(), F(delete_source_branch).opt_or_none(),
            F(transition_work_items).def())
REC_VARIANT(AzureDevopsPullAction, SetAutoComplete, F(enabled).req(), F(strategy).opt_or_none(),
            F(delete_source_branch).opt_or_none())
REC_TAGGED(AzureDevopsPullAction, "kind", T(Vote, "vote"), T(Comment, "comment"), T(Reply, "reply"),
           T(SetThreadStatus, "set_thread_status"), T(Complete, "complete"), T(SetAutoComplete, "set_auto_complete"),
           T(Abandon, "abandon"), T(Reactivate, "reactivate"), T(MarkReady, "mark_ready"),
           T(RequeueChecks, "requeue_checks"))

REC_TAGGED(AzureDevopsBuildAction, "kind", T(RetryFailed, "retry_failed"), T(Rerun, "rerun"), T(Cancel, "cancel"))

REC_VARIANT(AzureDevopsWorkItemAction, Comment, F(body).req())
REC_VARIANT(AzureDevopsWorkItemAction, SetState, F(state).req())
REC_TAGGED(AzureDevopsWorkItemAction, "kind", T(Comment, "comment"), T(SetState, "set_state"),
           T(AssignMe, "assign_me"))

REC_ENUM(AzureDevopsApiMethod, V(Get, "GET"), V(Post, "POST"), V(Patch, "PATCH"), V(Put, "PUT"), V(Delete, "DELETE"))

REC_RECORD_STRICT(AzureDevopsApiCall, F(org).req(), F(method).req(), F(path).req(), F(body).opt_or_none(),
                  F(json_patch).def())

}  // namespace wendro
