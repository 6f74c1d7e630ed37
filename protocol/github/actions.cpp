/*
 * Maps issue, pull request and run actions to texts under the key "kind". Alternatives without
 * fields, such as Close, need only their tag.
 */
#include "protocol/github/actions.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// A comment requires its body, as does a request for changes; an approval may come without one,
// and a merge without a method.
REC_VARIANT(GithubIssueAction, Comment, F(body).req())
REC_TAGGED(GithubIssueAction, "kind", T(Comment, "comment"), T(Close, "close"), T(Reopen, "reopen"),
           T(AssignMe, "assign_me"))

REC_VARIANT(GithubPullAction, Approve, F(body).opt_or_none())
REC_VARIANT(GithubPullAction, RequestChanges, F(body).req())
REC_VARIANT(GithubPullAction, Comment, F(body).req())
REC_VARIANT(GithubPullAction, Merge, F(method).opt_or_none())
REC_TAGGED(GithubPullAction, "kind", T(Approve, "approve"), T(RequestChanges, "request_changes"),
           T(Comment, "comment"), T(Merge, "merge"), T(Close, "close"), T(Reopen, "reopen"),
           T(MarkReady, "mark_ready"), T(RerunFailedChecks, "rerun_failed_checks"))

REC_TAGGED(GithubRunAction, "kind", T(RerunFailed, "rerun_failed"), T(Rerun, "rerun"), T(Cancel, "cancel"))

}  // namespace wendro
