/*
 * Converts Codex app-server messages into the session's own snake_case events, and builds the
 * requests and replies that travel the other way. A notification enters through
 * translate_app_server_notification, which picks a branch by method name and hands back an
 * optional event with a TurnOutcome; the turn/completed branch is the one that sets ended or
 * failed. The request builders use fixed ids, 2 for opening the thread and 3 for the turn, so a
 * caller sends them in that order and matches answers by id. Apart from the counter behind
 * codex_chat_tag, nothing here keeps state between calls.
 */
#include "daemon/session/agent_program/codex/app_server.hpp"

// The app-server's notifications as the session's Codex events, and the requests the daemon
// sends it.

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "daemon/session/agent_program/agent_output.hpp"
#include "util/json/members.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::session {

namespace {

// A value that is not an object and an object without the key both give null, so callers can probe
// nested JSON without checking its type first.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// Accepts only numbers held as unsigned. A negative number, a float, a string or a null pointer
// gives nothing, which lets callers tell "absent" from 0.
std::optional<std::uint64_t> whole_number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_unsigned()) return v->as_unsigned();
  return std::nullopt;
}

// Puts an underscore before each ASCII capital and lowers it: "commandExecution" becomes
// "command_execution", and a leading capital would give a leading underscore. Other bytes pass
// through unchanged.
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

// Replaces the first member with this key in place and appends when there is none, so setting a
// key twice does not leave it in the object twice.
void set_member(json::Object& object, std::string_view key, json::Value value) {
  for (auto& m : object)
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  object.push_back({std::string(key), std::move(value)});
}

// Both the id and the delta must be text, since the event is useless without the item it extends.
// An empty delta is still passed on.
std::optional<json::Value> item_delta_event(const json::Value& params, std::string_view kind) {
  const auto* id = member(params, "itemId");
  const auto* delta = member(params, "delta");
  if (!id || !id->is_string() || !delta || !delta->is_string()) return std::nullopt;
  return json::Value(json::Object{{"item", json::Object{{"delta", *delta}, {"id", *id}, {"type", std::string(kind)}}},
                                  {"type", "item.updated"}});
}

// The used share is required and the other two members are optional: usedPercent 42 with
// windowDurationMins 300 gives used_percent 42.0 and window_minutes 300, while a window without
// usedPercent gives nothing.
std::optional<json::Value> window_object(const json::Value* source) {
  if (!source) return std::nullopt;
  const auto* used = member(*source, "usedPercent");
  if (!used || !used->is_number()) return std::nullopt;
  double percent = used->is_float() ? used->as_float() : used->is_unsigned() ? static_cast<double>(used->as_unsigned())
                                                                             : static_cast<double>(used->as_signed());
  json::Object w{{"used_percent", percent}};
  if (auto minutes = whole_number(member(*source, "windowDurationMins"))) w.push_back({"window_minutes", *minutes});
  if (const auto* resets = member(*source, "resetsAt")) {
    // The reset time is sent as a signed number. An unsigned value above INT64_MAX is left out,
    // because the cast would otherwise turn it negative.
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

// The caller must have checked that "plan" is an array, as the pointer is dereferenced here
// without a test.
json::Value todo_list_item(const json::Value& params) {
  json::Array items;
  for (const auto& entry : member(params, "plan")->as_array()) {
    const auto* step = member(entry, "step");
    if (!step || !step->is_string()) continue;
    const auto* status = member(entry, "status");
    // An absent or unknown status reads as pending, so a status word this code does not know never
    // marks a step as done.
    std::string state = "pending";
    if (status && status->is_string()) {
      if (status->as_string() == "inProgress") state = "in_progress";
      else if (status->as_string() == "completed") state = "completed";
    }
    items.push_back(json::Object{{"completed", state == "completed"}, {"status", state}, {"text", *step}});
  }
  const auto* turn = member(params, "turnId");
  // The id comes from the turn, so successive plans of turn "t1" share the id "plan:t1" and a
  // reader can treat them as one item. Without a turnId the id is just "plan:".
  json::Object item{{"id", "plan:" + (turn && turn->is_string() ? turn->as_string() : std::string())},
                    {"items", std::move(items)},
                    {"type", "todo_list"}};
  if (const auto* why = member(params, "explanation"); why && why->is_string() && !text::trim_space(why->as_string()).empty())
    item.push_back({"explanation", *why});
  return json::Value(std::move(item));
}

Translation turn_completed(const json::Value& params) {
  // An absent turn is read as null, so its lookups find nothing and it ends as a failure with the
  // message "Codex turn failed".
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
  // Once "/error/message" resolves, the plain "message" is not consulted. If what it resolves to
  // is not text, the default built from the status stays.
  if (const auto* at = json_at(turn, "/error/message")) {
    if (at->is_string()) message = at->as_string();
  } else if (const auto* m = member(turn, "message"); m && m->is_string()) {
    message = m->as_string();
  }
  return {json::Value(json::Object{{"error", json::Object{{"message", message}}}, {"type", "turn.failed"}}), TurnOutcome::failed};
}

}  // namespace

// ---- Translation

std::optional<json::Value> convert_app_server_item(const json::Value& item) {
  const auto* type = member(item, "type");
  // The two skipped kinds are compared in their camelCase spelling, before the conversion below.
  // Passing this test also proves that the item is an object, which as_object relies on.
  if (!type || !type->is_string() || type->as_string() == "hookPrompt" || type->as_string() == "userMessage") return std::nullopt;
  json::Object out = item.as_object();
  const std::string kind = camel_to_snake(type->as_string());
  set_member(out, "type", kind);
  for (auto [from, to] : {std::pair{"aggregatedOutput", "aggregated_output"}, {"exitCode", "exit_code"}, {"durationMs", "duration_ms"}}) {
    // A renamed member is taken out and set again under its new key, so exitCode 1 ends up as
    // exit_code 1. The loop must stop after the erase, because erasing and appending invalidate
    // the iterator.
    for (auto it = out.begin(); it != out.end(); ++it)
      if (it->key == from) {
        auto value = std::move(it->value);
        out.erase(it);
        set_member(out, to, std::move(value));
        break;
      }
  }
  if (kind == "reasoning") {
    const std::vector<std::string> parts = json::read_text_lists(item, {"summary", "content"});
    // With no text found, "text" is left as the item had it rather than being set to an empty
    // string.
    if (!parts.empty()) {
      std::string joined = parts.front();
      for (std::size_t i = 1; i < parts.size(); ++i) joined.append("\n").append(parts[i]);
      set_member(out, "text", joined);
    }
  }
  return json::Value(std::move(out));
}

// All five counts are present in the result; one that is absent or not unsigned becomes 0.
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
    // The balance is passed on in whatever type it came, or as null when absent. The two flags are
    // true only for a literal true.
    record.push_back({"credits", json::Object{{"balance", balance ? *balance : json::Value()},
                                              {"has_credits", has && has->is_bool() && has->as_bool()},
                                              {"unlimited", unlimited && unlimited->is_bool() && unlimited->as_bool()}}});
  }
  if (const auto* plan = member(rate_limits, "planType"); plan && plan->is_string()) record.push_back({"plan_type", *plan});
  if (const auto* reached = member(rate_limits, "rateLimitReachedType"); reached && reached->is_string())
    record.push_back({"limit_reached", *reached});
  // An update with nothing recognisable in it gives no event, so readers do not receive an empty
  // record.
  if (record.empty()) return std::nullopt;
  return json::Value(json::Object{{"rate_limits", std::move(record)}, {"type", "rate_limits"}});
}

json::Value item_started_event(json::Value item) { return json::Object{{"item", std::move(item)}, {"type", "item.started"}}; }
json::Value item_completed_event(json::Value item) { return json::Object{{"item", std::move(item)}, {"type", "item.completed"}}; }

Translation translate_app_server_notification(std::string_view method, const json::Value& params) {
  Translation none;
  // An error notification becomes stderr text and leaves the turn running; the turn's failure is
  // reported by turn/completed alone.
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
    // Each plan update goes out as a completed item built from the plan in the params, with no
    // started event before it.
    return {item_completed_event(todo_list_item(params)), TurnOutcome::running};
  }
  if (method == "thread/tokenUsage/updated") {
    const auto* usage = member(params, "tokenUsage");
    const auto* total = usage ? member(*usage, "total") : nullptr;
    // The total is required, whereas the context window falls back to null and the last breakdown
    // is simply omitted.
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
  // Keeps the settings the app-server command line takes here and drops the rest: "-c a=1 --model
  // m --strict-config" leaves "-c a=1 --strict-config". The model and sandbox travel in
  // codex_thread_params instead.
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "-c" || a == "--config" || a == "--enable" || a == "--disable" || a == "--code-mode-host") {
      if (i + 1 < args.size()) {
        kept.push_back(a);
        // Advancing past the value keeps it from being read as a flag itself. A flag in last place
        // has no value and is dropped.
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
  // The first occurrence of a flag wins, and the bound of i + 1 keeps a flag in last place from
  // reading past the end.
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
  // Thread parameters are laid over the resume ones, replacing a member of the same key, so
  // thread_params must be an object.
  for (const auto& m : thread_params.as_object()) set_member(params, m.key, m.value);
  return json::Object{{"id", std::uint64_t{2}}, {"method", "thread/resume"}, {"params", std::move(params)}};
}

json::Value codex_turn_request(const std::string& thread_id, const std::string& prompt) {
  // A prompt that is just "/compact", ignoring surrounding space, asks for compaction instead of a
  // turn. It uses id 3 as well, so the caller waits for the same answer either way.
  if (text::trim_space(prompt) == "/compact")
    return json::Object{{"id", std::uint64_t{3}}, {"method", "thread/compact/start"}, {"params", json::Object{{"threadId", thread_id}}}};
  return json::Object{{"id", std::uint64_t{3}},
                      {"method", "turn/start"},
                      {"params", json::Object{{"input", json::Array{json::Object{{"text", prompt}, {"type", "text"}}}},
                                              {"threadId", thread_id}}}};
}

json::Value codex_server_reply(const json::Value& id, const json::Value* method) {
  const std::string name = method && method->is_string() ? method->as_string() : std::string();
  // Approval requests are declined, and other requests get JSON-RPC's error for an unsupported
  // method. The id is echoed as it came, whatever its type.
  if (name == "item/commandExecution/requestApproval" || name == "item/fileChange/requestApproval")
    return json::Object{{"id", id}, {"result", json::Object{{"decision", "decline"}}}};
  return json::Object{{"error", json::Object{{"code", std::int64_t{-32601}}, {"message", "unsupported app-server request: " + name}}},
                      {"id", id}};
}

std::string codex_chat_tag() {
  // The atomic counter keeps tags distinct between threads, and the process id keeps them distinct
  // between daemons running side by side. Process 812 gets "codex-chat-812-1" first.
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("codex-chat-{}-{}", ::getpid(), counter.fetch_add(1) + 1);
}

}  // namespace wendro::daemon::session
