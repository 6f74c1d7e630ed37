/*
 * Runs a chat model's turn as a coroutine inside the daemon, with the tools the model may call.
 * Spawning builds a context from the arguments, the environment and earlier output lines, then
 * starts a task that sleeps until send_turn offers a prompt or close() ends the wait. The request
 * is built from the context, the stream reader gathers text and tool calls from the reply, and a
 * tool call is checked against the permission again before it runs on the blocking pool. The back
 * end and its task share the channel, the stop state and the exited flag, so the task can outlive
 * the back end.
 */
#include "daemon/session/agent_program/openrouter_backend.hpp"

#include "daemon/session/terminal/command_resolution.hpp"
#include "daemon/session/agent_program/openrouter_assistant_prompt.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/output_pacing.hpp"
#include "util/async/change_signal.hpp"
#include "util/http/async_http_client.hpp"
#include "util/http/body_sink.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

namespace {

namespace fs = std::filesystem;

const Log& openrouter_log() {
  static const Log log("wendro_daemon::session::openrouter_backend");
  return log;
}

constexpr std::string_view kKeyMissing =
    "OpenRouter API key is not configured; set OPENROUTER_API_KEY or [openrouter].api_key in config.toml";
// A count of characters, not bytes: 65536 characters of two bytes each pass whole, at 131072
// bytes.
constexpr std::size_t kToolOutputLimit = 65536;
constexpr auto kKeyTimeout = std::chrono::seconds(10);
// Given to platform::run for each process a tool starts, the command-line client included.
constexpr auto kCommandLimit = std::chrono::minutes(10);

// Null stands both for a value that is no object and for a missing key, so callers need a single
// test.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A missing, negative, fractional or non-numeric count reads as 0, which lets the usage sums go on
// without further checks.
std::uint64_t count_at(const json::Value& v, std::string_view pointer) {
  const auto* at = json_at(v, pointer);
  return at && at->is_unsigned() ? at->as_unsigned() : 0;
}

// Publishes at once: the turn waits for the capture before each step (async_wait_for_reliable_readers).
void emit_openrouter_event(const SessionOutput& output, const json::Value& line) { publish_output_chunk(output, json::to_canonical(line)); }

void emit_openrouter_error(const SessionOutput& output, const std::string& text) {
  emit_openrouter_event(output, json::Object{{"error", json::Object{{"data", json::Object{{"message", text}}}, {"name", "OpenRouterError"}}}, {"type", "error"}});
}

// openrouter_turn_context looks for this type and for the "message" member when it restores a
// conversation; a change here must be made there too.
void emit_openrouter_message(const SessionOutput& output, const json::Value& message) {
  emit_openrouter_event(output, json::Object{{"message", message}, {"type", "openrouter_message"}});
}

std::string truncate_tool_output(std::string text) {
  // Characters, not bytes: the cut never splits one.
  std::size_t chars = 0, at = 0;
  while (at < text.size()) {
    // Tested only while text remains, so exactly 65536 characters come back unchanged; with 65537
    // the first 65536 are kept and the marker is added.
    if (chars == kToolOutputLimit) return text.substr(0, at) + "\n[...truncated]";
    auto unit = text::next_utf8_unit(std::string_view(text).substr(at));
    at += unit.size;
    ++chars;
  }
  return text;
}

// A workspace-relative path inside the root, or the refusal.
Result<fs::path> resolve_workspace_path(const std::string& root, const std::string& path) {
  // The first checks look at the text alone: "a/../b" is refused although it would stay inside the
  // root.
  fs::path p(path);
  if (p.is_absolute()) return fail("absolute paths are not allowed");
  for (const auto& part : p)
    if (part == "..") return fail("path traversal is not allowed");
  // An empty path means the root itself, so list_dir without a path lists the workspace.
  fs::path joined = path.empty() ? fs::path(root) : fs::path(root) / p;
  // A link inside the workspace must not lead out of it.
  std::error_code ec;
  auto real_root = fs::weakly_canonical(root, ec);
  auto real = fs::weakly_canonical(joined, ec);
  if (!ec) {
    // With the root /w and a link /w/a to /etc, the relative path is ../etc and its first part
    // gives it away. The root itself yields "." and passes.
    auto rel = real.lexically_relative(real_root);
    if (rel.empty() || *rel.begin() == "..") return fail("path traversal is not allowed");
  }
  return joined;
}

// A missing argument and one of another type both read as empty. A write_file call without content
// therefore writes an empty file.
std::string string_arg(const json::Value& args, std::string_view name) {
  const auto* v = member(args, name);
  return v && v->is_string() ? v->as_string() : std::string();
}

// File names and process output can hold any bytes, while the published lines are JSON text. The
// last argument is false because no further chunk follows; feed() passes true and keeps a cut
// character back.
std::string lossy(std::string_view bytes) {
  std::string out;
  text::append_lossy_utf8(out, bytes, false);
  return out;
}

// The command-line client beside the daemon's own executable (its current name, then the
// former one); never one found on the search path.
Result<std::string> client_beside_daemon() {
  std::error_code ec;
  // On Linux this link names the running executable, so the client is looked for in the daemon's
  // real folder, whatever path it was started by.
  const auto self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const char* name : {"wendro", "zaph"})
      if (fs::is_regular_file(self.parent_path() / name, ec)) return (self.parent_path() / name).string();
  }
  return fail("the wendro command-line client is not installed beside wendrod");
}

// A process that cannot be started gives its error as the output; one that ends with a failure
// status still gives what it printed, with success false, so the model can read why.
ToolOutcome run_tool_process(const std::string& program, std::vector<std::string> args, const OpenRouterTurnContext& c,
                             std::string_view input = {}) {
  std::string prog = program;
  if (c.run_as_user) {
    // The helper's command replaces both the program and its arguments, so the original ones
    // travel inside the helper's argument list. This must happen before the process is described
    // below.
    auto wrapped = build_run_as_helper_command(*c.run_as_user, prog, args, c.working_dir);
    if (!wrapped) return {false, wrapped.error().to_string()};
    prog = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  // The child starts from the daemon's environment without its key, base address and tokens. The
  // agent's own variables are added next, and the loop skips the key and base address again
  // because c.env carries them for the turn itself.
  platform::Environment env = platform::Environment::inherited();
  env.unset = {"OPENROUTER_API_KEY", "OPENROUTER_BASE_URL", "WENDRO_TOKEN", "ZAPH_TOKEN"};
  for (auto& [name, value] : build_agent_env(c.env))
    if (name != "OPENROUTER_API_KEY" && name != "OPENROUTER_BASE_URL") env.add(name, value);
  auto ran = platform::run({.program = prog, .args = std::move(args), .working_dir = c.working_dir, .env = std::move(env)}, input,
                           std::chrono::duration_cast<std::chrono::milliseconds>(kCommandLimit));
  if (!ran) return {false, ran.error().to_string()};
  // Error output follows standard output under a marker, and the limit applies to the joined text:
  // a very long standard output can push the error part out.
  std::string out = lossy(ran->out);
  if (!ran->err.empty()) out += "\n[stderr]\n" + lossy(ran->err);
  return {ran->status.success(), truncate_tool_output(std::move(out))};
}

}  // namespace

// Each named argument becomes a required string property. {"path", "content"} gives two properties
// and the same two names under "required"; a tool with optional or typed arguments needs its own
// schema.
json::Value openrouter_function_spec(std::string_view name, std::string_view description, std::initializer_list<std::string_view> args) {
  json::Object props;
  json::Array required;
  for (auto a : args) {
    props.push_back({std::string(a), json::Object{{"type", "string"}}});
    required.push_back(std::string(a));
  }
  return json::Object{{"function", json::Object{{"description", std::string(description)},
                                                {"name", std::string(name)},
                                                {"parameters", json::Object{{"properties", std::move(props)},
                                                                            {"required", std::move(required)},
                                                                            {"type", "object"}}}}},
                      {"type", "function"}};
}

// Compares names in a simplified form, so that different spellings of one file meet the same rule:
// "CLAUDE.md. " and "claude.MD" both become "claude.md". Folder names count at any depth, the
// listed pairs only side by side, and file names only at the end of the path.
bool is_agent_config_path(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path) {
    std::string name = part.string();
    if (name.empty() || name == "/" || name == "." || name == "..") continue;
    // Drops a colon and what follows it: ".git:x" becomes ".git". Without a colon, find gives npos
    // and the whole name stays. Dots and spaces are stripped afterwards, so ".git :x" is reduced
    // as well.
    name = name.substr(0, name.find(':'));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    names.push_back(text::ascii_lower(name));
  }
  // A match at any position is enough, the last one included: "src/.git/hooks/x" and a plain
  // ".git" both count.
  for (const auto& n : names)
    if (n == ".claude" || n == ".codex" || n == ".opencode" || n == ".agents" || n == ".git") return true;
  // Written as i + 1 < size because size - 1 would wrap around on an empty list. The two names
  // must be neighbours: ".config/git/config" matches and ".config/x/git" does not.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const auto &a = names[i], &b = names[i + 1];
    if ((a == ".config" && (b == "opencode" || b == "git")) || (a == "documents" && (b == "powershell" || b == "windowspowershell")))
      return true;
  }
  if (names.empty()) return false;
  // Only the last name is compared, so "docs/AGENTS.md" matches while a folder called "agents.md"
  // with another file in it does not.
  for (std::string_view file : {".mcp.json", ".claude.json", "opencode.json", "opencode.jsonc", "claude.md", "claude.local.md", "agents.md",
                                ".gitconfig", ".bashrc", ".bash_profile", ".bash_login", ".profile", ".zshrc", ".zshenv", ".zprofile",
                                ".zlogin"})
    if (names.back() == file) return true;
  return false;
}

// Gives the reason for a refusal, or nothing when the write may go on. The path is judged twice,
// first as it was written and then where links really lead, since either one may name a
// configuration file.
std::optional<std::string> check_assistant_write(const std::filesystem::path& workspace, const std::filesystem::path& target) {
  auto relative_or_self = [](const fs::path& p, const fs::path& root) {
    // Judging the part below the workspace keeps the workspace's own location out of it: for
    // /x/.git/w and the target /x/.git/w/a.txt only "a.txt" is looked at. A path outside the root
    // is judged whole.
    auto rel = p.lexically_relative(root);
    return rel.empty() || *rel.begin() == ".." ? p : rel;
  };
  const fs::path shown = relative_or_self(target.lexically_normal(), workspace.lexically_normal());
  const std::string refusal = fmt::format(
      "the Wendro Assistant may not write agent configuration ({}): settings, hooks, skills, MCP servers and instruction files such "
      "as CLAUDE.md and AGENTS.md are off limits",
      shown.string());
  if (is_agent_config_path(shown)) return refusal;
  std::error_code ec;
  // Needs an existing workspace. When the root or the target cannot be resolved, the write is
  // refused with that reason.
  auto root = fs::canonical(workspace, ec);
  if (ec) return fmt::format("{}: {}", workspace.string(), ec.message());
  // The real location: links followed as far as the target exists.
  auto real = fs::weakly_canonical(target, ec);
  if (ec) return fmt::format("{} cannot be resolved", target.string());
  // With a link "notes" to ".git", the first check saw "notes/config" and passed it; here the path
  // reads ".git/config" and is refused.
  if (is_agent_config_path(relative_or_self(real, root))) return refusal;
  return std::nullopt;
}

// Takes the first line that parses as JSON and lets it decide; other lines, such as log text or
// the "[stderr]" marker of run_tool_process, are passed over.
ToolOutcome parse_agent_tool_reply(std::string_view output) {
  while (!output.empty()) {
    auto nl = output.find('\n');
    auto line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto v = json::parse(line);
    if (!v) continue;
    // A JSON-RPC error means that the call itself failed. A tool that ran and failed reports
    // through result.isError instead, with its explanation in the content.
    if (auto m = json_string_at(*v, "/error/message")) return {false, std::string(*m)};
    // Stands when the content is missing or empty, or its first item has no text. It does not make
    // the call a failure: only isError set to true does.
    std::string text = "Wendro agent tool returned an empty response";
    if (const auto* content = json_at(*v, "/result/content"); content && content->is_array() && !content->as_array().empty())
      if (auto t = json_string_at(content->as_array().front(), "/text")) text = std::string(*t);
    const auto* is_error = json_at(*v, "/result/isError");
    return {!(is_error && is_error->is_bool() && is_error->as_bool()), text};
  }
  return {false, "Wendro agent tool returned no JSON-RPC response"};
}

// The path must bring its own slash: a base ending in "/v1/" or "/v1" and the path "/key" both end
// in "/v1/key".
std::string openrouter_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

OpenRouterTurnContext openrouter_turn_context(const std::string& working_dir, const std::vector<std::string>& args,
                                              const std::vector<std::string>& earlier_lines,
                                              const std::map<std::string, std::string>& env) {
  OpenRouterTurnContext c;
  // A key of blanks alone counts as none; api_key then stays empty, and the turn ends with
  // kKeyMissing before it sends a request.
  if (auto it = env.find("OPENROUTER_API_KEY"); it != env.end() && !text::trim_space(it->second).empty()) c.api_key = it->second;
  auto base = env.find("OPENROUTER_BASE_URL");
  c.base_url = base != env.end() ? base->second : std::string(kOpenRouterPublicBase);
  // Gives the word after the first occurrence of the flag. A flag in last place has no value and
  // is treated as absent.
  auto after = [&](std::string_view flag) -> std::optional<std::string> {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return std::nullopt;
  };
  c.model = after("--model").value_or("openrouter/auto");
  c.reasoning_effort = after("--wendro-effort");
  auto permission = after("--wendro-permission");
  // An absent flag or any other word gives default_mode, the one mode in which run_command is
  // offered.
  c.permission = permission == "plan"           ? OpenRouterPermission::plan
                 : permission == "accept_edits" ? OpenRouterPermission::accept_edits
                                                : OpenRouterPermission::default_mode;
  std::error_code ec;
  // A working directory that does not exist is replaced by the system's temporary folder, so the
  // tools still have a root.
  c.working_dir = fs::is_directory(working_dir, ec) ? working_dir : fs::temp_directory_path(ec).string();
  c.env = env;
  // Earlier output lines restore the conversation: those of type openrouter_message are unwrapped
  // in their order, and lines of another type or without valid JSON are skipped. Streamed text
  // lines are left out because the full assistant message has its own line.
  for (const auto& line : earlier_lines) {
    auto v = json::parse(line);
    if (!v || json_string_at(*v, "/type") != "openrouter_message") continue;
    if (const auto* m = member(*v, "message")) c.messages.push_back(*m);
  }
  return c;
}

// Plan mode leaves out the tools marked as mutating; accept_edits and default_mode offer both
// kinds. The tool's own input schema is passed on as its parameters.
json::Array agent_tools_as_functions(const std::vector<AgentToolSpec>& specs, OpenRouterPermission permission) {
  json::Array out;
  for (const auto& spec : specs) {
    if (spec.mutating && permission == OpenRouterPermission::plan) continue;
    out.push_back(json::Object{{"function", json::Object{{"description", spec.description},
                                                         {"name", spec.name},
                                                         {"parameters", spec.input_schema}}},
                               {"type", "function"}});
  }
  return out;
}

// Applies the rule of agent_tools_as_functions to one name when a call arrives, since a model can
// name a tool that it was not offered.
bool is_catalog_tool(std::string_view name, bool allow_mutating, bool assistant) {
  for (const auto& spec : agent_tools_for(assistant))
    if (spec.name == name && (allow_mutating || !spec.mutating)) return true;
  return false;
}

// The modes build on each other: plan has the two reading tools, accept_edits adds write_file, and
// default_mode adds run_command. The team tool depends on the team alone and is there in plan mode
// too. The conditions must agree with those in run_openrouter_tool, or a tool would be offered and
// then refused.
json::Value openrouter_tool_specs(OpenRouterPermission permission, bool team, bool catalog, bool assistant) {
  json::Array tools{openrouter_function_spec("list_dir", "List entries in a workspace-relative directory.", {"path"}),
                    openrouter_function_spec("read_file", "Read a UTF-8 file at a workspace-relative path.", {"path"})};
  if (permission != OpenRouterPermission::plan)
    tools.push_back(openrouter_function_spec("write_file", "Write a UTF-8 file at a workspace-relative path.", {"path", "content"}));
  if (permission == OpenRouterPermission::default_mode)
    tools.push_back(openrouter_function_spec("run_command", "Run a shell command in the workspace. Use the Wendro team CLI for team coordination.",
                                   {"command"}));
  if (team) {
    tools.push_back(openrouter_function_spec(
        "wendro_team",
        "Run a Wendro team coordination command. Pass arguments after `wendro team`, for example `status` or `assign --prompt ...`.",
        {"arguments"}));
  }
  if (catalog)
    for (auto& tool : agent_tools_as_functions(agent_tools_for(assistant), permission)) tools.push_back(std::move(tool));
  return json::Value(std::move(tools));
}

// Built anew for each request, so an edited instructions file takes effect in the next round of
// the same turn. The system message is not stored in c.messages and so does not pile up in the
// history.
json::Value openrouter_request_messages(const OpenRouterTurnContext& c) {
  json::Array messages;
  // The assistant's own prompt, then the workspace's instructions when it has any, stand first
  // as the system message.
  std::string system;
  if (session_env_value(c.env, "AGENT_KIND") == "assistant") system = std::string(assistant_system_prompt());
  // The first file that opens settles the matter, even when it is blank: .zaph is read only if
  // .wendro has no readable instructions.
  for (const char* folder : {".wendro", ".zaph"}) {
    std::ifstream in(fs::path(c.working_dir) / folder / "instructions.md");
    if (!in) continue;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    auto trimmed = text::trim_space(text);
    if (!trimmed.empty()) system += (system.empty() ? "" : "\n\n") + std::string(trimmed);
    break;
  }
  if (!system.empty()) messages.push_back(json::Object{{"content", std::move(system)}, {"role", "system"}});
  for (const auto& m : c.messages) messages.push_back(m);
  return json::Value(std::move(messages));
}

// Without an effort the field is left out of the body altogether, which leaves the choice to the
// service.
std::optional<json::Value> openrouter_reasoning_param(const std::optional<std::string>& effort) {
  if (!effort) return std::nullopt;
  return json::Value(json::Object{{"effort", *effort}});
}

// The answer is read by OpenRouterStreamReader, which understands events only, so "stream" has to
// stay true. The team and catalogue tools are offered according to the same session variables that
// run_openrouter_tool tests.
json::Value openrouter_request_body(const OpenRouterTurnContext& c) {
  json::Object body{{"messages", openrouter_request_messages(c)},
                    {"model", c.model},
                    {"stream", true},
                    {"tool_choice", "auto"},
                    {"tools", openrouter_tool_specs(c.permission, session_env_value(c.env, "TEAM_ID").has_value(),
                                                    session_env_value(c.env, "AGENT_ID").has_value(),
                                                    session_env_value(c.env, "AGENT_KIND") == "assistant")}};
  if (auto reasoning = openrouter_reasoning_param(c.reasoning_effort)) body.push_back({"reasoning", std::move(*reasoning)});
  return json::Value(std::move(body));
}

// A call arrives in fragments that share an index, and each fragment is appended to its slot: {"pa
// followed by th":"a"} at index 0 gives {"path":"a"}. A fragment without an index starts a new
// call at the end. The deltas must be an array; the caller checks that.
void merge_tool_call_deltas(std::vector<OpenRouterToolCall>& calls, const json::Value& deltas) {
  for (const auto& d : deltas.as_array()) {
    const auto* index = member(d, "index");
    std::size_t at = index && index->is_unsigned() ? static_cast<std::size_t>(index->as_unsigned()) : calls.size();
    if (at > 4096) continue;  // no model names thousands of calls; a bad index must not allocate
    if (calls.size() <= at) calls.resize(at + 1);
    auto& call = calls[at];
    if (const auto* id = member(d, "id"); id && id->is_string()) call.id += id->as_string();
    if (auto name = json_string_at(d, "/function/name")) call.name += *name;
    if (auto args = json_string_at(d, "/function/arguments")) call.arguments += *args;
  }
}

// The reported totals include their parts, so these are taken out: 1000 prompt tokens with 600
// cached and 100 written leave an input of 300, and 200 completion tokens with 50 for reasoning
// leave an output of 150.
json::Value openrouter_usage_event(const json::Value& u) {
  const auto prompt = count_at(u, "/prompt_tokens"), cached = count_at(u, "/prompt_tokens_details/cached_tokens"),
             written = count_at(u, "/prompt_tokens_details/cache_write_tokens"), completion = count_at(u, "/completion_tokens"),
             reasoning = count_at(u, "/completion_tokens_details/reasoning_tokens");
  // The comparison comes first because the counts are unsigned: a total smaller than its parts
  // would wrap to a huge number, and gives 0 instead.
  const std::uint64_t input = prompt > cached + written ? prompt - cached - written : 0;
  const std::uint64_t output = completion > reasoning ? completion - reasoning : 0;
  json::Object part{{"tokens", json::Object{{"cache", json::Object{{"read", cached}, {"write", written}}},
                                            {"input", input},
                                            {"output", output},
                                            {"reasoning", reasoning}}}};
  // JSON may carry a cost as a fraction or as a whole number, and both become a double. Without a
  // numeric cost the member is left out, so an unknown cost is not shown as zero.
  if (const auto* cost = member(u, "cost"); cost && cost->is_number())
    part.push_back({"cost", cost->is_float() ? cost->as_float() : cost->is_unsigned() ? static_cast<double>(cost->as_unsigned())
                                                                                      : static_cast<double>(cost->as_signed())});
  return json::Object{{"part", std::move(part)}, {"type", "step_finish"}};
}

// Copies only the named members, a null value included, and gives nothing when none of them is
// there; the caller then publishes no line.
std::optional<json::Value> openrouter_key_credits_event(const json::Value& reply) {
  json::Object key;
  if (const auto* data = member(reply, "data"); data && data->is_object())
    for (const char* name : {"limit", "limit_remaining", "limit_reset", "usage", "usage_daily", "usage_weekly", "usage_monthly", "is_free_tier"})
      if (const auto* v = data->find(name)) key.push_back({name, *v});
  if (key.empty()) return std::nullopt;
  return json::Value(json::Object{{"openrouter_key", std::move(key)}, {"type", "wendro_usage"}});
}

// Prefers the message inside a JSON body and falls back to the trimmed body: status 401 with
// {"error":{"message":"No auth"}} reads "OpenRouter HTTP 401: No auth".
std::string openrouter_http_error(int status, std::string_view body) {
  const std::string text = lossy(body);
  std::string message(text::trim_space(text));
  if (auto v = json::parse(text))
    if (auto m = json_string_at(*v, "/error/message")) message = std::string(*m);
  return fmt::format("OpenRouter HTTP {}: {}", status, message);
}

// Chunks may end anywhere, so two rests are carried over: pending_ holds the bytes of a cut
// character, and buffer_ holds decoded text whose event is not complete yet. One chunk can
// complete several events or none.
Result<void> OpenRouterStreamReader::feed(std::string_view chunk) {
  // A character cut between two chunks is decoded whole, with the next chunk.
  std::string bytes = std::exchange(pending_, {});
  bytes.append(chunk);
  // Returns how many bytes were used. If a chunk ends after the first byte of a two-byte
  // character, that byte goes to pending_ and is decoded with its partner.
  auto whole = text::append_lossy_utf8(buffer_, bytes, true);
  pending_ = bytes.substr(whole);
  for (;;) {
    // A blank line ends an event. The event is removed from the buffer before it is handled, so it
    // is not handled twice.
    auto end = buffer_.find("\n\n");
    if (end == std::string::npos) return {};
    std::string event = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    if (auto r = this->event(event); !r) return r;
  }
}

// Handles each "data: " line as one JSON value of its own and skips other lines, such as the
// comments a server sends to keep the connection open.
Result<void> OpenRouterStreamReader::event(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 6 || !line.starts_with("data: ")) continue;
    auto payload = line.substr(6);
    // The marker ends nothing by itself; the reading loop stops when the body does.
    if (payload == "[DONE]") continue;
    auto v = json::parse(payload);
    if (!v) return std::unexpected(Error(json::describe(payload, v.error())).context(fmt::format("invalid OpenRouter SSE data: {}", payload)));
    // The status was sent before the answer began, so a failure during the answer can show up only
    // inside the stream.
    if (auto m = json_string_at(*v, "/error/message")) return failf("OpenRouter provider error: {}", *m);
    // choices[0].delta: the pointer helpers read objects only.
    const json::Value* delta = nullptr;
    if (const auto* choices = member(*v, "choices"); choices && choices->is_array() && !choices->as_array().empty())
      delta = member(choices->as_array().front(), "delta");
    if (delta) {
      // Text is both published and gathered for the assistant message. Reasoning is published
      // only, so it does not go back to the model with the history.
      if (auto content = json_string_at(*delta, "/content"); content && !content->empty()) {
        result_.content += *content;
        emit_openrouter_event(output_, json::Object{{"part", json::Object{{"text", std::string(*content)}}}, {"type", "text"}});
      }
      if (auto reasoning = json_string_at(*delta, "/reasoning"); reasoning && !reasoning->empty())
        emit_openrouter_event(output_, json::Object{{"part", json::Object{{"text", std::string(*reasoning)}}}, {"type", "reasoning"}});
      if (const auto* calls = member(*delta, "tool_calls"); calls && calls->is_array()) merge_tool_call_deltas(result_.tool_calls, *calls);
    }
    // Stands outside the delta test because usage can come with an empty list of choices.
    if (const auto* usage = member(*v, "usage")) emit_openrouter_event(output_, openrouter_usage_event(*usage));
  }
  return {};
}

// Runs on a thread of the blocking pool and reports trouble as an outcome with success false,
// whose text the model gets to read. The permission is tested here whatever the request offered.
ToolOutcome run_openrouter_tool(const std::string& name, const json::Value& arguments, const OpenRouterTurnContext& c) {
  const bool builtin = name == "list_dir" || name == "read_file" || name == "write_file" || name == "run_command" ||
                       name == "wendro_team";
  const bool assistant = session_env_value(c.env, "AGENT_KIND") == "assistant";
  // The catalogue is asked only about names that are not built in. A built-in tool refused by the
  // mode therefore cannot be let through by a catalogue tool of the same name.
  const bool allowed = name == "list_dir" || name == "read_file" ||
                       (name == "write_file" && c.permission != OpenRouterPermission::plan) ||
                       (name == "run_command" && c.permission == OpenRouterPermission::default_mode) ||
                       (name == "wendro_team" && session_env_value(c.env, "TEAM_ID").has_value()) ||
                       (!builtin && session_env_value(c.env, "AGENT_ID").has_value() &&
                        is_catalog_tool(name, c.permission != OpenRouterPermission::plan, assistant));
  if (!allowed) return {false, fmt::format("tool {}' is not allowed in this permission mode", name)};
  // The whole command is one argument to the shell, so its quotes, pipes and variables are read by
  // the shell and not split here.
  if (name == "run_command") return run_tool_process("/bin/sh", {"-c", string_arg(arguments, "command")}, c);
  if (name == "wendro_team" || !builtin) {
    // A client named in the context comes before the one beside the daemon.
    auto cli = c.cli ? Result<std::string>(*c.cli) : client_beside_daemon();
    if (!cli) return {false, cli.error().to_string()};
    if (name == "wendro_team") {
      std::vector<std::string> words{"team"};
      // The words go to the client directly, with no shell in between.
      for (auto& word : split_command_words(string_arg(arguments, "arguments"))) words.push_back(std::move(word));
      return run_tool_process(*cli, std::move(words), c);
    }
    // One catalogue call through the agent tool server, which speaks JSON-RPC on its input.
    std::vector<std::string> args;
    // Case and surrounding blanks do not matter: " TRUE " and "1" both add the option, which
    // stands before the subcommand.
    const auto tls = session_env_value(c.env, "TLS");
    const std::string switched = tls ? text::ascii_lower(text::trim_space(*tls)) : std::string();
    if (switched == "true" || switched == "1") args.emplace_back("--tls");
    args.emplace_back("agent");
    args.emplace_back("mcp");
    // The request takes one line, ended by a newline. A fixed id is enough because each process is
    // sent a single request.
    const std::string request =
        json::to_compact(json::Object{{"id", std::uint64_t{1}},
                                      {"jsonrpc", "2.0"},
                                      {"method", "tools/call"},
                                      {"params", json::Object{{"arguments", arguments}, {"name", name}}}}) +
        "\n";
    OpenRouterTurnContext own = c;
    own.run_as_user.reset();  // the tool server talks to the daemon, never to the workspace
    auto ran = run_tool_process(*cli, std::move(args), own, request);
    // The output of a failed process is passed on as it is, so its error text is not replaced by
    // the parser's message about a missing response.
    if (!ran.success) return ran;
    return parse_agent_tool_reply(ran.output);
  }
  // The tools left at this point all name a path, and it has to pass here before the disk is
  // touched.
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
    // A directory is listed in no set order; sorting gives the same text for the same entries.
    std::sort(names.begin(), names.end());
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "\n" : "") + names[i];
    return {true, out};
  }
  if (name == "read_file") {
    std::ifstream in(*path, std::ios::binary);
    // On Linux a directory can be opened for reading, so a good stream is not proof of a file.
    // EISDIR is given for that case, and errno for a failed open.
    if (!in || fs::is_directory(*path, ec)) return {false, std::strerror(in ? EISDIR : errno)};
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // Invalid bytes are refused and not replaced as in process output, so the model does not take
    // altered text for the file's content.
    if (text::first_invalid_utf8(text) != std::string::npos) return {false, "stream did not contain valid UTF-8"};
    return {true, truncate_tool_output(std::move(text))};
  }
  // write_file
  if (session_env_value(c.env, "AGENT_KIND") == "assistant")
    if (auto refused = check_assistant_write(c.working_dir, *path)) return {false, *refused};
  const std::string content = string_arg(arguments, "content");
  fs::create_directories(path->parent_path(), ec);
  if (ec) return {false, ec.message()};
  // The file is replaced as a whole; the old content is gone once the open succeeds.
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  if (!out) return {false, std::strerror(errno)};
  out << content;
  // A full disk may show only when the buffered bytes are written out, so the flush has to succeed
  // before the count is reported.
  if (!out.flush()) return {false, std::strerror(errno)};
  return {true, fmt::format("wrote {} bytes", content.size())};
}

namespace {

namespace asio = boost::asio;

// What the back end shares with its turn: the stop, and the wake-up of a turn waiting for its
// prompt (set once a prompt was offered or the back end closed). The client's transfers end at
// once when the back end is stopped.
struct TurnState {
  // Set by close() and not cleared again; the turn reads it between steps, and the request's
  // cancelled callback reads it during a transfer.
  std::atomic<bool> killed{false};
  // Stays true once set, so a wake-up that comes before the turn starts to listen is still seen.
  std::atomic<bool> ready{false};
  async::ChangeSignal changed;
  asio::strand<asio::any_io_executor> strand;
  // Weak, so the state does not keep the client alive after the turn; a later stop then finds
  // nothing to cancel.
  std::weak_ptr<http::AsyncHttpClient> http;
  explicit TurnState(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  void wake() {
    // Stored before the signal: in the other order a woken turn could still read false and go back
    // to sleep.
    ready.store(true);
    changed.notify();
  }
};

// Publishes once every reader that must see each line has room: the turn waits on the loop
// while the agent's capture is a ring's budget behind.
asio::awaitable<void> emit_paced(const SessionOutput& output, json::Value line) {
  co_await async_wait_for_reliable_readers(*output.ring);
  emit_openrouter_event(output, line);
}

// The streamed answer: text, reasoning and usage lines are published as they come, each piece
// of the body once the capture has room for it; a refused request's body is kept for its error.
struct StreamSink {
  explicit StreamSink(const SessionOutput& output) : reader(output) {}
  int status = 0;
  std::string error_body;
  OpenRouterStreamReader reader;
};

// Outermost text only, as the turn shows it.
std::string own_message(const Error& e) {
  // An empty chain gives an empty text, not a read past its end.
  auto chain = e.chain();
  return chain.empty() ? std::string() : chain.front();
}

asio::awaitable<Result<StreamedCompletion>> stream_openrouter_completion(http::AsyncHttpClient& http, const OpenRouterTurnContext& c,
                                                                         const TurnState& state) {
  // The callback holds a reference to the state, which the task's shared pointer keeps alive for
  // the whole turn.
  http::Request request{.url = openrouter_url(c.base_url, "/chat/completions"),
                        .headers = {{"Authorization", "Bearer " + c.api_key},
                                    {"HTTP-Referer", "https://wendro.dev"},
                                    {"X-OpenRouter-Title", "Wendro"},
                                    {"Content-Type", "application/json"}},
                        .body = json::to_canonical(openrouter_request_body(c)),
                        .method = "POST",
                        .cancelled = [&state] { return state.killed.load(); }};
  auto stream = http.open(std::move(request));
  StreamSink sink(c.output);
  auto head = co_await stream->head();
  if (!head) co_return std::unexpected(std::move(head.error().error).context("sending OpenRouter request"));
  sink.status = head->status;
  const bool refused = sink.status < 200 || sink.status > 299;
  for (;;) {
    // Room is awaited before a piece is asked for; the lines of one piece are then published
    // together without further waits.
    if (!refused) co_await async_wait_for_reliable_readers(*c.output.ring);
    auto piece = co_await stream->next();
    if (!piece) co_return std::unexpected(std::move(piece.error().error));
    if (!*piece) break;
    if (refused) {
      sink.error_body.append(**piece);
      continue;
    }
    if (auto r = sink.reader.feed(**piece); !r) co_return std::unexpected(std::move(r.error()));
  }
  if (refused) co_return fail(openrouter_http_error(sink.status, sink.error_body));
  co_return sink.reader.take();
}

asio::awaitable<void> read_openrouter_key_credits(http::AsyncHttpClient& http, const OpenRouterTurnContext& c) {
  http::BodySink sink;
  http::Request request{.url = openrouter_url(c.base_url, "/key"),
                        .headers = {{"Authorization", "Bearer " + c.api_key}},
                        .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kKeyTimeout)};
  auto getting = http.get(std::move(request), sink);
  auto sent = co_await std::move(getting);
  std::optional<std::string> failure;
  // The first trouble found wins: a failed transfer, then a status of 400 or more, then a body
  // that is not JSON.
  if (!sent) failure = sent.error().error.to_string();
  else if (sink.status >= 400) failure = http::status_text(sink.status);
  std::optional<json::Value> reply;
  if (!failure) {
    auto v = json::parse(sink.body);
    if (!v) failure = json::describe(sink.body, v.error());
    else reply = std::move(*v);
  }
  if (failure) {
    openrouter_log().debug("could not read OpenRouter key credits", {kv("error", *failure)});
    co_return;
  }
  auto line = openrouter_key_credits_event(*reply);
  if (!line) {
    openrouter_log().debug("OpenRouter /key reply carried no credit data");
    co_return;
  }
  auto emitting = emit_paced(c.output, std::move(*line));
  co_await std::move(emitting);
}

// The failure's error and result lines, then the key's credits when a request was made.
asio::awaitable<Result<void>> finish_failed(http::AsyncHttpClient* http, const OpenRouterTurnContext& c, std::string text) {
  // One wait covers both lines below. The text is published and also returned, so the task can log
  // it and report a failed turn.
  co_await async_wait_for_reliable_readers(*c.output.ring);
  emit_openrouter_error(c.output, text);
  emit_openrouter_event(c.output, json::Object{{"error", text}, {"success", false}, {"type", "wendro_result"}});
  if (http) co_await read_openrouter_key_credits(*http, c);
  co_return fail(text);
}

// One turn. A stop ends it at the next step with nothing more published; a stop during a
// request ends the request at once.
asio::awaitable<Result<void>> run_openrouter_session(OpenRouterTurnContext& c, const std::string& prompt, http::AsyncHttpClient& http,
                                                     const TurnState& state, asio::thread_pool& pool) {
  // Nothing is sent without a key, so no client is passed on and the credits request is left out
  // too.
  if (c.api_key.empty()) {
    auto failed = finish_failed(nullptr, c, std::string(kKeyMissing));
    co_return co_await std::move(failed);
  }
  co_await async_wait_for_reliable_readers(*c.output.ring);
  emit_openrouter_event(c.output, json::Object{{"type", "step_start"}});
  json::Value user = json::Object{{"content", prompt}, {"role", "user"}};
  emit_openrouter_message(c.output, user);
  c.messages.push_back(std::move(user));
  // The count covers the requests of this prompt only; messages restored from earlier turns do not
  // use it up.
  for (int requests = 0; requests < kOpenRouterRequestLimit;) {
    ++requests;
    auto answer = co_await stream_openrouter_completion(http, c, state);
    // The stop comes before the error test, so a cancelled transfer ends without error lines. The
    // empty result counts as a turn without failure.
    if (state.killed.load()) co_return Result<void>();
    if (!answer) {
      auto failed = finish_failed(&http, c, own_message(answer.error()));
      co_return co_await std::move(failed);
    }
    json::Array calls;
    for (const auto& call : answer->tool_calls)
      calls.push_back(json::Object{{"function", json::Object{{"arguments", call.arguments}, {"name", call.name}}},
                                   {"id", call.id},
                                   {"type", "function"}});
    // The ids in tool_calls are those the tool messages below repeat as tool_call_id, so this
    // message has to come before them in the history.
    json::Value assistant = json::Object{{"content", answer->content.empty() ? json::Value() : json::Value(answer->content)},
                                         {"role", "assistant"},
                                         {"tool_calls", std::move(calls)}};
    co_await async_wait_for_reliable_readers(*c.output.ring);
    emit_openrouter_message(c.output, assistant);
    c.messages.push_back(std::move(assistant));
    if (answer->tool_calls.empty()) {
      emit_openrouter_event(c.output, json::Object{{"success", true}, {"summary", answer->content}, {"type", "wendro_result"}});
      co_await read_openrouter_key_credits(http, c);
      co_return Result<void>();
    }
    for (const auto& call : answer->tool_calls) {
      json::Value args;
      // The fallback object keeps the unreadable text, so the tool_use line still shows what the
      // model sent.
      if (auto parsed = json::parse(call.arguments); parsed && !call.arguments.empty()) args = std::move(*parsed);
      else args = json::Object{{"raw", call.arguments}};
      // Tools read and write files and run commands: on the blocking pool.
      auto run_tool = [&call, &args, &c] { return run_openrouter_tool(call.name, args, c); };
      ToolOutcome outcome = co_await run_blocking(pool, run_tool);
      // Leaves before the outcome is published or stored; calls that remain from the same answer
      // are not run.
      if (state.killed.load()) co_return Result<void>();
      co_await async_wait_for_reliable_readers(*c.output.ring);
      emit_openrouter_event(c.output, json::Object{{"part", json::Object{{"id", call.id},
                                                        {"state", json::Object{{"input", args},
                                                                               {"output", outcome.output},
                                                                               {"status", outcome.success ? "completed" : "error"}}},
                                                        {"tool", call.name}}},
                                  {"type", "tool_use"}});
      json::Value tool = json::Object{{"content", outcome.output}, {"role", "tool"}, {"tool_call_id", call.id}};
      emit_openrouter_message(c.output, tool);
      c.messages.push_back(std::move(tool));
    }
  }
  auto failed = finish_failed(&http, c, fmt::format("OpenRouter exceeded {} tool rounds", kOpenRouterRequestLimit));
  co_return co_await std::move(failed);
}

// One prompt, one turn, then the report: 0 when the turn ran well (or never ran), 1 when it
// failed. The turn waits for its prompt on the loop.
asio::awaitable<void> run_openrouter_turn_task(OpenRouterTurnContext context, std::shared_ptr<TurnChannel> channel,
                                               std::shared_ptr<TurnState> state, std::shared_ptr<http::AsyncHttpClient> http,
                                               std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion,
                                               asio::thread_pool* pool) {
  // The executor is the strand the task was spawned on, so the wake-up resumes the turn there.
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Listening starts before the flag is read. With the order reversed, a wake-up between the
    // test and the wait would be missed and the turn would sleep on.
    auto listener = state->changed.listen(executor);
    if (state->ready.load()) break;
    co_await listener.wait();
  }
  bool failed = false;
  // The prompt is there, or the channel closed: take() returns at once.
  if (auto prompt = channel->take(); prompt && !state->killed.load()) {
    // The context, state and client are owned by this coroutine's frame, so the references passed
    // here hold until the turn returns.
    auto r = co_await run_openrouter_session(context, *prompt, *http, *state, *pool);
    if (!r) {
      openrouter_log().warn("native OpenRouter turn failed", {kv("error", r.error().to_string())});
      failed = true;
    }
  }
  // The channel is closed and the flag set before the report, so whoever receives the completion
  // already finds exited() true.
  channel->close();
  exited->store(true);
  // The receiver may block (the session's event queue, its input lock): on the pool.
  auto report = [&completion, failed] {
    // Sent once on each path to the end, also when the channel closed without a prompt.
    completion.set_value(failed ? 1 : 0);
    return true;
  };
  co_await run_blocking(*pool, report);
}

// The back end: the prompt channel, the stop, the exited flag.
class OpenRouterBackend final : public TurnBackend {
 public:
  OpenRouterBackend(std::shared_ptr<TurnChannel> channel, std::shared_ptr<TurnState> state, std::shared_ptr<std::atomic<bool>> exited)
      : channel_(std::move(channel)), state_(std::move(state)), exited_(std::move(exited)) {}
  // Dropping the back end stops a running turn; the task keeps its own shared pointers and winds
  // down by itself.
  ~OpenRouterBackend() override { close(); }
  void close() override {
    // The flag comes first: a turn woken by the lines below then sees the stop and does not start
    // on a prompt that is still in the channel.
    state_->killed.store(true);
    channel_->close();
    state_->wake();
    // A request in flight ends now, not at its next piece.
    asio::post(state_->strand, [http = state_->http] {
      // Runs on the strand that the client was made for. It holds the weak pointer and not the
      // back end, so it may run after the back end is gone.
      if (auto client = http.lock()) client->cancel();
    });
  }
  Result<void> send_turn(std::string prompt) override {
    // The turn is woken only when the channel took the prompt; a refusal goes back to the caller.
    auto offered = channel_->offer(std::move(prompt));
    if (offered) state_->wake();
    return offered;
  }
  bool exited() const override { return exited_->load(); }
  Result<void> interrupt() override { return fail("this agent can only be stopped"); }

 private:
  std::shared_ptr<TurnChannel> channel_;
  std::shared_ptr<TurnState> state_;
  std::shared_ptr<std::atomic<bool>> exited_;
};

}  // namespace

Result<std::shared_ptr<TurnBackend>> spawn_openrouter_backend(OpenRouterSpawnRequest request) {
  // Without a loop there is nowhere to run the turn, and without the pool nowhere to run its tools
  // or its report.
  if (!request.loop || !request.blocking) return fail("internal error: an agent program needs the daemon's loop");
  auto context = openrouter_turn_context(request.working_dir, request.extra_args, request.earlier_lines, request.env);
  // Set by hand because openrouter_turn_context knows only the directory, the arguments, the
  // earlier lines and the environment.
  context.run_as_user = request.run_as_user;
  context.output = request.output;
  auto channel = std::make_shared<TurnChannel>("OpenRouter agent");
  // The turn and its HTTP client share this strand, so their handlers do not run at the same time
  // on different loop threads.
  auto state = std::make_shared<TurnState>(asio::make_strand(request.loop));
  auto http = std::make_shared<http::AsyncHttpClient>(state->strand, http::build_http_client());
  // Stored before the task starts, and while the local pointer still owns the client: the call
  // below moves it away.
  state->http = http;
  auto exited = std::make_shared<std::atomic<bool>>(false);
  // The channel, state and flag are copied into the task because the back end receives the
  // originals below; either side can then end first.
  spawn_logged(state->strand, "OpenRouter turn",
               run_openrouter_turn_task(std::move(context), channel, state, std::move(http), exited, std::move(request.completion),
                                        request.blocking));
  return std::shared_ptr<TurnBackend>(std::make_shared<OpenRouterBackend>(std::move(channel), std::move(state), std::move(exited)));
}

}  // namespace wendro::daemon::session
