#include "daemon/watch_api/pending.hpp"

#include <algorithm>
#include <set>

#include "daemon/db/agents/transcript/scans.hpp"
#include "daemon/session_supervision/watch_text.hpp"
#include "daemon/watch_api/tool_summary.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "util/log/log.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"
#include "util/watch/watch_token.hpp"

namespace wendro::daemon::watch_api {

namespace asio = boost::asio;
namespace cm = client_message;
using session_supervision::clean_text;
using session_supervision::clean_text_truncated;

namespace {

const log::Log kApiLog("wendro_daemon::server::watch_api");

constexpr std::size_t kNameChars = 60;
constexpr std::size_t kDescriptionChars = 120;
constexpr std::size_t kSummaryChars = 300;
constexpr std::size_t kExactChars = 1000;
constexpr std::size_t kAnswerChars = 2000;
constexpr std::size_t kMaxRequestIdBytes = 128;
constexpr std::string_view kQuestionTool = "AskUserQuestion";

const json::Value kNull;

const json::Value& member(const json::Value& v, std::string_view key) {
  const json::Value* found = v.is_object() ? v.find(key) : nullptr;
  return found ? *found : kNull;
}

const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value& m = member(v, key);
  return m.is_string() ? &m.as_string() : nullptr;
}

bool visible_ascii_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return c >= 33 && c <= 126; });
}

bool is_lower_hex_digest(std::string_view digest) {
  return digest.size() == 64 &&
         std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A question or label text: cleaned, never cut; it spoils `all_exact` when cleaning changed any
// byte of it (a tab made a space too, though cleaning does not report that) or it is too long to
// be shown whole.
std::string exact_text(std::string_view text, QuestionFlags& flags) {
  auto cleaned = clean_text(text);
  if (cleaned.changed || cleaned.text != text || text::count_code_points(text) > kExactChars) flags.all_exact = false;
  return std::move(cleaned.text);
}

std::optional<std::string> cut_text(const json::Value& v, std::string_view key, std::size_t max, QuestionFlags& flags) {
  const std::string* text = string_member(v, key);
  if (!text) return std::nullopt;
  auto shown = clean_text_truncated(*text, max);
  if (shown.changed) flags.any_cut = true;
  return std::move(shown.text);
}

// Printable ASCII without two spaces in a row: what a summary line can show without doubt.
bool plain_summary(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c > 126) return false;
    if (c == ' ' && i > 0 && text[i - 1] == ' ') return false;
  }
  return true;
}

WatchReply items_refusal() {
  return watch_json_reply(400, "bad_request", "items must name 1 to 32 distinct requests with their digests");
}
WatchReply not_pending() { return watch_json_reply(409, "not_pending", "the request is no longer pending"); }
WatchReply answer_every_question() { return watch_json_reply(400, "bad_request", "answer every question of the request"); }

bool answers_fit(const WatchPendingRequest& record, const std::map<std::string, std::string>& answers) {
  std::set<std::string> questions;
  for (const auto& q : record.questions) questions.insert(q.question);
  if (answers.size() != questions.size()) return false;
  for (const auto& [question, answer] : answers) {
    if (!questions.contains(question)) return false;
    if (text::trim_unicode_space(answer).empty() || text::count_code_points(answer) > kAnswerChars) return false;
    if (clean_text(answer).changed) return false;
  }
  return true;
}

}  // namespace

std::optional<WatchQuestionOption> convert_watch_option(const json::Value& option, QuestionFlags& flags) {
  const std::string* label = string_member(option, "label");
  if (!label || label->empty()) return std::nullopt;
  WatchQuestionOption out;
  out.description = cut_text(option, "description", kDescriptionChars, flags);
  out.label = exact_text(*label, flags);
  return out;
}

std::optional<WatchQuestion> convert_watch_question(const json::Value& element, QuestionFlags& flags) {
  const std::string* question = string_member(element, "question");
  if (!question || question->empty()) return std::nullopt;
  WatchQuestion out;
  if (const json::Value& options = member(element, "options"); options.is_array())
    for (const auto& option : options.as_array())
      if (auto converted = convert_watch_option(option, flags)) out.options.push_back(std::move(*converted));
  if (out.options.empty()) return std::nullopt;
  out.header = cut_text(element, "header", kNameChars, flags);
  out.question = exact_text(*question, flags);
  const json::Value& multi = member(element, "multiSelect");
  out.multi_select = multi.is_bool() && multi.as_bool();
  return out;
}

std::optional<WatchPendingRequest> pending_request_record(const Uuid& agent_id, const json::Value& line) {
  const std::string* request_id = string_member(line, "request_id");
  if (!request_id || !visible_ascii_id(*request_id)) return std::nullopt;
  const json::Value* request = line.is_object() ? line.find("request") : nullptr;
  if (!request) return std::nullopt;
  const std::string* name_found = string_member(*request, "tool_name");
  const std::string tool_name = name_found ? *name_found : std::string("tool");
  const json::Value& input = member(*request, "input");

  WatchPendingRequest record;
  record.request_id = *request_id;
  record.digest = watch::request_digest(agent_id.to_string(), *request_id, tool_name, input);
  auto shown_name = clean_text_truncated(tool_name, kNameChars);
  record.tool_name = std::move(shown_name.text);

  const bool is_question = tool_name == kQuestionTool;
  bool q_complete = false, q_truncated = false;
  if (const json::Value& questions = member(input, "questions"); is_question && questions.is_array()) {
    QuestionFlags flags;
    bool all_converted = true;
    for (const auto& element : questions.as_array()) {
      if (auto converted = convert_watch_question(element, flags))
        record.questions.push_back(std::move(*converted));
      else
        all_converted = false;
    }
    q_complete = all_converted && flags.all_exact;
    q_truncated = flags.any_cut || !all_converted || !flags.all_exact;
  }

  auto description = describe_tool_request(tool_name, input);
  if (!is_question) description.shows_all = description.shows_all && plain_summary(description.text);
  auto summary = clean_text_truncated(description.text, kSummaryChars);
  record.summary = std::move(summary.text);

  if (shown_name.changed) {
    record.truncated = true;
    record.complete = false;
  } else if (!is_question) {
    record.truncated = summary.changed;
    record.complete = description.shows_all && !summary.changed;
  } else {
    record.truncated = summary.changed || q_truncated;
    record.complete = q_complete && !record.questions.empty();
  }
  return record;
}

WatchAttention watch_attention_from_pending(const WatchPendingRequest& record) {
  if (!record.questions.empty())
    return {.reason = WatchAttentionReason::Question,
            .prompt = clean_text_truncated(record.questions.front().question, kSummaryChars).text};
  return {.reason = WatchAttentionReason::Permission, .prompt = clean_text_truncated(record.summary, kSummaryChars).text};
}

asio::awaitable<std::variant<std::vector<WatchPendingRequest>, WatchReply>> read_pending_requests(
    const WatchServices& services, const Uuid& agent_id) {
  using Out = std::variant<std::vector<WatchPendingRequest>, WatchReply>;
  auto agent = co_await watch_load_agent(services, agent_id);
  if (auto* refusal = std::get_if<WatchReply>(&agent)) co_return Out(std::move(*refusal));
  const auto& row = std::get<db::AgentInfoRow>(agent);
  std::vector<WatchPendingRequest> records;
  // Old unanswered lines of an agent that no longer waits are not pending.
  if (!row.activity.awaiting_input) co_return Out(std::move(records));
  if (!services.db || !services.blocking) co_return Out(watch_unavailable_reply());
  const AgentProvider provider = row.provider;
  auto lines = co_await run_blocking(*services.blocking, [&] {
    return db::load_pending_agent_requests(*services.db, agent_id, provider);
  });
  if (!lines) {
    kApiLog.warn("watch api: pending read failed",
                 {log::kv("agent_id", agent_id.to_string()), log::kv("error", lines.error().to_string())});
    co_return Out(watch_unavailable_reply());
  }
  for (const auto& line : *lines)
    if (auto record = pending_request_record(agent_id, line)) records.push_back(std::move(*record));
  co_return Out(std::move(records));
}

bool approve_items_valid(const std::vector<WatchApproveItem>& items) {
  if (items.empty() || items.size() > kMaxApproveItems) return false;
  std::set<std::string_view> seen;
  for (const auto& item : items) {
    if (!visible_ascii_id(item.request_id) || !is_lower_hex_digest(item.digest)) return false;
    if (!seen.insert(item.request_id).second) return false;
  }
  return true;
}

std::optional<WatchReply> check_approve_items(const std::vector<WatchPendingRequest>& pending,
                                              const std::vector<WatchApproveItem>& items) {
  if (!approve_items_valid(items)) return items_refusal();
  for (const auto& item : items) {
    auto found = std::find_if(pending.begin(), pending.end(),
                              [&](const WatchPendingRequest& r) { return r.request_id == item.request_id; });
    if (found == pending.end()) return not_pending();
    if (found->digest != item.digest) return watch_json_reply(409, "changed", "the request changed, fetch it again");
    if (!found->complete || found->truncated)
      return watch_json_reply(409, "review_on_phone", "this request is not shown in full on the watch");
    if (found->tool_name == kQuestionTool) {
      if (!item.answers || !answers_fit(*found, *item.answers)) return answer_every_question();
    } else if (item.answers) {
      return watch_json_reply(400, "bad_request", "answers are only for questions");
    }
  }
  return std::nullopt;
}

asio::awaitable<WatchReply> serve_watch_pending(const WatchServices& services, const WatchRequest& request) {
  auto read = co_await read_pending_requests(services, *request.route.target);
  if (auto* refusal = std::get_if<WatchReply>(&read)) co_return std::move(*refusal);
  WatchPendingList list{.requests = std::move(std::get<std::vector<WatchPendingRequest>>(read))};
  co_return watch_record_reply(200, list);
}

asio::awaitable<WatchReply> serve_watch_approve(const WatchServices& services, const WatchRequest& request) {
  const Uuid agent_id = *request.route.target;
  auto decoded = decode_watch_body<WatchApprove>(request.body);
  if (auto* refusal = std::get_if<WatchReply>(&decoded)) co_return std::move(*refusal);
  auto* body = std::get_if<WatchApprove>(&decoded);
  if (!approve_items_valid(body->items)) co_return items_refusal();
  auto read = co_await read_pending_requests(services, agent_id);
  if (auto* refusal = std::get_if<WatchReply>(&read)) co_return std::move(*refusal);
  if (auto refused = check_approve_items(std::get<std::vector<WatchPendingRequest>>(read), body->items))
    co_return std::move(*refused);

  cm::ApproveAgentPermissions approve{.agent_id = agent_id, .remember = false};
  for (auto& item : body->items) {
    approve.request_ids.push_back(item.request_id);
    if (item.answers) approve.answers.emplace(item.request_id, std::move(*item.answers));
  }
  const std::vector<std::string> ids = approve.request_ids;
  // Of two devices approving the same request at once, one goes through.
  if (!claim_approvals(*services.auth, agent_id, ids, request.received_ms)) co_return not_pending();
  auto message = ClientMessage::make(std::move(approve));
  auto reply = co_await run_watch_agent_action(services, agent_id, std::move(message));
  if (reply.status < 200 || reply.status > 299) release_approvals(*services.auth, agent_id, ids);
  co_return reply;
}

}  // namespace wendro::daemon::watch_api
