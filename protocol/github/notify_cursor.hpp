#pragma once
// The GitHub poller's memory, per account, of the pull request events it has announced, kept
// in a file named after the account. The Azure DevOps poller keeps its own record of the
// same name (azure_devops::NotifyCursor).

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro::github {

struct NotifyCursor {
  std::set<std::string> review_requested;
  std::set<std::string> failed;
  std::set<std::string> approved;
  // The user's own open pull requests as last seen: repository, then number, then what the
  // poller recorded for it.
  std::map<std::string, std::map<std::uint64_t, std::string>> mine;
};
REC_DECLARE(NotifyCursor)

}  // namespace wendro::github
