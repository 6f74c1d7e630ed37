#pragma once
// What a client asks the daemon to do with one GitHub issue, pull request or workflow run.

#include <optional>
#include <string>
#include <variant>

#include "protocol/github/account.hpp"
#include "protocol/rec/declared.hpp"

namespace wendro {

struct GithubIssueAction {
  struct Comment { std::string body; };
  struct Close {};
  struct Reopen {};
  struct AssignMe {};
  std::variant<Comment, Close, Reopen, AssignMe> v;
};
REC_DECLARE(GithubIssueAction::Comment)
REC_DECLARE(GithubIssueAction)

struct GithubPullAction {
  struct Approve { std::optional<std::string> body; };
  struct RequestChanges { std::string body; };
  struct Comment { std::string body; };
  struct Merge { std::optional<GithubMergeMethod> method; };  // none leaves the method unset
  struct Close {};
  struct Reopen {};
  struct MarkReady {};
  struct RerunFailedChecks {};
  std::variant<Approve, RequestChanges, Comment, Merge, Close, Reopen, MarkReady, RerunFailedChecks> v;
};
REC_DECLARE(GithubPullAction::Approve)
REC_DECLARE(GithubPullAction::RequestChanges)
REC_DECLARE(GithubPullAction::Comment)
REC_DECLARE(GithubPullAction::Merge)
REC_DECLARE(GithubPullAction)

struct GithubRunAction {
  struct RerunFailed {};
  struct Rerun {};
  struct Cancel {};
  std::variant<RerunFailed, Rerun, Cancel> v;
};
REC_DECLARE(GithubRunAction)

}  // namespace wendro
