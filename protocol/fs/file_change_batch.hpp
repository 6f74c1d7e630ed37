#pragma once
// One batch of changed paths that a project's file watcher saw.

#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct FileChangeBatch {
  std::vector<std::string> paths;  // distinct, relative to the watched folder, "/" between parts
  bool truncated = false;          // more paths changed than the batch lists
};
REC_DECLARE(FileChangeBatch)

}  // namespace wendro
