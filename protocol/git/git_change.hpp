#pragma once
// One changed file as git reports it, and the git action that a result or error reply names.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

// One changed path of a working-tree status or of a commit.
struct GitChange {
  std::string path;
  std::string status;  // git's one-letter change code, upper case ("U" for a conflict)
  std::optional<std::string> old_path;  // the former path of a rename or copy
};
REC_DECLARE(GitChange)

enum class GitAction : std::uint8_t {
  Commit,
  Push,
  Pull,
  Stage,
  Unstage,
  Checkout,
  Branch,
  Tag,
  CherryPick,
  Revert,
  Reset,
  Merge,
  Rebase,
  Fetch,
  Reword,
  Abort,
};
REC_DECLARE(GitAction)

}  // namespace wendro
