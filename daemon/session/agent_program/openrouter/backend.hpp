#pragma once
// The built-in OpenRouter agent: no agent program runs; each user turn is a loop of streaming
// chat-completion requests (at most 24) and the tool calls the model asks for, published as
// JSON lines of the session ("step_start", "text", "reasoning", "step_finish", "tool_use",
// "error", "openrouter_message", "wendro_result", "wendro_usage"). The "openrouter_message"
// lines are the conversation's record: the next start rebuilds the history from them. The API
// key travels only in the request's Authorization header and is never logged.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/session/agent_program/server/backend.hpp"
#include "daemon/session/agent_program/usage_tokens.hpp"
#include "protocol/assistant/agent_tools.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::session {

inline constexpr std::string_view kOpenRouterPublicBase = "https://openrouter.ai/api/v1";
inline constexpr int kOpenRouterRequestLimit = 24;

enum class OpenRouterPermission { plan, accept_edits, default_mode };

struct OpenRouterTurnContext {
  std::string model;
  std::string api_key;
  std::string base_url;
  std::optional<std::string> reasoning_effort;
  OpenRouterPermission permission = OpenRouterPermission::default_mode;
  std::string working_dir;
  std::optional<std::string> run_as_user;
  std::map<std::string, std::string> env;
  std::vector<json::Value> messages;
  SessionOutput output;
  std::shared_ptr<TurnUsageMeter> usage;  // the session's meter; none: nothing counted
  // The command-line client the team and agent tools run; none: the one beside the daemon.
  std::optional<std::string> cli;
};

struct OpenRouterToolCall {
  std::string id, name, arguments;
};
struct StreamedCompletion {
  std::string content;
  std::vector<OpenRouterToolCall> tool_calls;
};

// The context from the session: key and base from its environment, model (default
// "openrouter/auto"), effort and permission from the agent's arguments, history from its
// earlier "openrouter_message" lines.
OpenRouterTurnContext openrouter_turn_context(const std::string& working_dir, const std::vector<std::string>& args,
                                              const std::vector<std::string>& earlier_lines,
                                              const std::map<std::string, std::string>& env);

// The chat messages of a stored transcript: the "message" of every "openrouter_message" line, of
// any kind, in line order; other lines are passed over.
std::vector<json::Value> read_openrouter_messages(const std::vector<std::string>& lines);

json::Value openrouter_request_body(const OpenRouterTurnContext& context);
// The system message (for the assistant its built-in prompt, then the workspace's
// instructions.md), then the whole history.
json::Value openrouter_request_messages(const OpenRouterTurnContext& context);
std::optional<json::Value> openrouter_reasoning_param(const std::optional<std::string>& effort);
// list_dir and read_file; write_file unless plan; run_command only in the default mode;
// wendro_team for a team member (`team`); the agent tool catalogue for a durable agent
// (`catalog`), the assistant's or an ordinary agent's (`assistant`).
json::Value openrouter_tool_specs(OpenRouterPermission permission, bool team = false, bool catalog = false,
                                  bool assistant = false);
// The catalogue's tools as function entries, in catalogue order; under plan without the ones
// that change state.
json::Array agent_tools_as_functions(const std::vector<AgentToolSpec>& specs, OpenRouterPermission permission);
// Whether a name that is not a built-in tool names a catalogue tool the session may call.
bool is_catalog_tool(std::string_view name, bool allow_mutating, bool assistant);
json::Value openrouter_function_spec(std::string_view name, std::string_view description, std::initializer_list<std::string_view> args);
// {"openrouter_key": the credit members of the /key reply, "type":"wendro_usage"}; none without any.
std::optional<json::Value> openrouter_key_credits_event(const json::Value& reply);
// "{base without trailing slashes}{path}".
std::string openrouter_url(std::string_view base, std::string_view path);
void merge_tool_call_deltas(std::vector<OpenRouterToolCall>& calls, const json::Value& deltas);
// The "step_finish" line of a usage object.
json::Value openrouter_usage_event(const json::Value& usage);
// "OpenRouter HTTP {status}: {message}" for a refused request.
std::string openrouter_http_error(int status, std::string_view body);

// The streamed answer's reader: "\n\n"-separated events, "data: " payloads, "[DONE]" skipped.
// Publishes text, reasoning and step_finish lines as they come.
class OpenRouterStreamReader {
 public:
  explicit OpenRouterStreamReader(const SessionOutput& output, std::shared_ptr<TurnUsageMeter> usage = nullptr)
      : output_(output), usage_(std::move(usage)) {}
  Result<void> feed(std::string_view chunk);
  StreamedCompletion take() { return std::move(result_); }

 private:
  Result<void> event(std::string_view text);
  const SessionOutput& output_;
  std::shared_ptr<TurnUsageMeter> usage_;  // counts the step_finish lines
  std::string pending_;  // bytes of a character cut between chunks
  std::string buffer_;
  StreamedCompletion result_;
};

struct ToolOutcome {
  bool success = false;
  std::string output;
};
// Agent configuration: the agents' and git's folders, shell profiles, instruction files.
bool is_agent_config_path(const std::filesystem::path& path);
// The refusal of a write the built-in assistant may not make, by the target's name and by its
// real location.
std::optional<std::string> check_assistant_write(const std::filesystem::path& workspace, const std::filesystem::path& target);
// The agent tool server's answer to one call: the first line that is JSON decides.
ToolOutcome parse_agent_tool_reply(std::string_view output);
ToolOutcome run_openrouter_tool(const std::string& name, const json::Value& arguments, const OpenRouterTurnContext& context);

struct OpenRouterSpawnRequest {
  std::string working_dir;
  std::vector<std::string> extra_args;
  std::vector<std::string> earlier_lines;
  std::map<std::string, std::string> env;
  std::optional<std::string> run_as_user;
  SessionOutput output;
  std::shared_ptr<TurnUsageMeter> usage;
  ExitCompletion completion;
  // The loop the turn runs on (a strand of its own) and the pool its tools run on.
  boost::asio::any_io_executor loop;
  boost::asio::thread_pool* blocking = nullptr;
};
// Error: "internal error: an agent program needs the daemon's loop" without `loop` or `blocking`.
Result<std::shared_ptr<TurnBackend>> spawn_openrouter_backend(OpenRouterSpawnRequest request);

}  // namespace wendro::daemon::session
