#pragma once
// The Azure DevOps poller's memory, per account, of what it has announced, kept in a file
// named after the account. The GitHub poller keeps a smaller record of the same name
// (github::NotifyCursor).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro::azure_devops {

struct NotifyCursor {
  std::vector<std::string> user_ids;  // order and repeats kept
  std::set<std::string> projects;
  std::set<std::string> work_item_orgs;
  std::set<std::string> review_requested;
  std::set<std::string> failed;
  std::set<std::string> approved;
  // The user's own open pull requests as last seen: repository, then id, then title.
  std::map<std::string, std::map<std::uint64_t, std::string>> mine;
  std::set<std::string> work_items;
};
REC_DECLARE(NotifyCursor)

}  // namespace wendro::azure_devops
