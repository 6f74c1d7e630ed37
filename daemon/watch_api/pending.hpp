#pragma once
// The tool requests an agent waits on, as a companion device lists and approves them. A request
// is approved only when what the device showed was the whole request (`complete`, not
// `truncated`) and the device repeats the digest of the version it showed.

#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/watch_api/routes.hpp"
#include "protocol/watch/watch_reply.hpp"
#include "protocol/watch/watch_request.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::watch_api {

inline constexpr std::size_t kMaxApproveItems = 32;

// Kept over the questions of one request while they are converted.
struct QuestionFlags {
  bool any_cut = false;   // a header or a description was cut or cleaned
  bool all_exact = true;  // every question and label came through cleaning unchanged, 1000 characters at most
};

// None for an option without a non-empty `label`.
std::optional<WatchQuestionOption> convert_watch_option(const json::Value& option, QuestionFlags& flags);
// None for a question without a non-empty `question` or without a usable option.
std::optional<WatchQuestion> convert_watch_question(const json::Value& element, QuestionFlags& flags);

// The device's record of one stored "control_request" line; none when its request id is not
// 1 to 128 visible ASCII bytes or it carries no `request`.
std::optional<WatchPendingRequest> pending_request_record(const Uuid& agent_id, const json::Value& line);

// The question or permission prompt an overview entry shows for the agent's oldest request.
WatchAttention watch_attention_from_pending(const WatchPendingRequest& record);

// The agent's pending requests, oldest first (none unless it awaits input), or 404 / 503.
boost::asio::awaitable<std::variant<std::vector<WatchPendingRequest>, WatchReply>> read_pending_requests(
    const WatchServices& services, const Uuid& agent_id);

// 1 to 32 items, distinct request ids of 1 to 128 visible ASCII bytes, digests of 64
// lowercase hex digits.
bool approve_items_valid(const std::vector<WatchApproveItem>& items);
// None when every item names a pending request by its current digest, shown in full, with
// answers exactly where the request asks questions; else the first refusal.
std::optional<WatchReply> check_approve_items(const std::vector<WatchPendingRequest>& pending,
                                              const std::vector<WatchApproveItem>& items);

boost::asio::awaitable<WatchReply> serve_watch_pending(const WatchServices& services, const WatchRequest& request);
boost::asio::awaitable<WatchReply> serve_watch_approve(const WatchServices& services, const WatchRequest& request);

}  // namespace wendro::daemon::watch_api
