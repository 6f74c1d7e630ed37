#pragma once
// The checks a GitLab account passes before it is saved: its name, poll interval, base
// address, group and the project paths it pins or hides.

#include "protocol/gitlab/gitlab_account.hpp"
#include "util/error.hpp"

namespace wendro::forge {

// Name trimmed; the base address normalised (only trimmed when it does not normalise, so
// that the check names the fault); the group trimmed of white space and "/", none when
// empty; repeated pinned and hidden entries dropped (the first kept).
GitlabAccountConfig normalize_gitlab_account(GitlabAccountConfig account);
Result<void> validate_gitlab_account(const GitlabAccountConfig& account);

}  // namespace wendro::forge
