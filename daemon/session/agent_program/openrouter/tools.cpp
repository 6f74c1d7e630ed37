/*
 * Carries out the tool calls of the model and answers each with a success flag and a text,
 * failures included, so that the turn can pass them on. A call is first checked against the
 * permission and the session's variables, whatever tools the request listed. Commands, team calls
 * and catalogue calls then run as child processes through one shared function that sets their
 * user, environment and time limit. The file tools work directly in the daemon process on a path
 * resolved against the workspace, and the assistant's writes pass a further check on agent
 * configuration.
 */
#include "daemon/session/agent_program/openrouter/backend.hpp"

// The built-in agent's tools: workspace files and commands, the team client and the agent tool
// server, each run on the blocking pool by the turn.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "daemon/core/run_as_helper.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/terminal/command_resolution.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

namespace {

namespace fs = std::filesystem;

// Counted in characters, so the text may take up to four times as many bytes.
constexpr std::size_t kToolOutputLimit = 65536;
// Applies to each child process, whether a shell command, a team call or a catalogue call.
constexpr auto kCommandLimit = std::chrono::minutes(10);

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// The marker is added only when something is cut: a text of exactly 65536 characters ends the loop
// first and comes back unchanged.
std::string truncate_tool_output(std::string text) {
  // Characters, not bytes: the cut never splits one.
  std::size_t chars = 0, at = 0;
  while (at < text.size()) {
    if (chars == kToolOutputLimit) return text.substr(0, at) + "\n[...truncated]";
    auto unit = text::next_utf8_unit(std::string_view(text).substr(at));
    at += unit.size;
    ++chars;
  }
  return text;
}

// A workspace-relative path inside the root, or the refusal.
Result<fs::path> resolve_workspace_path(const std::string& root, const std::string& path) {
  fs::path p(path);
  if (p.is_absolute()) return fail("absolute paths are not allowed");
  // Judged by the path as written, so "a/../b" is refused too, although it would stay inside the
  // workspace.
  for (const auto& part : p)
    if (part == "..") return fail("path traversal is not allowed");
  fs::path joined = path.empty() ? fs::path(root) : fs::path(root) / p;
  // A link inside the workspace must not lead out of it.
  std::error_code ec;
  auto real_root = fs::weakly_canonical(root, ec);
  // The weak form resolves links in the part that exists and keeps the rest as written, because
  // write_file may name a file that is yet to be created.
  auto real = fs::weakly_canonical(joined, ec);
  if (!ec) {
    // With root /w and a link /w/out to /etc, the path "out/x" resolves to /etc/x, which is
    // "../etc/x" seen from the root and so is refused. The root is resolved as well, or a
    // workspace reached through a link would refuse its own files.
    auto rel = real.lexically_relative(real_root);
    if (rel.empty() || *rel.begin() == "..") return fail("path traversal is not allowed");
  }
  return joined;
}

// An argument that is absent or not a string reads as empty, so list_dir without a path lists the
// workspace root.
std::string string_arg(const json::Value& args, std::string_view name) {
  const auto* v = member(args, name);
  return v && v->is_string() ? v->as_string() : std::string();
}

std::string lossy(std::string_view bytes) {
  std::string out;
  text::append_lossy_utf8(out, bytes, false);
  return out;
}

// The command-line client of this install (never one found on the search path).
Result<std::string> installed_client() {
  auto found = platform::require_cli_exe();
  if (!found) return std::unexpected(std::move(found.error()));
  return found->string();
}

ToolOutcome run_tool_process(const std::string& program, std::vector<std::string> args, const OpenRouterTurnContext& c,
                             std::string_view input = {}) {
  std::string prog = program;
  // The helper becomes the program, and the real program with its arguments moves into the
  // helper's. Both must be replaced together, before the process is described below.
  if (c.run_as_user) {
    auto wrapped = build_run_as_helper_command(*c.run_as_user, prog, args, c.working_dir);
    if (!wrapped) return {false, wrapped.error().to_string()};
    prog = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  platform::Environment env = platform::Environment::inherited();
  // The child starts from the daemon's own environment, so the model's key and the daemon's tokens
  // are taken out of it. The loop below then adds the session's variables and has to leave out the
  // key and base address again, as the session's environment holds them too.
  env.unset = {"OPENROUTER_API_KEY", "OPENROUTER_BASE_URL", "WENDRO_TOKEN", "ZAPH_TOKEN"};
  for (auto& [name, value] : build_agent_env(c.env))
    if (name != "OPENROUTER_API_KEY" && name != "OPENROUTER_BASE_URL") env.add(name, value);
  auto ran = platform::run({.program = prog, .args = std::move(args), .working_dir = c.working_dir, .env = std::move(env)}, input,
                           std::chrono::duration_cast<std::chrono::milliseconds>(kCommandLimit));
  if (!ran) return {false, ran.error().to_string()};
  std::string out = lossy(ran->out);
  // Error output follows normal output under its own heading, even for a successful command. The
  // limit is applied to both together, so a very long normal output can push it out.
  if (!ran->err.empty()) out += "\n[stderr]\n" + lossy(ran->err);
  return {ran->status.success(), truncate_tool_output(std::move(out))};
}

}  // namespace

// Works on the names in the path alone and never touches the disk, so the caller must pass a
// resolved path as well if links matter.
bool is_agent_config_path(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path) {
    std::string name = part.string();
    if (name.empty() || name == "/" || name == "." || name == "..") continue;
    // Windows opens the same file under several spellings: a stream suffix after a colon, trailing
    // dots or spaces, and other letter case. Reduced this way, "CLAUDE.md::$DATA" becomes
    // "claude.md" and ".Git." becomes ".git" before the comparison.
    name = name.substr(0, name.find(':'));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    names.push_back(text::ascii_lower(name));
  }
  // These folders count at any depth, so everything below them is covered too.
  for (const auto& n : names)
    if (n == ".claude" || n == ".codex" || n == ".opencode" || n == ".agents" || n == ".git") return true;
  // Names such as "git" or "powershell" are too common to match alone; they count only directly
  // below their parent, as in ".config/git/ignore".
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const auto &a = names[i], &b = names[i + 1];
    if ((a == ".config" && (b == "opencode" || b == "git")) || (a == "documents" && (b == "powershell" || b == "windowspowershell")))
      return true;
  }
  if (names.empty()) return false;
  // Files are compared with the last name only: "docs/AGENTS.md" matches, while "agents.md/x" does
  // not. Entries must be in lower case, because the names have been lowered.
  for (std::string_view file : {".mcp.json", ".claude.json", "opencode.json", "opencode.jsonc", "claude.md", "claude.local.md", "agents.md",
                                ".gitconfig", ".bashrc", ".bash_profile", ".bash_login", ".profile", ".zshrc", ".zshenv", ".zprofile",
                                ".zlogin"})
    if (names.back() == file) return true;
  return false;
}

std::optional<std::string> check_assistant_write(const std::filesystem::path& workspace, const std::filesystem::path& target) {
  // Inside the workspace only the relative part is judged; otherwise a workspace that itself lies
  // under a folder such as ".codex" would refuse every write. A path outside the root is judged
  // whole.
  auto relative_or_self = [](const fs::path& p, const fs::path& root) {
    auto rel = p.lexically_relative(root);
    return rel.empty() || *rel.begin() == ".." ? p : rel;
  };
  const fs::path shown = relative_or_self(target.lexically_normal(), workspace.lexically_normal());
  const std::string refusal = fmt::format(
      "the Wendro Assistant may not write agent configuration ({}): settings, hooks, skills, MCP servers and instruction files such "
      "as CLAUDE.md and AGENTS.md are off limits",
      shown.string());
  // The name is checked before links are followed, so a configuration name is refused wherever it
  // leads. The second check catches the reverse, a plain name such as "notes.md" that links to
  // CLAUDE.md.
  if (is_agent_config_path(shown)) return refusal;
  std::error_code ec;
  auto root = fs::canonical(workspace, ec);
  if (ec) return fmt::format("{}: {}", workspace.string(), ec.message());
  // The real location: links followed as far as the target exists.
  auto real = fs::weakly_canonical(target, ec);
  // A location that can't be determined is refused rather than judged by its name alone.
  if (ec) return fmt::format("{} cannot be resolved", target.string());
  if (is_agent_config_path(relative_or_self(real, root))) return refusal;
  return std::nullopt;
}

// Lines that are not JSON, such as log output, are skipped. run_tool_process puts error output
// after normal output, so a reply on the normal output is met first.
ToolOutcome parse_agent_tool_reply(std::string_view output) {
  while (!output.empty()) {
    auto nl = output.find('\n');
    auto line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto v = json::parse(line);
    if (!v) continue;
    // An error of the protocol has no result to read; a tool that ran and failed reports that
    // through "isError" further down.
    if (auto m = json_string_at(*v, "/error/message")) return {false, std::string(*m)};
    std::string text = "Wendro agent tool returned an empty response";
    if (const auto* content = json_at(*v, "/result/content"); content && content->is_array() && !content->as_array().empty())
      if (auto t = json_string_at(content->as_array().front(), "/text")) text = std::string(*t);
    const auto* is_error = json_at(*v, "/result/isError");
    // A reply without a boolean "isError" counts as a success, even when it has no text and the
    // placeholder is returned.
    return {!(is_error && is_error->is_bool() && is_error->as_bool()), text};
  }
  return {false, "Wendro agent tool returned no JSON-RPC response"};
}
ToolOutcome run_openrouter_tool(const std::string& name, const json::Value& arguments, const OpenRouterTurnContext& c) {
  const bool builtin = name == "list_dir" || name == "read_file" || name == "write_file" || name == "run_command" ||
                       name == "wendro_team";
  const bool assistant = session_env_value(c.env, "AGENT_KIND") == "assistant";
  // The model can name a tool that was never offered, so the conditions of openrouter_tool_specs
  // are tested again here. A name that is not built in must also belong to the catalogue for this
  // kind of agent.
  const bool allowed = name == "list_dir" || name == "read_file" ||
                       (name == "write_file" && c.permission != OpenRouterPermission::plan) ||
                       (name == "run_command" && c.permission == OpenRouterPermission::default_mode) ||
                       (name == "wendro_team" && session_env_value(c.env, "TEAM_ID").has_value()) ||
                       (!builtin && session_env_value(c.env, "AGENT_ID").has_value() &&
                        is_catalog_tool(name, c.permission != OpenRouterPermission::plan, assistant));
  if (!allowed) return {false, fmt::format("tool {}' is not allowed in this permission mode", name)};
  if (name == "run_command") return run_tool_process("/bin/sh", {"-c", string_arg(arguments, "command")}, c);
  if (name == "wendro_team" || !builtin) {
    auto cli = c.cli ? Result<std::string>(*c.cli) : installed_client();
    if (!cli) return {false, cli.error().to_string()};
    if (name == "wendro_team") {
      std::vector<std::string> words{"team"};
      // The model writes one string, but the client gets separate arguments: `assign --prompt x`
      // becomes team, assign, --prompt, x. No shell is involved in splitting them.
      for (auto& word : split_command_words(string_arg(arguments, "arguments"))) words.push_back(std::move(word));
      return run_tool_process(*cli, std::move(words), c);
    }
    // One catalogue call through the agent tool server, which speaks JSON-RPC on its input.
    std::vector<std::string> args;
    const auto tls = session_env_value(c.env, "TLS");
    const std::string switched = tls ? text::ascii_lower(text::trim_space(*tls)) : std::string();
    // Only "true", in any letter case, and "1" turn it on, with blanks around them ignored; the
    // option has to come before the subcommand.
    if (switched == "true" || switched == "1") args.emplace_back("--tls");
    args.emplace_back("agent");
    args.emplace_back("mcp");
    // One process serves one request, so a fixed id is enough. The newline ends the message for a
    // server that reads its input line by line.
    const std::string request =
        json::to_compact(json::Object{{"id", std::uint64_t{1}},
                                      {"jsonrpc", "2.0"},
                                      {"method", "tools/call"},
                                      {"params", json::Object{{"arguments", arguments}, {"name", name}}}}) +
        "\n";
    OpenRouterTurnContext own = c;
    own.run_as_user.reset();  // the tool server talks to the daemon, never to the workspace
    auto ran = run_tool_process(*cli, std::move(args), own, request);
    // After a failed exit the raw output, with any error text, tells more than a search for a
    // reply would, so it is returned unparsed.
    if (!ran.success) return ran;
    return parse_agent_tool_reply(ran.output);
  }
  // Only the three file tools get this far, and all of them go through the same path check before
  // they touch the disk.
  auto path = resolve_workspace_path(c.working_dir, string_arg(arguments, "path"));
  if (!path) return {false, path.error().to_string()};
  std::error_code ec;
  if (name == "list_dir") {
    std::vector<std::string> names;
    fs::directory_iterator it(*path, ec);
    if (ec) return {false, ec.message()};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      names.push_back(lossy(it->path().filename().string()));
    }
    // The file system returns entries in no set order; sorting makes the answer the same from call
    // to call.
    std::sort(names.begin(), names.end());
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "\n" : "") + names[i];
    return {true, out};
  }
  if (name == "read_file") {
    std::ifstream in(*path, std::ios::binary);
    // On some platforms a directory can be opened as a stream and fails only when read, hence the
    // separate test. EISDIR is used when the open succeeded, and errno when it did not.
    if (!in || fs::is_directory(*path, ec)) return {false, std::strerror(in ? EISDIR : errno)};
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // Refused rather than repaired: with replacement characters the model could write a damaged
    // copy back over a binary file.
    if (text::first_invalid_utf8(text) != std::string::npos) return {false, "stream did not contain valid UTF-8"};
    return {true, truncate_tool_output(std::move(text))};
  }
  // write_file
  if (session_env_value(c.env, "AGENT_KIND") == "assistant")
    if (auto refused = check_assistant_write(c.working_dir, *path)) return {false, *refused};
  const std::string content = string_arg(arguments, "content");
  fs::create_directories(path->parent_path(), ec);
  if (ec) return {false, ec.message()};
  // The file is emptied as it is opened, so `content` must be the whole new text and not a change
  // to the old one.
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  if (!out) return {false, std::strerror(errno)};
  out << content;
  // Buffered data may reach the disk only now; without this flush a full disk would go unnoticed
  // and the call would report success.
  if (!out.flush()) return {false, std::strerror(errno)};
  return {true, fmt::format("wrote {} bytes", content.size())};
}
}  // namespace wendro::daemon::session
