/*
 * Turns one parsed output line into a failure, sorts that failure into a kind and picks a recovery
 * for it. decide_turn_recovery drives this: classify_turn_failure extracts message and status,
 * failure_kind matches them against the text tables, and the counters in TurnRecoveryState limit
 * what may still be tried. A wait for a usage reset is chosen only if note_rate_limit_reset has
 * already stored the reset time in that same state. The authentication functions are a separate
 * path that takes raw text and shares just the kAuthTexts table with the sorting.
 */
#include "daemon/session/agent_program/agent_failure.hpp"

#include <span>
#include <limits>

#include "daemon/session/agent_program/agent_output.hpp"
#include "util/json/parser.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::session {

namespace {

using Texts = std::span<const std::string_view>;

// Entries here and in the tables down to kNetwork must be lower case, since they are searched for
// in a lowered copy of the message; an entry with a capital would never match.
constexpr std::string_view kLogin[] = {"authentication_error", "failed to authenticate", "oauth session expired",
                          "not logged in",        "please log in",          "invalid x-api-key"};
constexpr std::string_view kOutdated[] = {"does not support this model", "requires a newer version", "or newer is required",
                             "newer version is required", "please upgrade to the latest"};
constexpr std::string_view kContext[] = {"prompt is too long", "context length", "context_length_exceeded", "context window",
                            "context limit",      "maximum context", "too many tokens"};
constexpr std::string_view kModel[] = {"model_not_found",          "model not found",         "unknown model",
                          "invalid model",            "no such model",           "not a valid model",
                          "model is not supported",   "model is not available",  "does not have access to model",
                          "do not have access to model"};
constexpr std::string_view kUsage[] = {"rate limit",    "rate_limit",      "usage limit",        "limit reached",
                          "hit your limit", "out of credits", "credit balance",     "insufficient_quota",
                          "exceeded your current quota",      "payment required"};
constexpr std::string_view kOverload[] = {"overloaded",  "internal server error", "service unavailable",     "bad gateway",
                             "gateway timeout", "server_error",      "server error mid-response"};
constexpr std::string_view kNetwork[] = {"econnreset",        "econnrefused",          "etimedout",         "enotfound",
                            "eai_again",         "fetch failed",          "socket hang up",    "network error",
                            "connection error",  "connection refused",    "connection reset",  "timed out",
                            "unable to connect", "could not resolve host", "connection lost",  "response stopped arriving",
                            "response stalled",  "never arrived",          "stream was malformed", "went to sleep"};
// Searched in the text as it was written, so case matters and both spellings of a phrase are
// listed where both should match. auth_failure_text uses this table too, so a new entry affects
// more than failure_kind.
constexpr std::string_view kAuthTexts[] = {"Invalid API key", "invalid api key",     "OAuth token has expired", "authentication_failed",
                              "Please run /login", "claude auth login", "Unauthorized",            "unauthorized",
                              "No API key found", "OPENROUTER_API_KEY", "OpenRouter HTTP 401",     "opencode auth login"};

// Plain substring search with no word boundaries: "rate limit" also matches inside "rate limits".
// Keep entries long enough not to occur in unrelated messages.
bool holds_any(std::string_view text, Texts texts) {
  for (auto t : texts)
    if (text.find(t) != std::string_view::npos) return true;
  return false;
}

// The member's string trimmed, counted only when something is left.
std::optional<std::string> trimmed_at(const json::Value& line, std::string_view pointer) {
  auto s = json_string_at(line, pointer);
  if (!s) return std::nullopt;
  auto t = text::trim_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The first path holding an unsigned number wins. A null or a string at an earlier path is passed
// over, so {"api_error_status":null,"error":{"status":503}} gives 503.
std::optional<std::uint64_t> status_of(const json::Value& line) {
  for (std::string_view p : {"/api_error_status", "/error_status", "/error/status", "/error/data/statusCode"}) {
    const json::Value* v = json_at(line, p);
    if (v && v->is_unsigned()) return v->as_unsigned();
  }
  return std::nullopt;
}

// A missing member or one that is not a boolean counts as false.
bool is_true(const json::Value* v) { return v && v->is_bool() && v->as_bool(); }

}  // namespace

std::optional<std::string> failure_text_from_errors_array(const json::Value& event) {
  const json::Value* errors = json_at(event, "/errors");
  if (!errors || !errors->is_array()) return std::nullopt;
  std::string joined;
  // A flag instead of a test for an empty result, so that an empty first element still gets its
  // separator: ["a",3,"b"] gives "a", line feed, "b", and ["","b"] gives a line feed and "b".
  bool first = true;
  for (const auto& e : errors->as_array()) {
    if (!e.is_string()) continue;
    if (!first) joined += '\n';
    joined += e.as_string();
    first = false;
  }
  // Trimming only decides whether the text is blank; the joined text goes back with its outer
  // white space.
  if (text::trim_space(joined).empty()) return std::nullopt;
  return joined;
}

std::optional<std::string> failure_text_from_error_message(const json::Value& event) {
  return trimmed_at(event, "/error/message");
}

// Each provider has its own line types for errors, tried first; "wendro_result" is handled last
// and for every provider. None means the line is no failure, which covers interrupted turns as
// well as ordinary output.
std::optional<TurnFailure> classify_turn_failure(AgentProvider provider, const json::Value& line) {
  auto type = line_type(line);
  if (!type) return std::nullopt;
  TurnFailure f{.status = status_of(line)};
  using P = AgentProvider;
  if (provider == P::Claude && *type == "assistant") {
    const json::Value* error = json_at(line, "/error");
    const json::Value* content = json_at(line, "/message/content");
    const bool synthetic = json_string_at(line, "/message/model") == "<synthetic>";
    // An ordinary assistant reply ends here. It counts as a failure only with the "<synthetic>"
    // model or a non-null error, and then only if its content is an array.
    if (!(synthetic || (error && !error->is_null())) || !content || !content->is_array()) return std::nullopt;
    bool first = true;
    // Items without a text are skipped. If none has one, the failure is still returned, with an
    // empty message.
    for (const auto& item : content->as_array()) {
      auto text = json_string_at(item, "/text");
      if (!text) continue;
      if (!first) f.message += '\n';
      f.message += *text;
      first = false;
    }
    // Makes decide_turn_recovery report this as an echo without marking the failure as seen, so a
    // "result" line that follows can still get the recovery.
    f.from_assistant_message = true;
    return f;
  }
  if (provider == P::Claude && *type == "result") {
    auto reason = json_string_at(line, "/terminal_reason");
    // Both aborted reasons mean the reply was cut short, so they give no failure even when
    // is_error is true.
    if (!is_true(json_at(line, "/is_error")) || reason == "aborted_tools" || reason == "aborted_streaming") return std::nullopt;
    // Falls from the result text to the errors array and then to a fixed sentence, so the message
    // is never blank.
    f.message = trimmed_at(line, "/result")
                    .or_else([&] { return failure_text_from_errors_array(line); })
                    .value_or("Claude ended the reply with an error");
    return f;
  }
  if (provider == P::Codex && *type == "error") {
    f.message = trimmed_at(line, "/message")
                    .or_else([&] { return failure_text_from_error_message(line); })
                    .value_or("Codex reported an error");
    return f;
  }
  if (provider == P::Codex && *type == "turn.failed") {
    // If an "error" line came earlier with the same recovery state, this one becomes its echo in
    // decide_turn_recovery.
    f.message = trimmed_at(line, "/error/message").value_or("Codex reported a failed turn");
    return f;
  }
  if ((provider == P::OpenCode || provider == P::OpenRouter) && *type == "error") {
    if (provider == P::OpenCode && is_true(json_at(line, "/interrupted"))) return std::nullopt;
    // Tried from the most deeply nested message to the outermost; the first that is a string and
    // not blank is used.
    f.message = trimmed_at(line, "/error/data/message")
                    .or_else([&] { return trimmed_at(line, "/error/message"); })
                    .or_else([&] { return trimmed_at(line, "/message"); })
                    .value_or("the agent reported an error");
    return f;
  }
  if (provider == P::Claude && (*type == "assistant" || *type == "result")) return std::nullopt;
  if (*type != "wendro_result") return std::nullopt;
  const json::Value* success = json_at(line, "/success");
  // Only an explicit false is a failure; a missing or non-boolean success is not.
  if (!success || !success->is_bool() || success->as_bool()) return std::nullopt;
  if (auto error = trimmed_at(line, "/error")) {
    f.message = *error;
    return f;
  }
  // Without an error text the turn is treated as a dead process. The status is dropped because
  // failure_kind tests it before without_reply: a leftover 429 would give usage_limit instead of
  // crashed.
  f.status.reset();
  f.without_reply = true;
  const json::Value* code = json_at(line, "/exit_code");
  // A code that is no integer, or an unsigned one above the signed 64-bit maximum, ends in the
  // sentence without a number.
  if (code && code->is_signed())
    f.message = "the agent process exited with code " + std::to_string(code->as_signed());
  else if (code && code->is_unsigned() && code->as_unsigned() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    f.message = "the agent process exited with code " + std::to_string(code->as_unsigned());
  else
    f.message = "the agent process exited without a reply";
  return f;
}

// The first match wins, so the order of the tests is part of the result. Move a test only after
// checking which messages match more than one table.
AgentFailureKind failure_kind(const TurnFailure& f) {
  using K = AgentFailureKind;
  const std::string lower = text::ascii_lower(f.message);
  // 0 stands for no status and equals none of the codes tested below.
  const auto status = f.status.value_or(0);
  if (status == 401) return K::auth_required;
  if (holds_any(f.message, kAuthTexts)) return K::auth_required;
  if (holds_any(lower, kLogin)) return K::auth_required;
  // Before the model tests, so that a 404 saying "does not support this model" leads to a program
  // update instead of model_unavailable.
  if (holds_any(lower, kOutdated)) return K::cli_outdated;
  // Before the usage test: "context limit reached" also contains "limit reached" from kUsage and
  // would otherwise be taken for a usage limit.
  if (holds_any(lower, kContext)) return K::context_too_long;
  // A 404 alone says too little, so the message must mention a model as well.
  if (status == 404 && lower.find("model") != std::string::npos) return K::model_unavailable;
  if (holds_any(lower, kModel)) return K::model_unavailable;
  if (status == 429 || status == 402) return K::usage_limit;
  if (holds_any(lower, kUsage)) return K::usage_limit;
  if (status == 500 || status == 502 || status == 503 || status == 504 || status == 529) return K::overloaded;
  if (holds_any(lower, kOverload)) return K::overloaded;
  if (holds_any(lower, kNetwork)) return K::network;
  // Reached only when neither status nor text matched, so an exit with a recognisable error text
  // keeps its more exact kind.
  if (f.without_reply) return K::crashed;
  return K::unknown;
}

AgentFailureKind classify_spawn_failure(std::string_view error_text) {
  const std::string lower = text::ascii_lower(error_text);
  constexpr std::string_view kMissing[] = {"failed to spawn", "no such file or directory", "command not found",
                                          "is not recognized as an internal or external command"};
  if (holds_any(lower, kMissing))
    return AgentFailureKind::cli_missing;
  return AgentFailureKind::unknown;
}

std::optional<std::string> auth_failure_text(std::string_view text) {
  if (!holds_any(text, kAuthTexts)) return std::nullopt;
  return std::string(text::trim_space(text));
}

// Takes one raw line and looks in a different place for each type: "stderr" in its data, "error"
// in its message, and the rest, even lines without a type, in status and error code. Text that is
// not JSON gives none.
std::optional<std::string> auth_failure_message(std::string_view text) {
  auto line = json::parse(text);
  if (!line) return std::nullopt;
  auto type = line_type(*line);
  if (type == "stderr") {
    auto data = json_string_at(*line, "/data");
    return data ? auth_failure_text(*data) : std::nullopt;
  }
  if (type == "error") {
    for (std::string_view p : {"/error/data/message", "/error/message", "/message"}) {
      const json::Value* v = json_at(*line, p);
      // The first path that exists decides, even if its value is no string; later paths are then
      // not tried.
      if (!v) continue;
      return v->is_string() ? auth_failure_text(v->as_string()) : std::nullopt;
    }
    return std::nullopt;
  }
  const json::Value* status = json_at(*line, "/api_error_status");
  // The second path is read only when the first is absent. Unlike in status_of, a first value of
  // the wrong type hides the second.
  if (!status) status = json_at(*line, "/error_status");
  const bool status_401 = status && status->is_unsigned() && status->as_unsigned() == 401;
  if (!status_401 && json_string_at(*line, "/error") != "authentication_failed") return std::nullopt;
  if (auto result = json_string_at(*line, "/result"); result && !text::trim_space(*result).empty()) return std::string(*result);
  // Reached with a 401 or with "authentication_failed" and some other number, hence the real
  // status in the text: 403 gives "provider rejected the request (HTTP 403)".
  if (status && status->is_number() && (status->is_unsigned() || status->is_signed()))
    return "provider rejected the request (HTTP " +
           (status->is_unsigned() ? std::to_string(status->as_unsigned()) : std::to_string(status->as_signed())) + ")";
  return "provider rejected the credentials";
}

std::optional<std::int64_t> rate_limit_reset_at(const json::Value& line) {
  for (std::string_view p : {"/rate_limit_info", "/api_error_params/rate_limit_info"}) {
    const json::Value* info = json_at(line, p);
    // Only a rejected limit counts; rate limit information with another status is passed over and
    // the next place is tried.
    if (!info || json_string_at(*info, "/status") != "rejected") continue;
    const json::Value* at = json_at(*info, "/resetsAt");
    if (at && at->is_signed()) return at->as_signed();
    // The bound keeps the cast below from turning a huge value negative.
    if (at && at->is_unsigned() && at->as_unsigned() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(at->as_unsigned());
  }
  return std::nullopt;
}

void note_rate_limit_reset(TurnRecoveryState& state, const json::Value& line) {
  // A line without a reset time leaves the stored one alone, so the time survives until the
  // failure line arrives.
  if (auto at = rate_limit_reset_at(line)) state.usage_reset_at = at;
}

std::optional<AgentFailure> decide_turn_recovery(TurnRecoveryState& state, AgentProvider provider, const json::Value& line,
                                                 std::int64_t now_ms) {
  auto f = classify_turn_failure(provider, line);
  if (!f) return std::nullopt;
  AgentFailure out{.kind = failure_kind(*f), .detail = f->message};
  // One failure can show up on several lines. Only the first that is no assistant message may
  // start a recovery; the others are returned as echoes and change no counter. The retry counters
  // can therefore pass 1 only if the caller clears failure_seen between attempts and keeps the
  // counters.
  if (f->from_assistant_message || state.failure_seen) {
    out.echo = true;
    return out;
  }
  state.failure_seen = true;
  using K = AgentFailureKind;
  // Allows two waits per state, with usage_retries at 0 and 1. Without a known reset time the
  // failure is returned with no recovery.
  if (provider == AgentProvider::Claude && out.kind == K::usage_limit && state.usage_retries <= 1 && state.usage_reset_at) {
    std::int64_t reset_ms = 0;
    if (!__builtin_mul_overflow(*state.usage_reset_at, std::int64_t{1000}, &reset_ms)) {
      std::int64_t wait = 0;
      // The difference is clamped towards its true sign: far in the past becomes the minimum and
      // is raised to 0 below, far in the future becomes the maximum and fails the limit.
      if (__builtin_sub_overflow(reset_ms, now_ms, &wait))
        wait = reset_ms < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
      // The limit is 5 h 59 min, so with the minute added below no pause exceeds six hours. A
      // longer wait gives no recovery and is not counted.
      if (wait <= 21'540'000) {
        out.recovery = AgentRecovery::wait_for_reset;
        // A reset 600 s ahead gives 600,000 + 60,000 = 660,000 ms; one already past gives 60,000
        // ms.
        out.retry_in_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(wait, 0)) + 60'000;
        ++state.usage_retries;
      }
    }
  } else if ((out.kind == K::overloaded || out.kind == K::network) && state.transient_retries < 2 &&
             !state.transient_retries_disabled) {
    out.recovery = AgentRecovery::retry;
    // The first retry comes after 10 s, the second after 30 s; a third failure gets no recovery.
    out.retry_in_ms = state.transient_retries == 0 ? 10'000 : 30'000;
    ++state.transient_retries;
  } else if (out.kind == K::cli_outdated && provider != AgentProvider::OpenRouter && !state.cli_update_tried) {
    out.recovery = AgentRecovery::update_cli;
    // Set when the update is proposed, so a program still outdated afterwards does not cause
    // another one.
    state.cli_update_tried = true;
  }
  return out;
}

}  // namespace wendro::daemon::session
