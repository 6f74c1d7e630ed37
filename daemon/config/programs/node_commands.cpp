/*
 * Builds the list of commands a node offers and prunes it, using the platform's shell detection
 * and search path lookup. The commands found here are created through one helper, so they start
 * enabled and without arguments. Argument assembly for agent programs is also here, separate from
 * the command list.
 */
#include "daemon/config/programs/node_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "daemon/core/logging.hpp"
#include "util/platform/host.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config");
  return l;
}

NodeCommand command_for(std::string name, const fs::path& program) {
  return NodeCommand{std::move(name), program.string(), {}, true};
}

}  // namespace

std::vector<NodeCommand> detect_shells() {
  std::vector<NodeCommand> out;
  for (const auto& shell : platform::detect_shells()) out.push_back(command_for(shell.name, shell.program));
  if (auto claude = platform::find_on_path("claude")) out.push_back(command_for("Claude agent", *claude));
  return out;
}

bool has_claude_command(const std::vector<NodeCommand>& commands) {
  return std::any_of(commands.begin(), commands.end(), [](const NodeCommand& c) {
    // Compares the name without folder or last extension: /opt/bin/Claude.exe gives "claude" and
    // matches, while claude-code does not.
    return text::ascii_lower(fs::path(c.program).stem().string()) == "claude";
  });
}

std::optional<NodeCommand> claude_agent_command(std::string_view claude_bin) {
  std::error_code ec;
  // The error code overload keeps a path that cannot be examined from throwing; the search path is
  // tried instead.
  if (!claude_bin.empty() && fs::is_regular_file(fs::path(claude_bin), ec))
    return command_for("Claude agent", fs::path(claude_bin));
  if (auto found = platform::find_on_path("claude")) return command_for("Claude agent", *found);
  return std::nullopt;
}

std::vector<NodeCommand> drop_missing_commands(std::vector<NodeCommand> commands) {
  std::erase_if(commands, [](const NodeCommand& c) {
    fs::path program(c.program);
    // A bare name such as "bash" is found through the search path when it runs, so testing it
    // against the current folder would wrongly drop it.
    if (!program.is_absolute()) return false;
    std::error_code ec;
    if (fs::status(program, ec).type() != fs::file_type::not_found && !ec) return false;  // a link counts by its target
    log().warn("removing stale command - binary no longer exists", {daemon::kv("name", c.name), daemon::kv("program", c.program)});
    return true;
  });
  return commands;
}

std::vector<std::string> agent_command_args(std::span<const std::string> base, std::optional<std::string_view> model,
                                            std::span<const std::string> extra) {
  std::vector<std::string> out(base.begin(), base.end());
  if (model) {
    out.emplace_back("--model");
    out.emplace_back(*model);
  }
  // The extra arguments come last, after the model: base {"run"}, model "m" and extra {"-v"} give
  // run --model m -v.
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

}  // namespace wendro::config
