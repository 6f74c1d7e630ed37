/*
 * Describes projects, their status columns, their items and the whole board as records. An item
 * requires only its id, kind and title, because a draft issue has no repository, number or
 * address.
 */
#include "protocol/github/project_board.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// `kind` tells a draft issue apart from a pull request, whose own draft state is the separate
// `draft` flag.
REC_ENUM(GithubProjectItemKind, V(Issue, "issue"), V(PullRequest, "pull_request"), V(DraftIssue, "draft_issue"))

REC_RECORD(GithubProject, F(id).req(), F(owner).req(), F(number).req(), F(title).req(), F(closed).def(), F(url).req())
REC_RECORD(GithubProjectStatusOption, F(id).req(), F(name).req(), F(color).opt_or_none())
REC_RECORD(GithubProjectItem, F(id).req(), F(kind).req(), F(title).req(), F(repo).opt_or_none(),
           F(number).opt_or_none(), F(state).opt_or_none(), F(draft).def(), F(assignees).def(), F(labels).def(),
           F(url).opt_or_none(), F(status).opt_or_none())
REC_RECORD(GithubProjectBoard, F(account_id).req(), F(project).req(), F(status_field_id).opt_or_none(),
           F(options).def(), F(items).req(), F(truncated).def())

}  // namespace wendro
