#pragma once
// The rules every read and save of a factory file in the Files tab goes through: which paths of
// a repository it may write, what kind a file is, how a saved text is normalised and checked,
// and that the file did not change since the client opened it.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/factory/files.hpp"
#include "util/error.hpp"

namespace wendro::factory {

inline constexpr std::size_t kMaxFactoryFileBytes = 262144;

// Non-empty components of ASCII letters, digits, "-", "." and "_", none "." or "..".
bool is_plain_relative_path(std::string_view path);
bool files_tab_can_write(std::string_view path);
FactoryFileKind factory_file_kind(std::string_view path);

// "\r\n" as "\n", trailing white space removed, one final line feed.
std::string normalize_file_text(std::string_view text);

// The size limit, then rules texts read as rules and risk texts as risk rules.
Result<void> check_file_content(std::string_view path, FactoryFileKind kind, std::string_view text);

Result<void> check_revision_unchanged(std::string_view path, const std::optional<std::string>& current,
                                      const std::optional<std::string>& opened);

}  // namespace wendro::factory
