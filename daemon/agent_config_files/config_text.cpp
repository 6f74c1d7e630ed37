#include "daemon/agent_config_files/config_text.hpp"

#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "util/managed_scope/managed_scope.hpp"
#include "util/managed_scope/replace_if_unchanged.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::agent_config_files {

namespace {

std::function<void(const std::filesystem::path&)>& between_read_and_write_hook() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}

}  // namespace

bool tool_installed(const AgentSetupTarget& target, const CodingToolRow& row) {
  if (target.fixed_dir) return true;
  auto dir = agent_config_dir(target, row);
  std::error_code ec;
  return dir && std::filesystem::is_directory(*dir, ec);
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const std::filesystem::path& scope,
                                                                          const std::filesystem::path& path,
                                                                          const std::optional<scope::FileOwner>& owner) {
  auto opened = scope::open_managed_scope_root(scope, path);
  if (!opened) return std::unexpected(opened.error());
  auto read = scope::read_file_in_dir(opened->dir, opened->relative, SIZE_MAX);
  if (!read) return std::unexpected(fmt::format("cannot read {}: {}", path.string(), read.error().text));
  if (!*read) return std::nullopt;
  if (owner && (*read)->meta.st_uid != owner->uid)
    return std::unexpected(fmt::format("cannot read {}: the file belongs to another account", path.string()));
  if (text::first_invalid_utf8((*read)->bytes) != std::string_view::npos)
    return std::unexpected(fmt::format("cannot read {}: stream did not contain valid UTF-8", path.string()));
  return std::move((*read)->bytes);
}

std::expected<bool, std::string> merge_into_config_file(const MergedFile& file, const MergeStep& merge) {
  for (int attempt = 0; attempt < kMergeTries; ++attempt) {
    auto current = read_optional_text(file.scope, file.path, file.owner);
    if (!current) return std::unexpected(std::move(current.error()));
    testing::between_read_and_write(file.path);
    auto wanted = merge(*current);
    if (!wanted) return std::unexpected(std::move(wanted.error()));
    if (!*wanted) return false;
    std::optional<std::string_view> expected;
    if (*current) expected = **current;
    auto written = scope::replace_if_unchanged_in_managed_scope(file.scope, file.path, expected, **wanted,
                                                                {.mode = file.mode, .owner = file.owner});
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written == scope::ReplaceOutcome::Replaced) return true;
  }
  return std::unexpected(fmt::format("{} kept changing while Wendro merged its settings into it; it was left as it is",
                                     file.path.string()));
}

namespace testing {
void set_between_read_and_write_hook(std::function<void(const std::filesystem::path&)> hook) {
  between_read_and_write_hook() = std::move(hook);
}
void between_read_and_write(const std::filesystem::path& path) {
  if (const auto& hook = between_read_and_write_hook()) hook(path);
}
}  // namespace testing

}  // namespace wendro::daemon::agent_config_files
