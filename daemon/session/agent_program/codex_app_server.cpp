#include "daemon/session/agent_program/codex_app_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/output_pacing.hpp"
#include "util/clock.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process.hpp"
#include "util/platform/program_lookup.hpp"
#include "util/text/ascii.hpp"
#include "util/version.hpp"

namespace wendro::daemon::session {

namespace {

const Log& codex_log() {
  static const Log log("wendro_daemon::session::codex_app_server");
  return log;
}

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::optional<std::uint64_t> whole_number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_unsigned()) return v->as_unsigned();
  return std::nullopt;
}

std::string camel_to_snake(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

void set_member(json::Object& object, std::string_view key, json::Value value) {
  for (auto& m : object)
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  object.push_back({std::string(key), std::move(value)});
}

std::optional<json::Value> item_delta_event(const json::Value& params, std::string_view kind) {
  const auto* id = member(params, "itemId");
  const auto* delta = member(params, "delta");
  if (!id || !id->is_string() || !delta || !delta->is_string()) return std::nullopt;
  return json::Value(json::Object{{"item", json::Object{{"delta", *delta}, {"id", *id}, {"type", std::string(kind)}}},
                                  {"type", "item.updated"}});
}

std::optional<json::Value> window_object(const json::Value* source) {
  if (!source) return std::nullopt;
  const auto* used = member(*source, "usedPercent");
  if (!used || !used->is_number()) return std::nullopt;
  double percent = used->is_float() ? used->as_float() : used->is_unsigned() ? static_cast<double>(used->as_unsigned())
                                                                             : static_cast<double>(used->as_signed());
  json::Object w{{"used_percent", percent}};
  if (auto minutes = whole_number(member(*source, "windowDurationMins"))) w.push_back({"window_minutes", *minutes});
  if (const auto* resets = member(*source, "resetsAt")) {
    if (resets->is_signed()) w.push_back({"resets_at", resets->as_signed()});
    else if (resets->is_unsigned() && resets->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX))
      w.push_back({"resets_at", static_cast<std::int64_t>(resets->as_unsigned())});
  }
  return json::Value(std::move(w));
}

// The text of an "error" notification: "/error/message" when it resolves (it must be text, even
// when a plain "message" would be), else "message".
std::optional<std::string> error_text(const json::Value& params) {
  if (const auto* at = json_at(params, "/error/message")) {
    if (at->is_string()) return at->as_string();
    return std::nullopt;
  }
  const auto* m = member(params, "message");
  if (m && m->is_string()) return m->as_string();
  return std::nullopt;
}

json::Value todo_list_item(const json::Value& params) {
  json::Array items;
  for (const auto& entry : member(params, "plan")->as_array()) {
    const auto* step = member(entry, "step");
    if (!step || !step->is_string()) continue;
    const auto* status = member(entry, "status");
    std::string state = "pending";
    if (status && status->is_string()) {
      if (status->as_string() == "inProgress") state = "in_progress";
      else if (status->as_string() == "completed") state = "completed";
    }
    items.push_back(json::Object{{"completed", state == "completed"}, {"status", state}, {"text", *step}});
  }
  const auto* turn = member(params, "turnId");
  json::Object item{{"id", "plan:" + (turn && turn->is_string() ? turn->as_string() : std::string())},
                    {"items", std::move(items)},
                    {"type", "todo_list"}};
  if (const auto* why = member(params, "explanation"); why && why->is_string() && !text::trim_space(why->as_string()).empty())
    item.push_back({"explanation", *why});
  return json::Value(std::move(item));
}

Translation turn_completed(const json::Value& params) {
  const json::Value null_turn;
  const auto* turn_ptr = member(params, "turn");
  const json::Value& turn = turn_ptr ? *turn_ptr : null_turn;
  const auto* status = member(turn, "status");
  if (status && status->is_string() && (status->as_string() == "completed" || status->as_string() == "interrupted")) {
    json::Object event{{"type", "turn.completed"}, {"usage", json::Object{}}};
    if (status->as_string() == "interrupted") event.push_back({"interrupted", true});
    return {json::Value(std::move(event)), TurnOutcome::ended};
  }
  const std::string status_text = status && status->is_string() ? status->as_string() : "failed";
  std::string message = "Codex turn " + status_text;
  if (const auto* at = json_at(turn, "/error/message")) {
    if (at->is_string()) message = at->as_string();
  } else if (const auto* m = member(turn, "message"); m && m->is_string()) {
    message = m->as_string();
  }
  return {json::Value(json::Object{{"error", json::Object{{"message", message}}}, {"type", "turn.failed"}}), TurnOutcome::failed};
}

}  // namespace

// ---- The link

std::string app_server_message_line(const json::Value& message) { return json::to_canonical(message) + "\n"; }

Result<void> write_app_server_message(int fd, const json::Value& message) {
  const std::string line = app_server_message_line(message);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = platform::write_no_sigpipe(fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return fail("failed to write whole buffer");
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      struct pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, 1000);
      continue;
    }
    return fail(std::strerror(errno));
  }
  return {};
}

Result<json::Value> await_app_server_response(FdLineReader& reader, std::uint64_t id) {
  for (;;) {
    auto next = reader.next();
    if (next.status == FdLineReader::Status::end) return failf("Codex app-server exited while waiting for request {}", id);
    if (next.status == FdLineReader::Status::timeout) return fail(std::string(kAppServerTimedOut));
    if (next.status == FdLineReader::Status::error) return fail(next.line);
    auto value = json::parse(next.line);
    if (!value || !value->is_object()) continue;
    auto got = whole_number(value->find("id"));
    if (!got || *got != id) continue;
    if (const auto* error = value->find("error")) {
      const auto* message = member(*error, "message");
      return failf("Codex app-server request failed: {}",
                   message && message->is_string() ? message->as_string() : std::string("unknown app-server error"));
    }
    const auto* result = value->find("result");
    return result ? *result : json::Value();
  }
}

json::Value initialize_request() {
  return json::Object{
      {"id", std::uint64_t{1}},
      {"method", "initialize"},
      {"params", json::Object{{"capabilities", json::Object{{"experimentalApi", true}}},
                              {"clientInfo", json::Object{{"name", "wendro"}, {"title", "Wendro"}, {"version", std::string(kVersion)}}}}}};
}

Result<void> initialize_app_server(int fd, FdLineReader& reader) {
  if (auto r = write_app_server_message(fd, initialize_request()); !r) return r;
  if (auto r = await_app_server_response(reader, 1); !r) return std::unexpected(std::move(r.error()));
  return write_app_server_message(fd, json::Object{{"method", "initialized"}, {"params", json::Object{}}});
}

// ---- Translation

std::optional<json::Value> convert_app_server_item(const json::Value& item) {
  const auto* type = member(item, "type");
  if (!type || !type->is_string() || type->as_string() == "hookPrompt" || type->as_string() == "userMessage") return std::nullopt;
  json::Object out = item.as_object();
  const std::string kind = camel_to_snake(type->as_string());
  set_member(out, "type", kind);
  for (auto [from, to] : {std::pair{"aggregatedOutput", "aggregated_output"}, {"exitCode", "exit_code"}, {"durationMs", "duration_ms"}}) {
    for (auto it = out.begin(); it != out.end(); ++it)
      if (it->key == from) {
        auto value = std::move(it->value);
        out.erase(it);
        set_member(out, to, std::move(value));
        break;
      }
  }
  if (kind == "reasoning") {
    std::string joined;
    bool any = false;
    for (const char* key : {"summary", "content"})
      if (const auto* list = member(item, key); list && list->is_array())
        for (const auto& e : list->as_array())
          if (e.is_string()) {
            if (any) joined += '\n';
            joined += e.as_string();
            any = true;
          }
    if (any) set_member(out, "text", joined);
  }
  return json::Value(std::move(out));
}

json::Value codex_token_usage(const json::Value& breakdown) {
  auto count = [&](std::string_view key) { return whole_number(member(breakdown, key)).value_or(0); };
  return json::Object{{"cached_input_tokens", count("cachedInputTokens")}, {"input_tokens", count("inputTokens")},
                      {"output_tokens", count("outputTokens")},        {"reasoning_output_tokens", count("reasoningOutputTokens")},
                      {"total_tokens", count("totalTokens")}};
}

std::optional<json::Value> codex_rate_limits_event(const json::Value& rate_limits) {
  json::Object record;
  for (const char* key : {"primary", "secondary"})
    if (auto w = window_object(member(rate_limits, key))) record.push_back({key, std::move(*w)});
  if (const auto* credits = member(rate_limits, "credits"); credits && credits->is_object()) {
    const auto* has = member(*credits, "hasCredits");
    const auto* unlimited = member(*credits, "unlimited");
    const auto* balance = member(*credits, "balance");
    record.push_back({"credits", json::Object{{"balance", balance ? *balance : json::Value()},
                                              {"has_credits", has && has->is_bool() && has->as_bool()},
                                              {"unlimited", unlimited && unlimited->is_bool() && unlimited->as_bool()}}});
  }
  if (const auto* plan = member(rate_limits, "planType"); plan && plan->is_string()) record.push_back({"plan_type", *plan});
  if (const auto* reached = member(rate_limits, "rateLimitReachedType"); reached && reached->is_string())
    record.push_back({"limit_reached", *reached});
  if (record.empty()) return std::nullopt;
  return json::Value(json::Object{{"rate_limits", std::move(record)}, {"type", "rate_limits"}});
}

json::Value item_started_event(json::Value item) { return json::Object{{"item", std::move(item)}, {"type", "item.started"}}; }
json::Value item_completed_event(json::Value item) { return json::Object{{"item", std::move(item)}, {"type", "item.completed"}}; }

Translation translate_app_server_notification(std::string_view method, const json::Value& params) {
  Translation none;
  if (method == "error") {
    auto text = error_text(params);
    if (!text) return none;
    return {json::Value(json::Object{{"data", *text}, {"type", "stderr"}}), TurnOutcome::running};
  }
  if (method == "item/started" || method == "item/completed") {
    const auto* item = member(params, "item");
    if (!item) return none;
    auto converted = convert_app_server_item(*item);
    if (!converted) return none;
    return {method == "item/started" ? item_started_event(std::move(*converted)) : item_completed_event(std::move(*converted)),
            TurnOutcome::running};
  }
  if (method == "item/agentMessage/delta") return {item_delta_event(params, "agent_message"), TurnOutcome::running};
  if (method == "item/reasoning/summaryTextDelta") return {item_delta_event(params, "reasoning"), TurnOutcome::running};
  if (method == "turn/plan/updated") {
    const auto* plan = member(params, "plan");
    if (!plan || !plan->is_array()) return none;
    return {item_completed_event(todo_list_item(params)), TurnOutcome::running};
  }
  if (method == "thread/tokenUsage/updated") {
    const auto* usage = member(params, "tokenUsage");
    const auto* total = usage ? member(*usage, "total") : nullptr;
    if (!total) return none;
    const auto* window = member(*usage, "modelContextWindow");
    json::Object info{{"model_context_window", window ? *window : json::Value()}, {"total_token_usage", codex_token_usage(*total)}};
    if (const auto* last = member(*usage, "last")) info.push_back({"last_token_usage", codex_token_usage(*last)});
    return {json::Value(json::Object{{"info", std::move(info)}, {"type", "token_count"}}), TurnOutcome::running};
  }
  if (method == "account/rateLimits/updated") {
    const auto* limits = member(params, "rateLimits");
    if (!limits) return none;
    return {codex_rate_limits_event(*limits), TurnOutcome::running};
  }
  if (method == "turn/completed") return turn_completed(params);
  return none;
}

// ---- Requests

std::vector<std::string> app_server_config_args(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "-c" || a == "--config" || a == "--enable" || a == "--disable" || a == "--code-mode-host") {
      if (i + 1 < args.size()) {
        kept.push_back(a);
        kept.push_back(args[++i]);
      }
    } else if (a == "--strict-config") {
      kept.push_back(a);
    }
  }
  return kept;
}

json::Value codex_thread_params(const std::vector<std::string>& args, const std::string& working_dir) {
  json::Object params{{"cwd", working_dir}};
  auto after = [&](std::string_view flag) -> std::optional<std::string> {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return std::nullopt;
  };
  if (auto model = after("--model")) params.push_back({"model", *model});
  if (auto sandbox = after("--sandbox")) params.push_back({"sandbox", *sandbox});
  return json::Value(std::move(params));
}

json::Value codex_thread_request(const std::optional<std::string>& resume_id, const json::Value& thread_params) {
  if (!resume_id) return json::Object{{"id", std::uint64_t{2}}, {"method", "thread/start"}, {"params", thread_params}};
  json::Object params{{"excludeTurns", true}, {"threadId", *resume_id}};
  for (const auto& m : thread_params.as_object()) set_member(params, m.key, m.value);
  return json::Object{{"id", std::uint64_t{2}}, {"method", "thread/resume"}, {"params", std::move(params)}};
}

json::Value codex_turn_request(const std::string& thread_id, const std::string& prompt) {
  if (text::trim_space(prompt) == "/compact")
    return json::Object{{"id", std::uint64_t{3}}, {"method", "thread/compact/start"}, {"params", json::Object{{"threadId", thread_id}}}};
  return json::Object{{"id", std::uint64_t{3}},
                      {"method", "turn/start"},
                      {"params", json::Object{{"input", json::Array{json::Object{{"text", prompt}, {"type", "text"}}}},
                                              {"threadId", thread_id}}}};
}

json::Value codex_server_reply(const json::Value& id, const json::Value* method) {
  const std::string name = method && method->is_string() ? method->as_string() : std::string();
  if (name == "item/commandExecution/requestApproval" || name == "item/fileChange/requestApproval")
    return json::Object{{"id", id}, {"result", json::Object{{"decision", "decline"}}}};
  return json::Object{{"error", json::Object{{"code", std::int64_t{-32601}}, {"message", "unsupported app-server request: " + name}}},
                      {"id", id}};
}

std::string codex_chat_tag() {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("codex-chat-{}-{}", ::getpid(), counter.fetch_add(1) + 1);
}

namespace {

struct CodexTurnRun {
  platform::UniqueFd in, out;
  std::optional<std::string> resume_id;
  json::Value thread_params;
  std::shared_ptr<TurnChannel> channel;
  std::shared_ptr<ConversationSlot> conversation;
  SessionOutput output;
};

void publish_event(const SessionOutput& output, const json::Value& event) { publish_output_chunk_paced(output, json::to_canonical(event)); }

// The turn: true when it completed or was interrupted, false when it failed.
Result<bool> run_codex_turns(CodexTurnRun& run) {
  const int in = run.in.get();
  FdLineReader reader(run.out.get());
  if (auto r = initialize_app_server(in, reader); !r) return std::unexpected(std::move(r.error()));
  if (auto r = write_app_server_message(in, codex_thread_request(run.resume_id, run.thread_params)); !r)
    return std::unexpected(std::move(r.error()));
  auto thread = await_app_server_response(reader, 2);
  if (!thread) return std::unexpected(std::move(thread.error()));
  auto thread_id_text = json_string_at(*thread, "/thread/id");
  if (!thread_id_text) return fail("Codex app-server did not return a thread id");
  const std::string thread_id(*thread_id_text);
  {
    std::lock_guard lock(run.conversation->mutex);
    run.conversation->id = thread_id;
  }
  publish_event(run.output, json::Object{{"thread_id", thread_id}, {"type", "thread.started"}});

  auto prompt = run.channel->take();
  if (!prompt) return fail("Codex prompt channel closed before the turn started");
  if (auto r = write_app_server_message(in, codex_turn_request(thread_id, *prompt)); !r) return std::unexpected(std::move(r.error()));
  auto started = await_app_server_response(reader, 3);
  if (!started) return std::unexpected(std::move(started.error()));
  std::optional<std::string> turn_id;
  if (auto id = json_string_at(*started, "/turn/id")) turn_id = std::string(*id);
  if (auto r = write_app_server_message(in, json::Object{{"id", std::uint64_t{4}}, {"method", "account/rateLimits/read"}}); !r)
    codex_log().debug("could not request Codex rate limits", {kv("error", r.error().to_string())});

  int wake = run.channel->wake_fd();
  for (;;) {
    auto next = reader.next(wake);
    switch (next.status) {
      case FdLineReader::Status::end: return fail("Codex app-server stopped before completing the turn");
      case FdLineReader::Status::error:
      case FdLineReader::Status::timeout: return fail(next.line);
      case FdLineReader::Status::woken: {
        const int asked = run.channel->take_interrupts();
        // A stopped session: the exit watcher ends the child, which ends the reads.
        if (run.channel->closed()) wake = -1;
        for (int i = 0; i < asked; ++i) {
          if (!turn_id) {
            codex_log().warn("Codex did not name its turn, so it cannot be interrupted");
            continue;
          }
          if (auto r = write_app_server_message(
                  in, json::Object{{"id", std::uint64_t{5}}, {"method", "turn/interrupt"}, {"params", json::Object{{"threadId", thread_id}, {"turnId", *turn_id}}}});
              !r)
            return std::unexpected(std::move(r.error()));
        }
        continue;
      }
      case FdLineReader::Status::line: break;
    }
    auto line = json::parse(next.line);
    if (!line || !line->is_object()) continue;
    const auto* method = line->find("method");
    const auto* id = line->find("id");
    if (!method && id && whole_number(id) == 4u) {
      const auto* limits = json_at(*line, "/result/rateLimits");
      std::optional<json::Value> event;
      if (limits) event = codex_rate_limits_event(*limits);
      if (event) publish_event(run.output, *event);
      else codex_log().debug("Codex reported no rate limits", {kv("reply", json::to_canonical(*line))});
      continue;
    }
    if (id && method) {
      if (auto r = write_app_server_message(in, codex_server_reply(*id, method)); !r) return std::unexpected(std::move(r.error()));
      continue;
    }
    if (!method || !method->is_string()) continue;
    const json::Value null_params;
    const auto* params_ptr = line->find("params");
    const json::Value& params = params_ptr ? *params_ptr : null_params;
    if (method->as_string() == "turn/started" && !turn_id)
      if (auto t = json_string_at(params, "/turn/id")) turn_id = std::string(*t);
    auto translated = translate_app_server_notification(method->as_string(), params);
    if (translated.event) publish_event(run.output, *translated.event);
    if (translated.outcome == TurnOutcome::ended) return true;
    if (translated.outcome == TurnOutcome::failed) return false;
  }
}

// The turn task: the run, then its failure published as an "error" event and the outcome
// (false after a failure) handed to the exit watcher.
void codex_turn_task(CodexTurnRun run, std::shared_ptr<TurnDone> done) {
  auto outcome = run_codex_turns(run);
  // The pipes go first: the child sees its input closed before it is killed.
  run.in.reset();
  run.out.reset();
  run.channel->close();
  if (!outcome) {
    const auto chain = outcome.error().chain();
    publish_event(run.output, json::Object{{"message", chain.empty() ? std::string() : chain.front()}, {"type", "error"}});
  }
  done->finish(outcome.value_or(false));
}

// The same task under the name the process supervision gives it.
void run_codex_turn_task(CodexTurnRun run, std::shared_ptr<TurnDone> done) { codex_turn_task(std::move(run), std::move(done)); }

}  // namespace

Error app_server_spawn_error(std::string_view program, Error cause) {
  return std::move(cause).context(fmt::format("failed to spawn Codex app-server ({})", program));
}

void forward_codex_stderr(platform::UniqueFd err, SessionOutput output) { forward_server_stderr(std::move(err), std::move(output)); }

void watch_codex_app_server_exit(platform::Child child, std::shared_ptr<WakePipe> stop, std::shared_ptr<TurnDone> done,
                                 std::shared_ptr<std::atomic<bool>> exited, ExitCompletion completion) {
  watch_server_exit(std::move(child), std::move(stop), std::move(done), std::move(exited), std::move(completion));
}

// ---- Listings

Result<ServerChild> spawn_codex_app_server(const std::string& program, const std::string& working_dir,
                                           const std::optional<std::string>& run_as_user) {
  std::vector<std::string> args{"app-server", "--stdio"};
  std::string prog = program;
  if (run_as_user) {
    auto wrapped = build_run_as_helper_command(*run_as_user, prog, args, working_dir);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    prog = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  auto spawn_error = [&](Error cause) { return std::unexpected(app_server_spawn_error(program, std::move(cause))); };
  auto resolved = platform::resolve_program(prog);
  if (!resolved) return spawn_error(std::move(resolved.error()));
  auto child = platform::spawn({.program = *resolved,
                                .args = std::move(args),
                                .working_dir = working_dir,
                                .env = platform::Environment::inherited(),
                                .in = platform::Stdio::pipe(),
                                .out = platform::Stdio::pipe(),
                                .err = platform::Stdio::null()});
  if (!child) return spawn_error(std::move(child.error()));
  ServerChild out;
  out.in = std::move(child->in());
  out.out = std::move(child->out());
  out.child = std::move(*child);
  return out;
}

void stop_app_server(ServerChild& server) {
  server.in.reset();
  server.out.reset();
  if (server.child.running()) (void)server.child.kill();
}

Result<std::vector<json::Value>> list_codex_threads(int in, FdLineReader& reader, const CodexThreadQuery& query) {
  if (auto r = initialize_app_server(in, reader); !r) return std::unexpected(std::move(r.error()));
  if (query.kind == CodexThreadQuery::Kind::one) {
    if (auto r = write_app_server_message(in, json::Object{{"id", std::uint64_t{2}},
                                                           {"method", "thread/read"},
                                                           {"params", json::Object{{"includeTurns", false}, {"threadId", query.value}}}});
        !r)
      return std::unexpected(std::move(r.error()));
    auto result = await_app_server_response(reader, 2);
    if (!result) return std::unexpected(std::move(result.error()));
    if (const auto* thread = result->is_object() ? result->find("thread") : nullptr) return std::vector<json::Value>{*thread};
    return std::vector<json::Value>{};
  }
  std::vector<json::Value> threads;
  std::optional<std::string> cursor;
  for (std::uint64_t page = 1; page <= kThreadPages; ++page) {
    json::Object params{{"limit", std::uint64_t{100}},
                        {"sortDirection", "desc"},
                        {"sortKey", "updated_at"},
                        {"sourceKinds", json::Array{"cli", "vscode", "exec", "appServer", "unknown"}}};
    if (query.kind == CodexThreadQuery::Kind::folder) params.push_back({"cwd", query.value});
    if (cursor) params.push_back({"cursor", *cursor});
    if (auto r = write_app_server_message(in, json::Object{{"id", page + 1}, {"method", "thread/list"}, {"params", std::move(params)}}); !r)
      return std::unexpected(std::move(r.error()));
    auto result = await_app_server_response(reader, page + 1);
    if (!result) return std::unexpected(std::move(result.error()));
    const auto* data = result->is_object() ? result->find("data") : nullptr;
    if (!data || !data->is_array()) return fail("Codex app-server listed no threads");
    for (const auto& t : data->as_array()) threads.push_back(t);
    auto next = json_string_at(*result, "/nextCursor");
    if (!next) break;
    cursor = std::string(*next);
  }
  return threads;
}

Result<std::vector<json::Value>> list_codex_turns(int in, FdLineReader& reader, const std::string& thread_id, std::int64_t cutoff_ms) {
  if (auto r = initialize_app_server(in, reader); !r) return std::unexpected(std::move(r.error()));
  std::vector<json::Value> turns;
  std::optional<std::string> cursor;
  bool older = false;
  for (std::uint64_t page = 1; page <= kTurnPages && !older; ++page) {
    json::Object params{{"itemsView", "full"}, {"limit", std::uint64_t{20}}, {"sortDirection", "desc"}, {"threadId", thread_id}};
    if (cursor) params.push_back({"cursor", *cursor});
    if (auto r = write_app_server_message(in, json::Object{{"id", page + 1}, {"method", "thread/turns/list"}, {"params", std::move(params)}});
        !r)
      return std::unexpected(std::move(r.error()));
    auto result = await_app_server_response(reader, page + 1);
    if (!result) return std::unexpected(std::move(result.error()));
    const auto* data = result->is_object() ? result->find("data") : nullptr;
    if (!data || !data->is_array()) return fail("Codex app-server listed no turns");
    for (const auto& t : data->as_array()) {
      if (turn_started_before(t, cutoff_ms)) {
        older = true;
        continue;
      }
      turns.push_back(t);
    }
    auto next = json_string_at(*result, "/nextCursor");
    if (!next) break;
    cursor = std::string(*next);
  }
  std::reverse(turns.begin(), turns.end());
  return turns;
}

bool turn_started_before(const json::Value& turn, std::int64_t cutoff_ms) {
  const auto* started = member(turn, "startedAt");
  if (!started) return false;
  std::int64_t seconds;
  if (started->is_signed()) seconds = started->as_signed();
  else if (started->is_unsigned() && started->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX))
    seconds = static_cast<std::int64_t>(started->as_unsigned());
  else
    return false;
  // seconds * 1000 + 999, clamped to the signed range.
  std::int64_t ms;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) ms = seconds < 0 ? INT64_MIN : INT64_MAX;
  if (__builtin_add_overflow(ms, std::int64_t{999}, &ms)) ms = INT64_MAX;
  return ms < cutoff_ms;
}

namespace {

template <class Listing>
Result<std::vector<json::Value>> with_listing_server(const std::string& program, const std::string& working_dir,
                                                     const std::optional<std::string>& run_as_user, std::string_view timed_out,
                                                     Listing listing) {
  auto server = spawn_codex_app_server(program, working_dir, run_as_user);
  if (!server) return std::unexpected(std::move(server.error()));
  FdLineReader reader(server->out.get());
  reader.set_deadline(wendro::Clock::real().now_steady() + kListingLimit);
  auto result = listing(server->in.get(), reader);
  stop_app_server(*server);
  if (!result && result.error().to_string() == kAppServerTimedOut) return fail(std::string(timed_out));
  return result;
}

}  // namespace

Result<std::vector<json::Value>> list_codex_threads_with_timeout(const std::string& program, const std::string& working_dir,
                                                                 const std::optional<std::string>& run_as_user,
                                                                 const CodexThreadQuery& query) {
  return with_listing_server(program, working_dir, run_as_user, "Codex app-server did not list its threads in time",
                             [&](int in, FdLineReader& reader) { return list_codex_threads(in, reader, query); });
}

Result<std::vector<json::Value>> list_codex_turns_with_timeout(const std::string& program, const std::string& working_dir,
                                                               const std::optional<std::string>& run_as_user,
                                                               const std::string& thread_id, std::int64_t cutoff_ms) {
  return with_listing_server(program, working_dir, run_as_user, "Codex app-server did not list the thread's turns in time",
                             [&](int in, FdLineReader& reader) { return list_codex_turns(in, reader, thread_id, cutoff_ms); });
}

Result<std::shared_ptr<TurnBackend>> spawn_codex_app_server_backend(CodexSpawnRequest request) {
  static std::atomic<std::uint64_t> workloads{0};
  std::vector<std::string> args{"app-server", "--stdio"};
  for (auto& a : app_server_config_args(request.extra_args)) args.push_back(std::move(a));
  ServerSpawn spawn{.program = request.program,
                    .args = std::move(args),
                    .working_dir = request.working_dir,
                    .env = request.env,
                    .run_as_user = request.run_as_user,
                    .pipe_stdin = true,
                    .workload = server_workload_id(request.env, "codex-chat-", workloads),
                    .spawn_error = fmt::format("failed to spawn Codex app-server ({})", request.program),
                    .log_target = "wendro_daemon::session::codex_app_server",
                    .log_message = "spawning Codex app-server"};
  auto child = spawn_server_child(spawn);
  if (!child) return std::unexpected(std::move(child.error()));
  std::error_code ec;
  const std::string folder = std::filesystem::is_directory(request.working_dir, ec) ? request.working_dir
                                                                                    : std::filesystem::temp_directory_path(ec).string();
  auto channel = std::make_shared<TurnChannel>("Codex app-server");
  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<WakePipe>();
  auto done = std::make_shared<TurnDone>();
  CodexTurnRun run{.in = std::move(child->in),
                   .out = std::move(child->out),
                   .resume_id = request.resume_id,
                   .thread_params = codex_thread_params(request.extra_args, folder),
                   .channel = channel,
                   .conversation = request.conversation,
                   .output = request.output};
  std::thread(run_codex_turn_task, std::move(run), done).detach();
  forward_codex_stderr(std::move(child->err), request.output);
  watch_codex_app_server_exit(std::move(child->child), stop, done, exited, std::move(request.completion));
  return std::shared_ptr<TurnBackend>(std::make_shared<ServerBackend>(std::move(channel), std::move(exited), std::move(stop)));
}

}  // namespace wendro::daemon::session
