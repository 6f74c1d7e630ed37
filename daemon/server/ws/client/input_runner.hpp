#pragma once
// A connection's terminal input runner: typed and pasted text, terminal size changes and
// claims. Input runs one request at a time in arrival order; a claim runs as a task of its own
// beside the runner, and input for the claimed session that arrives meanwhile is held back and
// replayed in arrival order once the claim has finished, while other sessions' input goes on.
// The claim's handler answers it (ending with its `claim_result`).

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/async_queue.hpp"
#include "protocol/client_message/client_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {

// The session whose input order a request belongs to; none for other kinds.
std::optional<Uuid> input_session_key(const ClientMessage& request);

// Held-back requests per session, from the start of a claim until its queue was replayed.
struct SessionRequestHolds {
  std::map<Uuid, std::deque<ClientMessage>> held;
};

struct HoldDecision {
  enum class Kind { run_now, run_as_claim, held_back, idle };
  Kind kind = Kind::idle;
  std::optional<ClientMessage> request;  // for run_now and run_as_claim
};

HoldDecision hold_session_request(SessionRequestHolds& queues, ClientMessage request);
// After a claim for `session` finished: the next held-back request, or idle (the session's
// entry removed when its queue is empty).
HoldDecision release_session_request(SessionRequestHolds& queues, const Uuid& session);

// What the runner takes, in order: the connection's input requests, and the end of each claim
// it started (which the claim task queues itself).
struct ClaimDone {
  Uuid session;
};
using InputItem = std::variant<ClientMessage, ClaimDone>;

struct InputRunnerHooks {
  // Serves a request inside the runner; false when its replies could not be sent.
  std::function<boost::asio::awaitable<bool>(ClientMessage)> serve;
  // Serves a claim, beside the runner.
  std::function<boost::asio::awaitable<void>(ClientMessage)> claim;
  // A request was served.
  std::function<void()> handled = [] {};
};

// Ends when `queue` is closed or a reply of a request run inside it could not be sent (the queue
// is then closed). Held-back requests are dropped unanswered.
boost::asio::awaitable<void> run_input_requests(std::shared_ptr<AsyncQueue<InputItem>> queue, InputRunnerHooks hooks);

}  // namespace wendro::daemon::server
