#include "daemon/session/terminal/command_resolution.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "daemon/core/layout.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/identity/credential_env.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session/side_tables.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::session {
namespace fs = std::filesystem;

namespace {

const Log& crud_log() {
  static const Log log("wendro_daemon::session::crud");
  return log;
}

std::string file_name(std::string_view program) {
  auto slash = program.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string display_command(const std::string& program, const std::vector<std::string>& args) {
  return args.empty() ? program : program + " " + joined(args);
}

// The command text when the request names none: the first enabled registry entry that runs a
// shell (by its name), else the platform's shell.
std::string resolve_default_shell(const SessionManager& sessions, const std::optional<std::string>& run_as_user) {
  std::string shell;
  for (const auto& c : sessions.commands())
    if (c.enabled && is_shell_program(c.program)) {
      shell = c.name;
      break;
    }
  if (shell.empty()) shell = platform_default_shell();
  crud_log().info("no default shell set - auto-detected one", {kv("shell", shell), kv("run_as_user", run_as_user.value_or(""))});
  return shell;
}

}  // namespace

bool is_shell_program(std::string_view program) {
  static const std::set<std::string, std::less<>> kShells = {"sh",   "bash", "zsh",  "fish",       "dash", "ksh",
                                                             "mksh", "tcsh", "csh",  "nu",         "pwsh", "powershell",
                                                             "cmd",  "ash",  "elvish", "xonsh"};
  auto name = text::ascii_lower(file_name(program));
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return kShells.contains(name);
}

std::string platform_default_shell() {
  if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
  return "/bin/sh";
}

std::vector<std::string> split_command_words(std::string_view line) {
  enum class Quote { none, single, dbl };
  std::vector<std::string> words;
  std::string word;
  bool under_way = false;
  Quote quote = Quote::none;
  // One character at a time: its bytes (an invalid byte stands alone) and its code point.
  std::size_t pos = 0;
  const auto next = [&](std::string_view& bytes) {
    const std::size_t start = pos;
    auto cp = text::next_code_point(line, pos);
    bytes = line.substr(start, pos - start);
    return cp.value_or(0xFFFD);
  };
  while (pos < line.size()) {
    std::string_view bytes;
    const char32_t c = next(bytes);
    if (quote == Quote::single) {
      if (c == U'\'') quote = Quote::none;
      else word.append(bytes);
      continue;
    }
    if (quote == Quote::dbl) {
      if (c == U'"') {
        quote = Quote::none;
      } else if (c == U'\\' && pos < line.size() && (line[pos] == '"' || line[pos] == '\\')) {
        word += line[pos++];
      } else {
        word.append(bytes);  // a backslash before anything else stays
      }
      continue;
    }
    if (text::is_unicode_space(c)) {
      if (under_way) words.push_back(std::exchange(word, {}));
      under_way = false;
    } else if (c == U'\'' || c == U'"') {
      quote = c == U'\'' ? Quote::single : Quote::dbl;
      under_way = true;
    } else if (c == U'\\') {
      if (pos == line.size()) {
        word += '\\';  // a last backslash ends the word under way but starts none
      } else {
        std::string_view escaped;
        next(escaped);
        word.append(escaped);
        under_way = true;
      }
    } else {
      word.append(bytes);
      under_way = true;
    }
  }
  if (under_way) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> session_command_words(std::string_view text) {
  auto trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return {};
  std::error_code ec;
  if (fs::is_regular_file(fs::path(std::string(trimmed)), ec)) return {std::string(trimmed)};
  return split_command_words(trimmed);
}

bool is_claude_program(std::string_view program, std::string_view claude_bin) {
  if (program == claude_bin) return true;
  auto name = file_name(program);
  return text::ascii_lower(name.substr(0, name.find('.'))) == "claude";
}

std::optional<AgentLoginKind> login_command_provider(std::string_view program, const std::vector<std::string>& args) {
  const auto stem = fs::path(std::string(program)).stem().string();
  auto starts = [&](std::initializer_list<std::string_view> words) {
    if (args.size() < words.size()) return false;
    return std::equal(words.begin(), words.end(), args.begin());
  };
  if (stem == "claude" && starts({"auth", "login"})) return AgentLoginKind::Claude;
  if (stem == "codex" && starts({"login"})) return AgentLoginKind::Codex;
  if (stem == "opencode" && starts({"auth", "login"})) return AgentLoginKind::OpenCode;
  return std::nullopt;
}

Result<ResolvedCommand> resolve_terminal_command(const SessionManager& sessions, const TerminalCommandRequest& request) {
  const auto& settings = sessions.settings();
  const auto& log = crud_log();
  std::string wanted;
  if (request.command)
    wanted = *request.command;
  else if (auto shell = sessions.default_pty_shell())
    wanted = *shell;
  else
    wanted = resolve_default_shell(sessions, request.run_as_user);

  // The registry first: a command's name or program, enabled entries only.
  ResolvedCommand out;
  const auto registry = sessions.commands();
  std::vector<std::string> names;
  for (const auto& c : registry) names.push_back(c.name);
  log.debug("looking up command in registry",
            {kv("cmd_name", wanted), kv("registry_count", registry.size()), kv("registry_names", joined(names))});
  auto entry = std::find_if(registry.begin(), registry.end(),
                            [&](const config::NodeCommand& c) { return c.enabled && (c.name == wanted || c.program == wanted); });
  if (entry != registry.end()) {
    out.program = entry->program;
    out.args = request.arguments ? *request.arguments : entry->args;
    log.info("resolved command from registry",
             {kv("name", entry->name), kv("program", entry->program), kv("args", joined(entry->args))});
  } else {
    auto words = session_command_words(wanted);
    if (words.empty()) return fail("command is empty");
    out.program = words.front();
    out.args.assign(words.begin() + 1, words.end());
    if (request.arguments) out.args.insert(out.args.end(), request.arguments->begin(), request.arguments->end());
    // A Claude program named some other way runs the configured one (which may bring words).
    if (is_claude_program(out.program, settings.claude_bin) && out.program != settings.claude_bin) {
      auto claude = session_command_words(settings.claude_bin);
      if (!claude.empty()) {
        out.program = claude.front();
        out.args.insert(out.args.begin(), claude.begin() + 1, claude.end());
      }
    }
    log.info("command not in registry - parsed as a command line",
             {kv("cmd_name", wanted), kv("program", out.program), kv("args", joined(out.args))});
  }

  const bool claude = is_claude_program(out.program, settings.claude_bin);
  if (claude) {
    out.kind.v = TerminalKind::Claude{};
    for (const auto& a : settings.arguments)
      if (std::find(out.args.begin(), out.args.end(), a) == out.args.end()) out.args.push_back(a);
  } else {
    out.kind.v = TerminalKind::Shell{.command = out.program,
                                     .args = out.args.empty() ? std::nullopt : std::optional(out.args)};
  }
  out.login = login_command_provider(out.program, out.args);

  // The spawn spec keeps the command as it stands before any run-as wrapping.
  auto spec_program = out.program;
  auto spec_args = out.args;
  if (request.run_as_user) {
    out.deferred_names = run_as_deferred_names(true, request.env);
    auto wrapped = build_run_as_helper_command(*request.run_as_user, out.program, out.args, request.working_dir);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    out.program = wrapped->program.string();
    out.args = std::move(wrapped->args);
  }
  out.display_command = display_command(out.program, out.args);

  // The environment: base, team, request, then what the daemon sets itself.
  auto& env = out.env;
  env = settings.base_env;
  for (const auto& [k, v] : request.team_env) env.insert_or_assign(k, v);
  if (request.env)
    for (const auto& [k, v] : *request.env) env.insert_or_assign(k, v);
  const auto id_text = request.session_id.to_string();
  inject_session_credential(sessions, env, request.session_id, request.run_as_user, request.credential_scope);
  env.insert_or_assign("ZAPH_REAP_ID", id_text);
  env.try_emplace("ZAPH_SESSION_ID", id_text);
  if (auto deferred = defer_run_as_variables(env, out.deferred_names); !deferred)
    return std::unexpected(std::move(deferred.error()));
  env.try_emplace("COLORTERM", "truecolor");

  out.spawn_spec = PtySpawnSpec{.program = std::move(spec_program),
                                .args = std::move(spec_args),
                                .working_dir = request.working_dir,
                                .run_as_user = request.run_as_user,
                                .deferred_names = out.deferred_names,
                                .env = env};
  return out;
}

}  // namespace wendro::daemon::session
