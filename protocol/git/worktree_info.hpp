#pragma once
// One git worktree of a project.

#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct WorktreeInfo {
  std::string path;
  Uuid project_id;
  std::string branch;
  std::string base_sha;  // the commit recorded as the base when the worktree was made
  std::string head_sha;
  bool dirty = false;
  std::optional<Uuid> team_id;  // the agent team it was made for
  Timestamp created_at;
};
REC_DECLARE(WorktreeInfo)

}  // namespace wendro
