/*
 * Checks the `wendro` client before an agent is told to use it as its tool server. Two short runs
 * of the client must succeed, the version first and then the subcommand's help; only then are the
 * agent's arguments built from the same path that was probed.
 */
#include "daemon/session_team/members/tool_server.hpp"

#include <chrono>

#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::session_team {

namespace {

// Applies to each run, so the two probes together can block for about a minute.
constexpr auto kProbeLimit = std::chrono::seconds(30);

Result<platform::RunOutput> run_cli(const std::filesystem::path& cli, std::vector<std::string> args) {
  return platform::run({.program = cli, .args = std::move(args), .env = platform::Environment::inherited()}, "",
                       kProbeLimit);
}

}  // namespace

std::filesystem::path locate_cli_executable() { return platform::find_cli_exe().value_or("wendro"); }

Result<std::vector<std::string>> team_mcp_config(HeadlessAgentKind kind, const std::filesystem::path& cli,
                                                 std::string_view daemon_version) {
  const std::string path = text::lossy_utf8(cli.string());
  auto version = run_cli(cli, {"--version"});
  if (!version) return std::unexpected(std::move(version.error().context(fmt::format("could not execute {}", path))));
  // With daemon version "1.4.2", output ending in the word "1.4.2" matches. Output without a word
  // gives an empty optional, which equals no version and is reported as "unknown".
  const auto word = last_word(text::lossy_utf8(version->out));
  if (!version->status.success() || version->timed_out || word != std::optional<std::string>(std::string(daemon_version)))
    return failf("Wendro CLI {} does not match wendrod {}", word.value_or("unknown"), daemon_version);
  auto help = run_cli(cli, {"team", "mcp", "--help"});
  if (!help) return std::unexpected(std::move(help.error().context(fmt::format("could not probe {} team mcp", path))));
  // Only the exit status and the time limit decide; the help text itself is not read.
  if (!help->status.success() || help->timed_out) return failf("{} does not support `team mcp`", path);
  return team_tool_server_args(kind, path);
}

}  // namespace wendro::daemon::session_team
