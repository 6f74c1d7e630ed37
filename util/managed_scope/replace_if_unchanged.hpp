#pragma once
// A write into a managed scope that replaces the file only when it still holds what the caller
// read: a merge of a file someone else owns (a coding tool's settings, edited by its user at any
// moment) never writes its result over an edit made after the read.

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/managed_scope/managed_scope.hpp"

namespace wendro::scope {

enum class ReplaceOutcome {
  Replaced,
  Changed,  // the file no longer held `expected`: nothing was written
};

// As write_in_managed_scope, except that the file is compared with `expected` (none: it must
// not exist) once the new content is on disk and right before the rename over it.
ScopeResult<ReplaceOutcome> replace_if_unchanged_in_managed_scope(const std::filesystem::path& root,
                                                                 const std::filesystem::path& destination,
                                                                 const std::optional<std::string_view>& expected,
                                                                 std::string_view bytes, const WriteOptions& options = {});

// Removes the file only when it still holds `expected` (Replaced); Changed when it does not, or
// no longer exists, and then it stays as it is. A destination that is a link is removed itself,
// as remove_in_managed_scope does.
ScopeResult<ReplaceOutcome> remove_if_unchanged_in_managed_scope(const std::filesystem::path& root,
                                                                const std::filesystem::path& destination,
                                                                std::string_view expected);

}  // namespace wendro::scope
