#include "daemon/server/dispatch/request_helpers.hpp"

#include <fmt/format.h>

#include "util/text/ascii.hpp"

namespace wendro::daemon::server {

namespace {

std::string_view without_trailing_separators(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  return folder;
}

}  // namespace

Result<void> check_workspace_folder_unused(std::string_view folder, const std::vector<AgentWorkspaceRecord>& workspaces) {
  const std::string_view key = without_trailing_separators(folder);
  for (const auto& w : workspaces)
    if (!w.removed && without_trailing_separators(w.dir) == key)
      return std::unexpected(Error(fmt::format("{} is already the folder of workspace {}.", folder, w.name)));
  return {};
}

std::string last_line_trimmed(std::string text) {
  std::string_view rest(text);
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  const auto start = rest.rfind('\n');
  std::string_view last = start == std::string_view::npos ? rest : rest.substr(start + 1);
  return std::string(text::trim_space(last));
}

}  // namespace wendro::daemon::server
