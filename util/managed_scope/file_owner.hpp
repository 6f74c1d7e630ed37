#pragma once
// The account that files and folders written for another account are given to (a daemon
// running as root writing into a user's home), so that the account keeps them as its own.

#include <sys/types.h>

namespace wendro::scope {

struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const FileOwner&) const = default;
};

}  // namespace wendro::scope
