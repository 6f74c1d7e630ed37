/*
 * Builds the daemon's own transcript lines as JSON and reads stored lines back to judge the state
 * of the newest turn. Writers and readers share type names and member keys, so a change to one
 * side needs the same change on the other, and stored transcripts keep the old form. The readings
 * that judge a turn walk from the newest line backward and stop at the first line that settles the
 * question. Lines that are not JSON objects are passed over, since a transcript also holds
 * whatever the provider's program printed.
 */
#include "daemon/agent/turns/lines.hpp"

#include <array>
#include <algorithm>

#include "daemon/session/agent_program/agent_output.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace {

std::optional<json::Value> parse_object(std::string_view line) {
  auto v = json::parse(line);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

// Missing and non-string members both give an empty view, which matches none of the names compared
// below. The view points into `v`, so the parsed value must stay alive while it is used.
std::string_view string_member(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? std::string_view(m->as_string()) : std::string_view();
}

bool bool_member(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->kind() == json::Kind::boolean && m->as_bool();
}

std::optional<std::int64_t> integer_member(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m) return std::nullopt;
  // An unsigned value above INT64_MAX is capped there, because a plain cast would turn it
  // negative.
  if (m->is_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(m->as_unsigned(), INT64_MAX));
  if (m->is_signed()) return m->as_signed();
  return std::nullopt;
}

// These names are stored in transcripts and read back by line_failure through this same function.
// A new kind needs a case here and an entry in kKinds there; without the entry, line_failure
// rejects lines that carry it.
std::string_view kind_name(session::AgentFailureKind kind) {
  using K = session::AgentFailureKind;
  switch (kind) {
    case K::cli_missing: return "cli_missing";
    case K::cli_outdated: return "cli_outdated";
    case K::auth_required: return "auth_required";
    case K::model_unavailable: return "model_unavailable";
    case K::usage_limit: return "usage_limit";
    case K::overloaded: return "overloaded";
    case K::network: return "network";
    case K::context_too_long: return "context_too_long";
    case K::crashed: return "crashed";
    case K::unknown: return "unknown";
  }
  return "unknown";
}

// Read back in the same way as the kinds, so a new recovery also belongs in kRecoveries.
std::string_view recovery_name(session::AgentRecovery r) {
  switch (r) {
    case session::AgentRecovery::update_cli: return "update_cli";
    case session::AgentRecovery::retry: return "retry";
    case session::AgentRecovery::wait_for_reset: return "wait_for_reset";
  }
  return "retry";
}

// The types stopped_turn_line writes are among these for each provider, which is how a turn the
// daemon closes itself reads as ended.
bool is_turn_end(AgentProvider provider, std::string_view type) {
  switch (provider) {
    case AgentProvider::Claude: return type == "result";
    case AgentProvider::Codex: return type == "turn.completed" || type == "turn.failed" || type == "error";
    case AgentProvider::OpenCode:
    case AgentProvider::OpenRouter: return type == "wendro_result" || type == "error";
  }
  return false;
}

// A subagent's line: "parent_tool_use_id" present and not null. Top-level lines carry it as null.
bool has_parent_tool(const json::Value& v) {
  const auto* parent = v.find("parent_tool_use_id");
  return parent && !parent->is_null();
}

// Finds the value by writing each candidate's name and comparing, so there is no second table of
// names to keep in step. An unknown name gives none.
template <typename E, std::size_t N>
std::optional<E> enum_named(std::string_view name, const std::array<E, N>& all, std::string_view (*name_of)(E)) {
  for (E e : all)
    if (name_of(e) == name) return e;
  return std::nullopt;
}

}  // namespace

// Takes the shape of the provider's own ending, so readers need no special case for a turn the
// daemon ended.
std::string stopped_turn_line(AgentProvider provider, std::string_view text) {
  json::Value line;
  switch (provider) {
    case AgentProvider::Claude:
      line = json::Object{{"is_error", true}, {"result", text}, {"subtype", "interrupted"}, {"type", "result"}};
      break;
    case AgentProvider::Codex:
      line = json::Object{{"error", json::Object{{"message", text}}}, {"type", "turn.failed"}};
      break;
    case AgentProvider::OpenCode:
    case AgentProvider::OpenRouter:
      line = json::Object{{"error", text}, {"success", false}, {"type", "wendro_result"}};
      break;
  }
  return json::to_canonical(line);
}

std::string cancelled_prompt_line(std::string_view request_id) {
  return json::to_canonical(json::Object{{"request_id", request_id}, {"type", "control_cancel_request"}});
}

json::Value failure_value(const session::AgentFailure& failure) {
  json::Object out{{"detail", failure.detail}, {"kind", kind_name(failure.kind)}};
  if (failure.echo) out.push_back({"echo", true});
  if (failure.recovery) out.push_back({"recovery", recovery_name(*failure.recovery)});
  if (failure.retry_in_ms) out.push_back({"retry_in_ms", *failure.retry_in_ms});
  json::Value v(std::move(out));
  // The optional members were appended after "kind"; normalising afterwards gives the same form
  // whichever of them are present.
  json::normalise(v);
  return v;
}

std::string annotate_failure(const json::Value& line, const session::AgentFailure& failure) {
  if (!line.is_object()) return json::to_compact(line);
  json::Value out = line;
  auto& members = out.as_object();
  // Removes an earlier failure first, so annotating a line twice leaves one "wendro_failure", the
  // newer.
  std::erase_if(members, [](const json::Member& m) { return m.key == "wendro_failure"; });
  members.push_back({"wendro_failure", failure_value(failure)});
  return json::to_canonical(out);
}

// Reuses the stopped line and parses it back to attach the failure. The parse result is used
// unchecked because stopped_turn_line has just serialised it. With no recovery set,
// transcript_tail_failure reads the turn as closed.
std::string failed_turn_line(AgentProvider provider, session::AgentFailureKind kind, std::string_view detail) {
  auto line = json::parse(stopped_turn_line(provider, detail));
  return annotate_failure(*line, session::AgentFailure{.kind = kind, .detail = std::string(detail)});
}

// transcript_tail_failure does not react to this marker and walks on past it;
// count_restart_continues counts it when the cause is "restart".
std::string continue_line(std::string_view cause, std::int64_t now_ms) {
  return json::to_canonical(json::Object{{"at", now_ms}, {"cause", cause}, {"type", "wendro_continue"}});
}

// Reopens the turn: transcript_tail_failure stops at this marker before it reaches the failure
// that came earlier.
std::string retry_line(std::string_view source, std::int64_t now_ms) {
  return json::to_canonical(json::Object{{"at", now_ms}, {"source", source}, {"type", "wendro_retry"}});
}

std::string user_entry_line(std::int64_t now_ms, std::string_view text, const std::vector<std::string>& linked_notes,
                            const json::Array& files, bool context_handoff, const std::optional<json::Value>& from_chat,
                            const std::optional<json::Value>& from_report) {
  json::Array notes;
  for (const auto& n : linked_notes) notes.emplace_back(n);
  json::Object entry{{"at", now_ms}, {"files", files}, {"linked_notes", std::move(notes)}, {"text", text}, {"type", "wendro_user"}};
  // The optional members are left out when unset instead of being stored as false or null, so
  // readers test for their presence.
  if (context_handoff) entry.emplace_back("context_handoff", true);
  if (from_chat) entry.push_back(json::Member{"from_chat", *from_chat});
  if (from_report) entry.push_back(json::Member{"from_report", *from_report});
  return json::to_canonical(json::Value(std::move(entry)));
}

// The newest line that settles the matter wins. For claude, user, assistant, result is closed,
// because the walk meets the result first. With another main-agent line after the result, that
// line sets main_output_after, and the result then reads as open.
bool transcript_tail_failure(AgentProvider provider, const std::vector<std::string>& lines) {
  bool main_output_after = false;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto v = parse_object(*it);
    if (!v) continue;
    const auto type = string_member(*v, "type");
    if (type == "wendro_user" || type == "wendro_retry") return true;
    if (const auto* failure = v->find("wendro_failure"); failure && failure->is_object()) {
      // An echo settles nothing, so the walk continues to the lines before it.
      if (bool_member(*failure, "echo")) continue;
      // Having a "recovery" member at all means a planned recovery; its value is not looked at
      // here.
      return failure->find("recovery") != nullptr;
    }
    // Only the main agent's lines count, since a subagent can still print after the main agent's
    // result.
    if (provider == AgentProvider::Claude && (type == "assistant" || type == "stream_event") && !has_parent_tool(*v))
      main_output_after = true;
    if (is_turn_end(provider, type)) {
      if (provider == AgentProvider::Claude && main_output_after) return true;
      return false;
    }
  }
  return false;
}

// Counts within the newest turn only: the walk ends at its user entry, so a new message starts
// again from zero. Retry markers do not end it, so restarts before a retry still count.
std::size_t count_restart_continues(const std::vector<std::string>& lines) {
  std::size_t count = 0;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto v = parse_object(*it);
    if (!v) continue;
    const auto type = string_member(*v, "type");
    if (type == "wendro_user") break;
    if (type == "wendro_continue" && string_member(*v, "cause") == "restart") ++count;
  }
  return count;
}

bool is_plain_token(std::string_view text) {
  // The empty check is needed because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string message_title(std::string_view text) {
  std::string_view first;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a newline `end` is npos, and substr then takes the whole rest, so a single-line
    // message needs no case of its own.
    auto line = text::trim_space(text.substr(0, end));
    if (!line.empty()) {
      first = line;
      break;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  constexpr std::size_t kMaxChars = 48;
  std::size_t chars = 0, at = 0;
  while (at < first.size() && chars < kMaxChars) {
    const auto byte = static_cast<unsigned char>(first[at]);
    // Steps by the length the UTF-8 lead byte announces, so a cut falls between characters: 0xC3
    // moves two bytes, 0xE2 three and 0xF0 four, each counted as one character.
    at += byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    ++chars;
  }
  // A line of exactly 48 characters ends with `at` at its size and is returned whole; one of 49
  // keeps 48 and gets the dots. The comparison also covers a truncated last character, where `at`
  // steps past the end.
  if (at >= first.size()) return std::string(first);
  return std::string(first.substr(0, at)) + "...";
}

bool is_daemon_user_entry(std::string_view line) {
  auto v = parse_object(line);
  return v && string_member(*v, "type") == "wendro_user";
}

std::optional<std::uint32_t> report_turn_since(const std::vector<std::string>& lines, const Uuid& report_id,
                                               std::int64_t since_ms) {
  const std::string wanted = report_id.to_string();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Most lines are the program's own; only the daemon's user entries are parsed.
    if (it->find("\"wendro_user\"") == std::string::npos) continue;
    auto v = parse_object(*it);
    if (!v || string_member(*v, "type") != "wendro_user") continue;
    const auto at = integer_member(*v, "at");
    // Entries are taken to be in time order, so the first one older than `since_ms` ends the
    // search. One without an integer "at" ends it too.
    if (!at || *at < since_ms) return std::nullopt;
    const auto* report = v->find("from_report");
    // A newer user entry for something else does not end the search; the report's turn may lie
    // further back.
    if (!report || !report->is_object() || string_member(*report, "report_id") != wanted) continue;
    // A missing "more" counts as 0, and the clamp keeps a negative or oversized number from
    // wrapping in the cast: -1 becomes 0.
    const auto more = integer_member(*report, "more").value_or(0);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(more, 0, UINT32_MAX));
  }
  return std::nullopt;
}

bool is_stream_line(std::string_view line) {
  auto v = parse_object(line);
  if (!v) return false;
  const auto* type = v->find("type");
  return type && type->is_string() && is_live_only_type(type->as_string());
}

// Reads back what failure_value writes, and strictly: an unknown kind or recovery, or a member of
// the wrong type, rejects the whole failure instead of returning part of it. The exception is
// "echo", where anything but true reads as false.
std::optional<session::AgentFailure> line_failure(std::string_view line) {
  using K = session::AgentFailureKind;
  using R = session::AgentRecovery;
  static constexpr std::array kKinds = {K::cli_missing, K::cli_outdated,      K::auth_required, K::model_unavailable,
                                        K::usage_limit, K::overloaded,        K::network,       K::context_too_long,
                                        K::crashed,     K::unknown};
  static constexpr std::array kRecoveries = {R::update_cli, R::retry, R::wait_for_reset};
  auto v = parse_object(line);
  if (!v) return std::nullopt;
  const auto* f = v->find("wendro_failure");
  if (!f || !f->is_object()) return std::nullopt;
  const auto* kind = f->find("kind");
  const auto* detail = f->find("detail");
  if (!kind || !kind->is_string() || !detail || !detail->is_string()) return std::nullopt;
  session::AgentFailure out;
  auto k = enum_named(kind->as_string(), kKinds, kind_name);
  if (!k) return std::nullopt;
  out.kind = *k;
  out.detail = detail->as_string();
  // A null recovery counts as absent, while an unknown name is an error.
  if (const auto* r = f->find("recovery"); r && !r->is_null()) {
    if (!r->is_string()) return std::nullopt;
    out.recovery = enum_named(r->as_string(), kRecoveries, recovery_name);
    if (!out.recovery) return std::nullopt;
  }
  if (const auto* ms = f->find("retry_in_ms"); ms && !ms->is_null()) {
    if (!ms->is_unsigned()) return std::nullopt;
    out.retry_in_ms = ms->as_unsigned();
  }
  out.echo = bool_member(*f, "echo");
  return out;
}

std::optional<std::string> line_conversation_id(AgentProvider provider, std::string_view line) {
  auto v = parse_object(line);
  if (!v) return std::nullopt;
  auto id = session::extract_conversation_id(provider, *v);
  if (!id) return std::nullopt;
  // Returned as an owned string because the parsed line ends with this call.
  return std::string(*id);
}

// transcript_tail_failure also calls a turn open when a recovery is planned, so a second walk
// rules that case out. It stops at the newest user entry, which keeps a recovery planned for an
// earlier turn from counting.
bool open_turn_without_recovery(AgentProvider provider, const std::vector<std::string>& lines, bool skip) {
  if (skip || !transcript_tail_failure(provider, lines)) return false;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (is_daemon_user_entry(*it)) break;
    if (auto failure = line_failure(*it); failure && failure->recovery) return false;
  }
  return true;
}

// is_stream_line uses this list to tell lines that are only streamed, so a type added here is no
// longer treated as one to store. Names must match exactly.
bool is_live_only_type(std::string_view type) {
  static constexpr std::array<std::string_view, 8> kTypes = {
      "stream_event",       "item.started",       "item.updated",       "agent_shell_started",
      "agent_shell_output", "agent_shell_prompt", "agent_shell_exited", "wendro_tool_output"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

// Covers several providers' types in one list, so callers need not say which provider a line came
// from.
bool is_bookkeeping_type(std::string_view type) {
  static constexpr std::array<std::string_view, 16> kTypes = {
      "system",         "stderr",           "result",           "step_start",       "step_finish",
      "rate_limits",    "wendro_usage",     "turn.started",     "wendro_result",    "thread.started",
      "turn.completed", "control_request",  "control_response", "rate_limit_event", "wendro_resume_reset",
      "control_cancel_request"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

}  // namespace wendro::daemon::agent
