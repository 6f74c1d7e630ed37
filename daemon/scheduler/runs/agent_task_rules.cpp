/*
 * Decides whether an agent task may run, titles its run and reads the verdict on a finished turn
 * from transcript lines. The verdict collects JSON lines from the newest back to the last
 * `wendro_user` line, searches them all for a failure and only then for assistant text. Lines that
 * are not JSON objects are skipped rather than reported.
 */
#include "daemon/scheduler/runs/agent_task_rules.hpp"

#include <fmt/format.h>

#include "util/json/parser.hpp"

namespace wendro::daemon::scheduler {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = s.find_first_not_of(kSpace);
  // Blank text has to leave here, since `substr` throws on a start of `npos`. Otherwise "  a b "
  // gives first 2 and last 4, hence a length of 3.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// A missing value and one that is not a string both give empty text, so callers treat empty as
// absent.
std::string text_of(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }
std::string type_of(const json::Value& v) { return text_of(v.find("type")); }
bool is_true(const json::Value* v) { return v && v->is_bool() && v->as_bool(); }

// An error as text: a string, or an object's `message`.
std::optional<std::string> error_text(const json::Value* e) {
  if (!e) return std::nullopt;
  if (e->is_string()) return e->as_string();
  if (e->is_object())
    if (const auto* m = e->find("message"); m && m->is_string()) return m->as_string();
  return std::nullopt;
}

// The assistant text a line carries in the provider's format; none for other lines.
std::optional<std::string> assistant_text(AgentProvider provider, const json::Value& line) {
  const auto type = type_of(line);
  if (provider == AgentProvider::Claude && type == "assistant") {
    const auto* message = line.find("message");
    const auto* content = message ? message->find("content") : nullptr;
    if (!content || !content->is_array()) return std::nullopt;
    std::string out;
    // Text parts are joined without a separator and other parts are skipped. A message without
    // text gives none, which lets the search go on to an older line.
    for (const auto& part : content->as_array())
      if (part.is_object() && type_of(part) == "text") out += text_of(part.find("text"));
    return out.empty() ? std::nullopt : std::optional<std::string>(out);
  }
  if (provider == AgentProvider::Codex && type == "item.completed") {
    const auto* item = line.find("item");
    if (item && item->is_object())
      if (auto t = text_of(item->find("text")); !t.empty()) return t;
    return std::nullopt;
  }
  if ((provider == AgentProvider::OpenCode || provider == AgentProvider::OpenRouter) && type == "text") {
    const auto* part = line.find("part");
    if (part && part->is_object())
      if (auto t = text_of(part->find("text")); !t.empty()) return t;
    return std::nullopt;
  }
  return std::nullopt;
}

// Whether the line ends the turn as failed, and with which text.
std::optional<std::string> failure_of(const json::Value& line) {
  if (const auto* f = line.find("wendro_failure"); f && f->is_object()) {
    // An echo or a recovered failure does not count, and the line is done with at once. A
    // `recovery` of null is the same as having none.
    if (is_true(f->find("echo"))) return std::nullopt;
    if (const auto* r = f->find("recovery"); r && !r->is_null()) return std::nullopt;
    auto detail = text_of(f->find("detail"));
    return detail.empty() ? std::string("The agent's turn failed.") : detail;
  }
  const auto type = type_of(line);
  if (type == "result" && is_true(line.find("is_error"))) {
    const auto* r = line.find("result");
    return r && r->is_string() ? r->as_string() : std::string("The agent's turn failed.");
  }
  if (type == "turn.failed") return error_text(line.find("error")).value_or("The agent's turn failed.");
  if (type == "wendro_result") {
    const auto* ok = line.find("success");
    // Only an explicit false fails the turn; a missing or non-boolean `success` does not.
    if (ok && ok->is_bool() && !ok->as_bool()) return error_text(line.find("error")).value_or("The agent's turn failed.");
  }
  return std::nullopt;
}

}  // namespace

Result<void> check_agent_task_spec(bool flag_on, const AgentTaskSpec& spec) {
  if (!flag_on) return fail("Agent tasks are off. Turn on tasks.agent_executor in Settings > Labs.");
  if (spec.provider == AgentProvider::OpenRouter) return fail("an agent task runs Claude Code, Codex or OpenCode");
  // Trimming serves the blank test only. The limit below counts the untrimmed prompt in bytes:
  // 65536 pass, 65537 are refused with "64 KiB" in the message.
  if (trim(spec.prompt).empty()) return fail("an agent task needs a prompt");
  if (spec.prompt.size() > kAgentTaskPromptLimit)
    return failf("an agent task's prompt is limited to {} KiB", kAgentTaskPromptLimit / 1024);
  return {};
}

std::string agent_task_title(const std::optional<std::string>& task_name, std::string_view local_time) {
  return fmt::format("{} {}", task_name.value_or("Agent task"), local_time);
}

TurnOutcome agent_task_turn_outcome(AgentProvider provider, const std::vector<std::string>& lines) {
  std::vector<json::Value> turn;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto v = json::parse(*it);
    if (!v || !v->is_object()) continue;
    // Stops before the user line is stored, so the failures and texts of earlier turns cannot
    // affect this verdict.
    if (type_of(*v) == "wendro_user") break;
    turn.push_back(std::move(*v));  // newest first
  }
  // A separate pass over the whole turn, so a failure wins even when a newer line carries
  // assistant text. Among several failures the newest gives the text.
  for (const auto& line : turn)
    if (auto failure = failure_of(line)) return TurnOutcome{.failed = true, .text = std::move(*failure)};
  for (const auto& line : turn)
    if (auto text = assistant_text(provider, line)) return TurnOutcome{.failed = false, .text = std::move(*text)};
  // A turn with neither a failure nor text counts as not failed, with no text.
  return TurnOutcome{};
}

}  // namespace wendro::daemon::scheduler
