#include "daemon/agent_config_files/config_text.hpp"

#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "util/managed_scope/managed_scope.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::agent_config_files {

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

std::expected<void, std::string> write_config_text(const AgentSetupTarget& target, const std::filesystem::path& scope,
                                                   const std::filesystem::path& path, std::string_view text) {
  return scope::write_in_managed_scope(scope, path, text, {.owner = target.owner});
}

}  // namespace wendro::daemon::agent_config_files
