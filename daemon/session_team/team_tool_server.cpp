#include "daemon/session_team/team_tool_server.hpp"

#include <unistd.h>

#include <chrono>

#include "util/platform/process.hpp"
#include "util/platform/program_lookup.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::session_team {

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(30);

Result<platform::RunOutput> run_cli(const std::filesystem::path& cli, std::vector<std::string> args) {
  return platform::run({.program = cli, .args = std::move(args), .env = platform::Environment::inherited()}, "",
                       kProbeLimit);
}

}  // namespace

std::filesystem::path locate_cli_executable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  for (const char* name : {"wendro", "zaph"}) {
    if (ec) break;
    auto beside = self.parent_path() / name;
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
  if (::geteuid() != 0) {
    for (const char* name : {"wendro", "zaph"})
      if (auto found = platform::find_on_path(name)) return *found;
  }
  return "wendro";
}

Result<std::vector<std::string>> team_mcp_config(HeadlessAgentKind kind, const std::filesystem::path& cli,
                                                 std::string_view daemon_version) {
  const std::string path = text::lossy_utf8(cli.string());
  auto version = run_cli(cli, {"--version"});
  if (!version) return std::unexpected(std::move(version.error().context(fmt::format("could not execute {}", path))));
  const auto word = last_word(text::lossy_utf8(version->out));
  if (!version->status.success() || version->timed_out || word != std::optional<std::string>(std::string(daemon_version)))
    return failf("Wendro CLI {} does not match wendrod {}", word.value_or("unknown"), daemon_version);
  auto help = run_cli(cli, {"team", "mcp", "--help"});
  if (!help) return std::unexpected(std::move(help.error().context(fmt::format("could not probe {} team mcp", path))));
  if (!help->status.success() || help->timed_out) return failf("{} does not support `team mcp`", path);
  return team_tool_server_args(kind, path);
}

}  // namespace wendro::daemon::session_team
