/*
 * Declares the root command with its connection options and turns the process arguments into what
 * a command body receives. parse_command_line runs the parser over one shared tree, then read_cli
 * splits the result into typed root options and a single map of the command's own values. Help and
 * usage errors pass through as a ParseExit. The ids declared in build_root_command are the keys
 * that read_root_options looks up, so the two must change together.
 */
#include "client/cli/root_command.hpp"

#include "client/cli/args/declarations.hpp"
#include "client/cli/help.hpp"
#include "client/cli/value_checks.hpp"
#include "util/version.hpp"

namespace wendro::client::cli {

Command build_root_command() {
  Command root = command("wendro", "Wendro CLI client");
  root.version = std::string(kVersion);
  root.after_help =
      "AI assistants: run `wendro guide` for the agent manual (setup, sessions, teams, tasks, reports, MCP).";
  // Each of these options falls back to its variable when it is not typed, and that value goes
  // through the same check and splitting.
  root.arg(option("host").with_env("WENDRO_HOST").about("Daemon host address. Overrides the active profile"))
      .arg(option("port").with_env("WENDRO_PORT").checked(u16_value()).about("Daemon port. Overrides the active profile"))
      .arg(option("token")
               .with_env("WENDRO_TOKEN", true)
               .about("Auth token. Prefer the WENDRO_TOKEN environment variable (ZAPH_TOKEN also works) or a saved "
                      "profile: other local users can read a --token value in the process list. Not required for "
                      "`install` or `ps`. Overrides the active profile"))
      .arg(option("nodes").with_env("WENDRO_NODES").many().split_at(',').about(
          "Comma-separated list of cluster node addresses (host:port). When set, the client tries each node until "
          "one succeeds. Overrides --host/--port and the active profile"))
      .arg(flag("tls").with_env("WENDRO_TLS").about("Force TLS also for loopback; every other host always uses TLS"))
      .arg(option("identity")
               .with_env("WENDRO_IDENTITY")
               .about("Expected identity of the node (64 hex, `wendro identity show` prints it). A node presenting "
                      "another key is refused before the token is sent. Without it the CLI verifies the node with "
                      "your token on first contact and remembers it in known_nodes.toml"))
      .arg(option("profile")
               .with_env("WENDRO_PROFILE")
               .about("Named connection profile from the Wendro config directory. Supplies host/port/token/tls "
                      "defaults; explicit flags override it. Run `wendro profile list` to see saved profiles"));
  augment_commands(root);
  // Makes a subcommand mandatory, and makes `wendro` without words show the help.
  root.group();
  return root;
}

namespace {

RootOptions read_root_options(const ArgMap& values) {
  RootOptions root;
  // Returns the first value of an id, or none when it is absent; a misspelled id would read as
  // absent too.
  auto one = [&](std::string_view id) -> std::optional<std::string> {
    auto it = values.find(id);
    if (it == values.end() || it->second.values.empty()) return std::nullopt;
    return it->second.values.front();
  };
  root.host = one("host");
  // The check runs on typed and environment values alike, so the conversion and the narrowing to
  // 16 bits cannot fail here.
  if (auto port = one("port")) root.port = static_cast<std::uint16_t>(std::stoul(*port));  // checked as u16
  root.token = one("token");
  // Stays false for a token taken from WENDRO_TOKEN.
  if (auto it = values.find("token"); it != values.end())
    root.token_from_command_line = it->second.source == ValueSource::command_line;
  if (auto it = values.find("nodes"); it != values.end()) root.nodes = it->second.values;
  // An absent flag gives an empty optional, which compares unequal to "true".
  root.tls = one("tls") == "true";
  root.identity = one("identity");
  root.profile = one("profile");
  return root;
}

}  // namespace

// Needs at least the root's level, which the parser creates before reading any word.
CommandLine read_cli(ParsedLine line) {
  CommandLine out;
  out.root = read_root_options(line.levels.front());
  out.command.path = std::move(line.path);
  // Merges the levels below the root into one map. For `daemon link`, levels 1 and 2 both land in
  // it, and an id present in both keeps the value of the deeper command.
  for (std::size_t i = 1; i < line.levels.size(); ++i)
    for (auto& [id, v] : line.levels[i]) out.command.args[id] = std::move(v);
  return out;
}

namespace {

// Built at first use and kept for the life of the process (never destroyed): a short command
// would otherwise spend a good part of its run taking the thousands of strings of the tree
// apart again just before it exits.
const Command& kept_root_command() {
  // The parser holds pointers into this tree while it runs, so it is shared as const and not
  // changed after it is built.
  static const Command* root = new Command(build_root_command());
  return *root;
}

}  // namespace

std::variant<CommandLine, ParseExit> parse_command_line(const std::vector<std::string>& words,
                                                        const Environment& env) {
  auto outcome = parse_words(kept_root_command(), words, env);
  // The exit is moved out of the local outcome, which is not used again.
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return std::move(*exit);
  return read_cli(std::move(std::get<ParsedLine>(outcome)));
}

Result<std::string> cli_help_text(std::string_view command_text, const Environment& env) {
  return help_for_path(kept_root_command(), command_text, env);
}

}  // namespace wendro::client::cli
