#include "daemon/session_process/process_roles.hpp"

#include <algorithm>
#include <array>

#include "util/text/ascii.hpp"
#include "util/text/short_forms.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::session_process {
namespace {

using Kind = ProcessRole::Kind;

template <std::size_t N>
bool in(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::array<std::string_view, 8> kWrappers{"su", "sudo", "doas", "login", "incus", "runuser", "zaph-runas",
                                                    "wendro-runas"};
constexpr std::array<std::string_view, 9> kAgents{"amp", "qwen", "codex", "aider", "crush", "claude", "gemini",
                                                  "opencode", "cursor-agent"};
constexpr std::array<std::string_view, 3> kRuntimes{"node", "deno", "bun"};
constexpr std::array<std::string_view, 13> kPosixShells{"sh", "nu", "zsh", "ash", "ksh", "csh", "bash",
                                                        "dash", "mksh", "fish", "tcsh", "xonsh", "elvish"};

using text::ascii_lower;

std::string join(const std::vector<std::string>& args, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (i > from) out += ' ';
    out += args[i];
  }
  return out;
}

// A runtime (node, deno, bun) counts as an agent when the script it runs is one.
bool runs_agent_script(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (!a.empty() && a.front() == '-') continue;
    std::string script = ascii_lower(a);
    std::replace(script.begin(), script.end(), '\\', '/');
    if (script.find("/claude-code/") != std::string::npos || script.find("/@openai/codex/") != std::string::npos)
      return true;
    return in(kAgents, program_base_name(a));
  }
  return false;
}

ProcessRole posix_shell_role(const std::vector<std::string>& args) {
  bool command_mode = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "-") continue;
    if (a == "--command") {
      command_mode = true;
      continue;
    }
    if (a.starts_with("--")) continue;
    if (a.starts_with("-")) {
      if (a.find('c', 1) != std::string_view::npos) command_mode = true;
      continue;
    }
    // The first plain argument: the command in command mode, else a script and its arguments.
    return {Kind::shell_command, command_mode ? std::string(a) : join(args, 1)};
  }
  return {Kind::interactive_shell, {}};
}

// The arguments after the first one that `is_flag` accepts, as a command; none: interactive.
template <class F>
ProcessRole flagged_command_role(const std::vector<std::string>& args, F is_flag) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (is_flag(ascii_lower(args[i]))) {
      if (i + 1 < args.size()) return {Kind::shell_command, join(args, i + 1)};
      break;
    }
  return {Kind::interactive_shell, {}};
}

}  // namespace

std::string program_base_name(std::string_view path) {
  if (auto cut = path.find_last_of("/\\"); cut != std::string_view::npos) path.remove_prefix(cut + 1);
  if (path.starts_with("-")) path.remove_prefix(1);
  std::string out = ascii_lower(path);
  if (out.size() >= 4 && out.ends_with(".exe")) out.resize(out.size() - 4);
  return out;
}

ProcessRole classify_process(const ProcessEntry& p) {
  const std::string n = program_base_name(p.name);
  if (in(kWrappers, n)) return {Kind::wrapper, {}};
  if (in(kAgents, n)) return {Kind::agent, {}};
  if (n == "conhost" || n == "openconsole" || n.starts_with("gitstatusd")) return {Kind::helper, {}};
  if (in(kRuntimes, n)) return {p.args.size() > 1 && runs_agent_script(p.args) ? Kind::agent : Kind::other, {}};
  if (in(kPosixShells, n)) return posix_shell_role(p.args);
  if (n == "cmd") return flagged_command_role(p.args, [](const std::string& a) { return a == "/c"; });
  if (n == "pwsh" || n == "powershell")
    return flagged_command_role(p.args, [](const std::string& a) {
      return a == "-c" || a == "-f" || a == "-file" || a == "-command" || a == "-encodedcommand" ||
             a == "-commandwithargs";
    });
  return {Kind::other, {}};
}

std::string shorten_command_text(std::string_view text) { return text::shorten_title(text); }

}  // namespace wendro::daemon::session_process
