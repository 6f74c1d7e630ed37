#pragma once
// The address an account of the public GitLab service uses.

#include <string>

#include "protocol/gitlab/gitlab_account.hpp"

namespace wendro {

// The base address of the public GitLab service, for an account that names none.
inline std::string default_gitlab_base_url() { return std::string(kGitlabPublicBaseUrl); }

}  // namespace wendro
