/*
 * Turns a session's arguments, environment and stored lines into the body of a chat-completion
 * request, and turns the streamed answer back into session lines and tool calls. The context is
 * built first and holds the history; the request body is derived from it and puts the system
 * message ahead of that history. The tools listed in the body depend on the permission and on
 * variables of the session's environment. The answer is fed chunk by chunk to the stream reader,
 * which publishes text, reasoning and usage as they come while it gathers the content and the
 * pieces of the tool calls for the caller to take at the end.
 */
#include "daemon/session/agent_program/openrouter/backend.hpp"

// The built-in agent's requests and their answers: the turn's context, the request body with its
// tool catalogue, the streamed answer's reader and the usage and credit lines.

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/agent_program/openrouter/assistant_prompt.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"

namespace wendro::daemon::session {

namespace {

namespace fs = std::filesystem;

// Gives null for a value that is no object, so callers can probe replies of unknown shape without
// a check of their own.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A missing, negative, fractional or non-numeric count reads as 0, so a partial usage object still
// yields a complete set of counts.
std::uint64_t count_at(const json::Value& v, std::string_view pointer) {
  const auto* at = json_at(v, pointer);
  return at && at->is_unsigned() ? at->as_unsigned() : 0;
}

// Published at once: the turn waits for the capture before each request.
void emit_openrouter_event(const SessionOutput& output, const json::Value& line) { publish_output_chunk(output, json::to_canonical(line)); }

}  // namespace

// Each argument is declared as a string and as required, so a tool with optional or typed
// arguments can't be described this way; the catalogue's tools bring their own schema instead.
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

std::string openrouter_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

OpenRouterTurnContext openrouter_turn_context(const std::string& working_dir, const std::vector<std::string>& args,
                                              const std::vector<std::string>& earlier_lines,
                                              const std::map<std::string, std::string>& env) {
  OpenRouterTurnContext c;
  // A key of blanks only counts as no key and leaves `api_key` empty; otherwise the value is kept
  // as it is, untrimmed.
  if (auto it = env.find("OPENROUTER_API_KEY"); it != env.end() && !text::trim_space(it->second).empty()) c.api_key = it->second;
  auto base = env.find("OPENROUTER_BASE_URL");
  c.base_url = base != env.end() ? base->second : std::string(kOpenRouterPublicBase);
  auto after = [&](std::string_view flag) -> std::optional<std::string> {
    // The first occurrence of a flag wins, and whatever follows it is its value. The bound `i + 1`
    // keeps a flag that stands last, with no value after it, from reading past the end; it counts
    // as absent.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return std::nullopt;
  };
  c.model = after("--model").value_or("openrouter/auto");
  c.reasoning_effort = after("--wendro-effort");
  auto permission = after("--wendro-permission");
  // A missing flag or an unknown value falls through to the default mode, the one mode in which
  // run_command is offered.
  c.permission = permission == "plan"           ? OpenRouterPermission::plan
                 : permission == "accept_edits" ? OpenRouterPermission::accept_edits
                                                : OpenRouterPermission::default_mode;
  std::error_code ec;
  // A working directory that is gone is replaced by the system's temporary folder, so the file
  // tools and child processes later resolve against that. The error code overloads keep a failed
  // lookup from throwing.
  c.working_dir = fs::is_directory(working_dir, ec) ? working_dir : fs::temp_directory_path(ec).string();
  c.env = env;
  c.messages = read_openrouter_messages(earlier_lines);
  return c;
}

// A line that is not valid JSON is skipped like one of another type, so one damaged line costs
// only its own message and not the whole history.
std::vector<json::Value> read_openrouter_messages(const std::vector<std::string>& lines) {
  std::vector<json::Value> messages;
  for (const auto& line : lines) {
    auto v = json::parse(line);
    if (!v || json_string_at(*v, "/type") != "openrouter_message") continue;
    if (const auto* m = member(*v, "message")) messages.push_back(*m);
  }
  return messages;
}

json::Array agent_tools_as_functions(const std::vector<AgentToolSpec>& specs, OpenRouterPermission permission) {
  json::Array out;
  for (const auto& spec : specs) {
    // Leaving a tool out of the list does not stop the model from naming it; is_catalog_tool
    // applies the same rule again when a call arrives.
    if (spec.mutating && permission == OpenRouterPermission::plan) continue;
    out.push_back(json::Object{{"function", json::Object{{"description", spec.description},
                                                         {"name", spec.name},
                                                         {"parameters", spec.input_schema}}},
                               {"type", "function"}});
  }
  return out;
}

// Looks the name up in the same list that openrouter_tool_specs offers for this value of
// `assistant`. An unknown name and a state-changing tool under plan both give false.
bool is_catalog_tool(std::string_view name, bool allow_mutating, bool assistant) {
  for (const auto& spec : agent_tools_for(assistant))
    if (spec.name == name && (allow_mutating || !spec.mutating)) return true;
  return false;
}

// Permissions widen the list step by step: plan has two file tools, accept_edits adds write_file,
// and default_mode adds run_command as well. run_openrouter_tool repeats these conditions when it
// runs a call, so a change here needs the same change there, or the model is offered tools that
// are then refused.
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

// Rebuilt for each request body, so an edit to the instructions file takes effect with the next
// request; the system message is never stored in `c.messages`.
json::Value openrouter_request_messages(const OpenRouterTurnContext& c) {
  json::Array messages;
  // The assistant's own prompt, then the workspace's instructions when it has any, stand first
  // as the system message.
  std::string system;
  if (session_env_value(c.env, "AGENT_KIND") == "assistant") system = std::string(assistant_system_prompt());
  // The first folder whose file opens is the only one used: the `break` is reached even when that
  // file is blank, so ".zaph" is read only if ".wendro" has no readable file.
  for (const char* folder : {".wendro", ".zaph"}) {
    std::ifstream in(fs::path(c.working_dir) / folder / "instructions.md");
    if (!in) continue;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    auto trimmed = text::trim_space(text);
    // The blank line goes in only when the assistant's prompt stands before it; for another agent
    // the instructions are the whole system message.
    if (!trimmed.empty()) system += (system.empty() ? "" : "\n\n") + std::string(trimmed);
    break;
  }
  if (!system.empty()) messages.push_back(json::Object{{"content", std::move(system)}, {"role", "system"}});
  for (const auto& m : c.messages) messages.push_back(m);
  return json::Value(std::move(messages));
}

// The effort is passed on unchecked. Without one the caller leaves the "reasoning" member out of
// the body altogether.
std::optional<json::Value> openrouter_reasoning_param(const std::optional<std::string>& effort) {
  if (!effort) return std::nullopt;
  return json::Value(json::Object{{"effort", *effort}});
}

// The team tool and the catalogue depend on TEAM_ID and AGENT_ID being set in the session,
// whatever their value, while the assistant's variant needs AGENT_KIND to equal "assistant".
// run_openrouter_tool tests the same variables.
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

// Joins the pieces of streamed tool calls by their index. Arguments `{"pa` and then `th":"a"}`,
// both with index 0, become `{"path":"a"}` in calls[0]; they are valid JSON only once the stream
// has ended. The caller must have checked that `deltas` is an array.
void merge_tool_call_deltas(std::vector<OpenRouterToolCall>& calls, const json::Value& deltas) {
  for (const auto& d : deltas.as_array()) {
    const auto* index = member(d, "index");
    // A piece without a usable index can't be matched to an earlier one, so it starts a new call
    // at the end of the list.
    std::size_t at = index && index->is_unsigned() ? static_cast<std::size_t>(index->as_unsigned()) : calls.size();
    if (at > 4096) continue;  // no model names thousands of calls; a bad index must not allocate
    // Indexes may arrive with gaps: index 2 on an empty list creates calls 0 and 1 as blank
    // entries, which stay blank unless later pieces fill them.
    if (calls.size() <= at) calls.resize(at + 1);
    auto& call = calls[at];
    if (const auto* id = member(d, "id"); id && id->is_string()) call.id += id->as_string();
    if (auto name = json_string_at(d, "/function/name")) call.name += *name;
    if (auto args = json_string_at(d, "/function/arguments")) call.arguments += *args;
  }
}

// The reply's prompt and completion totals include the cached and reasoning tokens, while the
// published parts must not overlap. With 1000 prompt tokens, 600 read from the cache and 100
// written to it, the input is 300; with 250 completion tokens, 50 of them reasoning, the output is
// 200.
json::Value openrouter_usage_event(const json::Value& u) {
  const auto prompt = count_at(u, "/prompt_tokens"), cached = count_at(u, "/prompt_tokens_details/cached_tokens"),
             written = count_at(u, "/prompt_tokens_details/cache_write_tokens"), completion = count_at(u, "/completion_tokens"),
             reasoning = count_at(u, "/completion_tokens_details/reasoning_tokens");
  // The comparison comes before the subtraction because the counts are unsigned: details that
  // exceed the total would wrap to a huge number, so they give 0.
  const std::uint64_t input = prompt > cached + written ? prompt - cached - written : 0;
  const std::uint64_t output = completion > reasoning ? completion - reasoning : 0;
  json::Object part{{"tokens", json::Object{{"cache", json::Object{{"read", cached}, {"write", written}}},
                                            {"input", input},
                                            {"output", output},
                                            {"reasoning", reasoning}}}};
  // The cost may arrive as an integer, such as 0, and is always published as a floating-point
  // number. With no numeric cost the member is left out, which keeps "unknown" apart from "free".
  if (const auto* cost = member(u, "cost"); cost && cost->is_number())
    part.push_back({"cost", cost->is_float() ? cost->as_float() : cost->is_unsigned() ? static_cast<double>(cost->as_unsigned())
                                                                                      : static_cast<double>(cost->as_signed())});
  return json::Object{{"part", std::move(part)}, {"type", "step_finish"}};
}

// Members are copied with whatever value they have, and those not listed here are dropped, so
// nothing else from the key's data reaches the session.
std::optional<json::Value> openrouter_key_credits_event(const json::Value& reply) {
  json::Object key;
  if (const auto* data = member(reply, "data"); data && data->is_object())
    for (const char* name : {"limit", "limit_remaining", "limit_reset", "usage", "usage_daily", "usage_weekly", "usage_monthly", "is_free_tier"})
      if (const auto* v = data->find(name)) key.push_back({name, *v});
  if (key.empty()) return std::nullopt;
  return json::Value(json::Object{{"openrouter_key", std::move(key)}, {"type", "wendro_usage"}});
}

std::string openrouter_http_error(int status, std::string_view body) {
  std::string text;
  text::append_lossy_utf8(text, body, false);
  std::string message(text::trim_space(text));
  // A JSON error body is reduced to its message, and another body is quoted whole, trimmed. Status
  // 402 with {"error":{"message":"No credits"}} gives "OpenRouter HTTP 402: No credits".
  if (auto v = json::parse(text))
    if (auto m = json_string_at(*v, "/error/message")) message = std::string(*m);
  return fmt::format("OpenRouter HTTP {}: {}", status, message);
}

// Chunks follow the network, not the events: one may end in the middle of an event or hold
// several. An error from an event ends the call at once, with later events left unread in the
// buffer.
Result<void> OpenRouterStreamReader::feed(std::string_view chunk) {
  // A character cut between two chunks is decoded whole, with the next chunk.
  std::string bytes = std::exchange(pending_, {});
  bytes.append(chunk);
  // Returns how many bytes were decoded; the rest is the start of an unfinished character. If a
  // chunk ends after the first byte of a two-byte "é", that byte waits in `pending_` rather than
  // becoming a replacement character.
  auto whole = text::append_lossy_utf8(buffer_, bytes, true);
  pending_ = bytes.substr(whole);
  for (;;) {
    auto end = buffer_.find("\n\n");
    // What remains has no closing blank line yet. It stays in `buffer_`, and the next chunk is
    // appended to it.
    if (end == std::string::npos) return {};
    std::string event = buffer_.substr(0, end);
    // The event is taken out before it is handled, so it is never read twice, even when handling
    // it fails.
    buffer_.erase(0, end + 2);
    if (auto r = this->event(event); !r) return r;
  }
}

Result<void> OpenRouterStreamReader::event(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Other lines of the event stream, such as comments that start with a colon and keep the
    // connection open, carry no data and are passed over.
    if (line.size() < 6 || !line.starts_with("data: ")) continue;
    auto payload = line.substr(6);
    if (payload == "[DONE]") continue;
    auto v = json::parse(payload);
    if (!v) return std::unexpected(Error(json::describe(payload, v.error())).context(fmt::format("invalid OpenRouter SSE data: {}", payload)));
    // A provider can fail after the HTTP status has already reported success; the error then comes
    // as an ordinary data line and has to end the turn here.
    if (auto m = json_string_at(*v, "/error/message")) return failf("OpenRouter provider error: {}", *m);
    // choices[0].delta: the pointer helpers read objects only.
    const json::Value* delta = nullptr;
    if (const auto* choices = member(*v, "choices"); choices && choices->is_array() && !choices->as_array().empty())
      delta = member(choices->as_array().front(), "delta");
    if (delta) {
      if (auto content = json_string_at(*delta, "/content"); content && !content->empty()) {
        // Kept as well as published: the reader's result needs the full text, while the session
        // shows each piece as it arrives.
        result_.content += *content;
        emit_openrouter_event(output_, json::Object{{"part", json::Object{{"text", std::string(*content)}}}, {"type", "text"}});
      }
      // Reasoning is only published; it is not part of the completion that take() hands back.
      if (auto reasoning = json_string_at(*delta, "/reasoning"); reasoning && !reasoning->empty())
        emit_openrouter_event(output_, json::Object{{"part", json::Object{{"text", std::string(*reasoning)}}}, {"type", "reasoning"}});
      if (const auto* calls = member(*delta, "tool_calls"); calls && calls->is_array()) merge_tool_call_deltas(result_.tool_calls, *calls);
    }
    if (const auto* usage = member(*v, "usage")) {
      const json::Value step = openrouter_usage_event(*usage);
      // The meter counts the very line that is published, and before it goes out, so both rest on
      // the same split of the tokens.
      if (usage_) note_turn_token_usage(*usage_, AgentProvider::OpenRouter, step);
      emit_openrouter_event(output_, step);
    }
  }
  return {};
}

}  // namespace wendro::daemon::session
