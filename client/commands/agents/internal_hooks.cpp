#include "client/commands/agents/internal_hooks.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/arg_helpers.hpp"
#include "client/connection/local_command_target.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "client/connection/pin_registry.hpp"
#include "client/session_env.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/json/parser.hpp"
#include "client/commands/plugins/plugin_exec.hpp"

namespace wendro::client {

namespace cm = client_message;
namespace sm = server_message;

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A text member that is a string with something besides white space, trimmed.
std::optional<std::string> trimmed_string_field(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  const auto t = trim(m->as_string());
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

// The hook payload on standard input: none on a terminal, or when it is not JSON.
std::optional<json::Value> read_hook_payload(const Console& console) {
  const int fd = console.in >= 0 ? console.in : STDIN_FILENO;
  if (::isatty(fd) == 1) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The agent's own session id (not the daemon's).
std::optional<std::string> hook_session_id(const json::Value& payload) { return trimmed_string_field(payload, "session_id"); }

// The transcript the Stop hook's payload on standard input names.
std::optional<std::filesystem::path> hook_transcript_path(const Console& console) {
  auto payload = read_hook_payload(console);
  if (!payload) return std::nullopt;
  auto path = trimmed_string_field(*payload, "transcript_path");
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

// A failed turn: none unless the payload names its error.
struct StopFailure {
  std::string error;
  std::optional<std::string> last_assistant_message;
};
std::optional<StopFailure> hook_stop_failure(const json::Value& payload) {
  auto error = trimmed_string_field(payload, "error");
  if (!error) return std::nullopt;
  return StopFailure{std::move(*error), trimmed_string_field(payload, "last_assistant_message")};
}

std::optional<Uuid> id_option(const InternalArgs& args, std::string_view option, std::string_view env) {
  if (auto text = args.value(option)) {
    if (auto id = Uuid::parse(*text)) return *id;
    return std::nullopt;
  }
  return uuid_from_env(env);
}

// Where hook commands connect: the session's daemon, with the typed or local daemon's token.
std::optional<mcp::ToolConnectSettings> hook_target(const RootOptions& root, const Console& console, std::string_view label) {
  auto target = resolve_local_command_target(console, root, daemon_socket_address(), label, LocalTokenSource::local_daemon);
  if (!target) return std::nullopt;
  return mcp::ToolConnectSettings{.host = target->host, .port = target->port, .token = target->token, .tls = root.tls};
}

enum class Outcome { done, no_token };

boost::asio::awaitable<Result<Outcome>> name_session(const InternalArgs& args, const RootOptions& root, const Console& console) {
  const auto session = id_option(args, "--session-id", "SESSION_ID");
  if (!session) co_return Outcome::done;
  const auto given = args.value("--name");
  if (!given) co_return fail("the following required arguments were not provided: --name <NAME>");
  const std::string name(trim(*given));
  if (name.empty()) co_return fail("session name cannot be empty");
  auto settings = hook_target(root, console, "internal name-session");
  if (!settings) co_return Outcome::no_token;
  auto connection = co_await mcp::connect_for_tools(*settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  const Uuid id = *session;
  ClientMessage request = ClientMessage::make(cm::RenameSession{.session_id = id, .name = name});
  DaemonConnection::Accepts accepts = [id](const ServerMessage& m) {
    const auto* updated = m.get<sm::SessionUpdated>();
    return updated && updated->session.id == id;
  };
  Result<Outcome> outcome = Outcome::done;
  if (auto sent = co_await connection->send(std::move(request)); !sent) {
    outcome = std::unexpected(std::move(sent.error()));
  } else {
    auto reply = co_await mcp::wait_for_reply(*connection, std::move(accepts));
    if (!reply) outcome = std::unexpected(std::move(reply.error()));
    else if (const auto* error = reply->get<sm::Error>()) outcome = fail("error: " + error->message);
  }
  co_await connection->close();
  co_return outcome;
}

boost::asio::awaitable<Result<Outcome>> stop(const InternalArgs& args, const RootOptions& root, const Console& console) {
  const char* role = std::getenv("WENDRO_TEAM_ROLE");
  if (!role) role = std::getenv("ZAPH_TEAM_ROLE");
  if (role && std::string_view(role) == "leader") co_return Outcome::done;  // a lead's stop is no worker result
  const auto team = id_option(args, "--team-id", "TEAM_ID");
  if (!team) co_return Outcome::done;
  const auto session = id_option(args, "--session-id", "SESSION_ID");
  if (!session) co_return fail("missing --session-id and WENDRO_SESSION_ID/ZAPH_SESSION_ID env");
  std::optional<std::filesystem::path> transcript;
  if (auto given = args.value("--transcript")) transcript = std::filesystem::path(*given);
  else transcript = hook_transcript_path(console);
  std::optional<std::string> result;
  if (transcript)
    if (auto last = last_assistant_text(*transcript)) result = std::move(*last);
  auto settings = hook_target(root, console, "internal stop");
  if (!settings) co_return Outcome::no_token;
  auto connection = co_await mcp::connect_for_tools(*settings);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // This path never claims success: the worker ended without reporting.
  ClientMessage request = ClientMessage::make(cm::ReportWorkerResult{
      .team_id = *team,
      .worker_session_id = *session,
      .success = args.flag("--failure") ? std::optional<bool>(false) : std::nullopt,
      .result = std::move(result),
      .reported_via = WorkerReportSource::StopHookFallback});
  Result<Outcome> outcome = Outcome::done;
  if (auto sent = co_await connection->send(std::move(request)); !sent) {
    outcome = std::unexpected(std::move(sent.error()));
  } else {
    // Whatever the daemon answers, the hook has done its part.
    auto accepts = accept_kind(ServerMessageKind::WorkerResultReceived);
    DaemonConnection::Accepts either = [accepts](const ServerMessage& m) {
      return accepts(m) || m.kind == ServerMessageKind::TeamUpdated;
    };
    (void)co_await mcp::wait_for_reply(*connection, std::move(either));
  }
  co_await connection->close();
  co_return outcome;
}

boost::asio::awaitable<Result<Outcome>> notify_state(const InternalArgs& args, const RootOptions& root, const Console& console) {
  const auto session = id_option(args, "--session-id", "SESSION_ID");
  if (!session) co_return Outcome::done;
  const auto payload = read_hook_payload(console);
  ClientMessage request;
  if (args.flag("--subagent")) {
    auto event = payload ? parse_subagent_event(*payload) : std::nullopt;
    if (!event) co_return Outcome::done;
    request = ClientMessage::make(cm::ReportSessionSubagent{.session_id = *session, .event = std::move(*event)});
  } else if (args.flag("--failed")) {
    auto failure = payload ? hook_stop_failure(*payload) : std::nullopt;
    if (!failure) co_return Outcome::done;
    request = ClientMessage::make(cm::AgentTurnFailed{
        .session_id = *session, .error = std::move(failure->error), .message = std::move(failure->last_assistant_message)});
  } else {
    const bool waiting = args.flag("--waiting") || !args.flag("--idle");
    std::optional<std::string> prompt;
    if (waiting) {
      prompt = args.value("--prompt");
      if (!prompt && payload) prompt = hook_waiting_prompt(*payload);
      if (!prompt && payload)
        if (auto path = trimmed_string_field(*payload, "transcript_path"))
          if (auto last = last_assistant_text(*path)) prompt = std::move(*last);
    }
    request = ClientMessage::make(cm::SetSessionAttention{.session_id = *session,
                                                          .waiting = waiting,
                                                          .reason = args.value("--reason"),
                                                          .prompt = std::move(prompt),
                                                          .conversation_id = payload ? hook_session_id(*payload) : std::nullopt});
  }
  auto settings = hook_target(root, console, "internal notify-state");
  if (!settings) co_return Outcome::no_token;
  // A daemon that cannot be reached or written to is no failure of the hook.
  auto connection = co_await mcp::connect_for_tools(*settings);
  if (!connection) co_return Outcome::done;
  (void)co_await connection->send(std::move(request));
  co_await connection->close();
  co_return Outcome::done;
}

}  // namespace

bool InternalArgs::flag(std::string_view name) const { return std::ranges::find(flags, name) != flags.end(); }

std::optional<std::string> InternalArgs::value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

Result<InternalArgs> internal_args_from(const cli::Matches& command) {
  if (command.path.size() < 2) return fail("a subcommand is required but one was not provided");
  // The table's argument ids beside the spellings the hook bodies read.
  static const std::pair<std::string_view, std::string_view> kValues[] = {
      {"name", "--name"}, {"session_id", "--session-id"}, {"team_id", "--team-id"},
      {"transcript", "--transcript"}, {"prompt", "--prompt"}, {"reason", "--reason"}};
  static const std::pair<std::string_view, std::string_view> kFlags[] = {
      {"failure", "--failure"}, {"waiting", "--waiting"}, {"idle", "--idle"}, {"failed", "--failed"},
      {"subagent", "--subagent"}};
  InternalArgs out{.subcommand = command.path[1]};
  for (const auto& [id, spelling] : kValues)
    if (auto value = command.one(id); value && command.source(id) == cli::ValueSource::command_line)
      out.values[std::string(spelling)] = *value;
  for (const auto& [id, spelling] : kFlags)
    if (command.flag(id)) out.flags.emplace_back(spelling);
  return out;
}

Result<std::optional<std::string>> last_assistant_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return failf("opening {}", path.string());
  std::optional<std::string> last;
  for (std::string line; std::getline(in, line);) {
    auto entry = json::parse(line);
    if (!entry || !entry->is_object()) continue;
    const json::Value* type = entry->find("type");
    if (!type || !type->is_string() || type->as_string() != "assistant") continue;
    std::optional<std::string> text;
    if (const json::Value* message = entry->find("message"); message && message->is_object())
      if (const json::Value* content = message->find("content"); content && content->is_array())
        for (const auto& part : content->as_array())
          if (const json::Value* t = member(part, "text"); t && t->is_string()) {
            text = t->as_string();
            break;
          }
    if (!text)
      if (const json::Value* t = entry->find("text"); t && t->is_string()) text = t->as_string();
    if (text) last = std::move(text);
  }
  if (in.bad()) return failf("reading {}", path.string());
  return last;
}

std::vector<std::string_view> asked_questions(const json::Array& questions) {
  std::vector<std::string_view> asked;
  for (const auto& q : questions) {
    const json::Value* question = member(q, "question");
    if (!question || !question->is_string()) continue;
    const auto text = trim(question->as_string());
    if (!text.empty()) asked.push_back(text);
  }
  return asked;
}

std::optional<std::string> hook_waiting_prompt(const json::Value& payload) {
  if (auto message = trimmed_string_field(payload, "message")) return message;
  const json::Value* input = member(payload, "tool_input");
  const json::Value* questions = input ? member(*input, "questions") : nullptr;
  if (!questions || !questions->is_array()) return std::nullopt;
  const auto asked = asked_questions(questions->as_array());
  if (asked.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(asked, "\n"));
}

std::optional<SessionSubagentEvent> parse_subagent_event(const json::Value& payload) {
  using E = SessionSubagentEvent;
  const auto event = trimmed_string_field(payload, "hook_event_name").value_or("");
  const auto tool = trimmed_string_field(payload, "tool_name").value_or("");
  const auto agent_id = trimmed_string_field(payload, "agent_id");
  const auto tool_use = trimmed_string_field(payload, "tool_use_id");
  const json::Value* input = member(payload, "tool_input");
  const json::Value none;
  const json::Value& in = input ? *input : none;
  const bool subagent_call = (tool == "Task" || tool == "task" || tool == "Agent") && !agent_id;
  if (event == "PreToolUse") {
    if (subagent_call && tool_use) {
      const json::Value* background = member(in, "run_in_background");
      return E{E::Spawned{.tool_use_id = *tool_use,
                          .name = trimmed_string_field(in, "name"),
                          .description = trimmed_string_field(in, "description"),
                          .agent_type = trimmed_string_field(in, "subagent_type"),
                          .background = background && background->is_bool() && background->as_bool()}};
    }
    if (!subagent_call && tool == "SendMessage")
      if (auto to = trimmed_string_field(in, "to")) return E{E::Messaged{.to = *to}};
    return std::nullopt;
  }
  if ((event == "PostToolUse" || event == "PostToolUseFailure") && subagent_call && tool_use)
    return E{E::Returned{.tool_use_id = *tool_use, .failed = event == "PostToolUseFailure"}};
  if (event == "SubagentStart" && agent_id)
    return E{E::Started{.agent_id = *agent_id, .agent_type = trimmed_string_field(payload, "agent_type")}};
  if (event == "SubagentStop" && agent_id) return E{E::Stopped{.agent_id = *agent_id}};
  if (event == "TeammateIdle")
    if (auto name = trimmed_string_field(payload, "teammate_name")) return E{E::TeammateIdle{.name = *name}};
  if (event == "SessionEnd") return E{E::Ended{}};
  return std::nullopt;
}

bool is_internal_command(const cli::Matches& command) { return command.is({"internal"}); }

boost::asio::awaitable<int> run_internal_command(const RootOptions& root, const cli::Matches& command,
                                                 const Console& console) {
  if (is_plugin_exec(command)) co_return run_plugin_exec(command, console);
  auto args = internal_args_from(command);
  if (!args) {
    console.eprint(error_report(args.error()));
    co_return 2;
  }
  Result<Outcome> outcome = Outcome::done;
  if (args->subcommand == "name-session") outcome = co_await name_session(*args, root, console);
  else if (args->subcommand == "stop") outcome = co_await stop(*args, root, console);
  else if (args->subcommand == "notify-state") outcome = co_await notify_state(*args, root, console);
  else outcome = failf("`wendro internal {}` is not an internal command", args->subcommand);
  if (!outcome) {
    console.eprint(error_report(outcome.error()));
    co_return 1;
  }
  co_return *outcome == Outcome::no_token ? 1 : 0;
}

}  // namespace wendro::client
