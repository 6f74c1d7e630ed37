#include "client/mcp/tool_roundtrip.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "client/mcp/redaction.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "util/clock.hpp"
#include "util/json/writer.hpp"
#include "util/within.hpp"
#include "util/text/utf8.hpp"

namespace wendro::client::mcp {

namespace sm = server_message;

constexpr const char kConnectingContext[] = "connecting to Wendro daemon";

Task<Result<DaemonConnection>> connect_for_tools(const ToolConnectSettings& settings) {
  // Notices of the dial go to the error stream: standard output carries only responses.
  const Console console{.out = stderr, .err = stderr};
  DialRequest request{.host = settings.host, .port = settings.port, .token = settings.token, .tls = settings.tls};
  auto connected = co_await connect_daemon(std::move(request), console);
  if (!connected) co_return std::unexpected(std::move(connected.error()).context(kConnectingContext));
  co_return std::move(*connected);
}

Task<Result<ServerMessage>> wait_for_reply(DaemonConnection& connection, DaemonConnection::Accepts accepts) {
  for (;;) {
    auto message = co_await connection.recv_message();
    if (!message) co_return message;
    if (const auto* refused = message->get<sm::UnsupportedRequest>()) co_return fail("error: " + refused->message);
    if (message->get<sm::Error>() || accepts(*message)) co_return message;
  }
}

std::chrono::milliseconds reply_limit_for(std::optional<std::uint64_t> own_ms) {
  if (!own_ms) return kToolReplyLimit;
  const auto own = std::chrono::milliseconds(std::min<std::uint64_t>(*own_ms, std::uint64_t{24} * 3600 * 1000));
  return std::max(kToolReplyLimit, own + std::chrono::minutes(1));
}

namespace {

Error no_answer_within(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
  return Error(fmt::format("the Wendro daemon did not answer within {:g} s", seconds));
}

// A limit on the waits of one connection: once it has passed, the transport is ended, so the
// wait under way fails and reads as the daemon not answering. Unlike a race of the wait against
// a timer it leaves the waits as they are: no second task, no hop and no cancellation on the
// way to the reply. The timer's handler runs on the waits' own executor (their strand where
// the loop has threads), never beside one of their steps.
class ReplyLimit {
 public:
  ReplyLimit(const boost::asio::any_io_executor& executor, DaemonConnection& connection,
             std::chrono::milliseconds limit)
      : timer_(executor, limit), limit_(limit), outcome_(std::make_shared<Outcome>()) {
    timer_.async_wait([outcome = outcome_, &connection](boost::system::error_code ec) {
      if (ec || outcome->finished) return;
      outcome->expired = true;
      connection.abort();
    });
  }
  ReplyLimit(const ReplyLimit&) = delete;
  ReplyLimit& operator=(const ReplyLimit&) = delete;
  ~ReplyLimit() { end(); }

  // No abort after this, whatever the timer does.
  void end() {
    if (outcome_->finished) return;
    outcome_->finished = true;
    timer_.cancel();
  }
  // The failure of a wait the limit ended; else `reply` unchanged.
  template <class T>
  Result<T> verdict(Result<T> reply) const {
    if (outcome_->expired) return std::unexpected(no_answer_within(limit_));
    return reply;
  }

 private:
  struct Outcome {
    bool finished = false;
    bool expired = false;
  };
  Timer timer_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<Outcome> outcome_;
};

// `wait_for_reply`, ended with a failure once `limit` has passed.
Task<Result<ServerMessage>> wait_within(DaemonConnection& connection, DaemonConnection::Accepts accepts,
                                        std::chrono::milliseconds limit) {
  if (!connection.can_abort()) {
    auto wait = wait_for_reply(connection, std::move(accepts));
    auto reply = co_await within(limit, std::move(wait));
    if (!reply) co_return std::unexpected(no_answer_within(limit));
    co_return std::move(*reply);
  }
  auto executor = co_await boost::asio::this_coro::executor;
  ReplyLimit guard(executor, connection, limit);
  auto reply = co_await wait_for_reply(connection, std::move(accepts));
  guard.end();
  co_return guard.verdict(std::move(reply));
}

// A knowledge refusal ends the wait as an `error` does.
DaemonConnection::Accepts or_knowledge_error(DaemonConnection::Accepts accepts) {
  return [accepts = std::move(accepts)](const ServerMessage& m) {
    return m.get<sm::KnowledgeError>() != nullptr || accepts(m);
  };
}

// The reply, or its message as the failure of an `error` (and `knowledge_error`) reply.
Result<ServerMessage> reply_or_failure(Result<ServerMessage> reply) {
  if (!reply) return reply;
  if (const auto* error = reply->get<sm::Error>()) return fail(error->message);
  if (const auto* error = reply->get<sm::KnowledgeError>()) return fail(error->message);
  return reply;
}

// The request goes out right behind the sign-in, whose answer is read first: a refused
// sign-in fails as a connection that could not be opened, whatever became of the request.
Task<Result<ServerMessage>> request_on_own_connection(const ToolConnectSettings& settings, ClientMessage request,
                                                      DaemonConnection::Accepts accepts) {
  DialRequest dial{.host = settings.host, .port = settings.port, .token = settings.token, .tls = settings.tls};
  auto connection = co_await start_daemon_connection(std::move(dial), std::move(request));
  if (!connection) co_return std::unexpected(std::move(connection.error()).context(kConnectingContext));
  Result<ServerMessage> reply = std::unexpected(Error("request not sent"));
  {
    // One limit over the sign-in's answer and the reply, armed while the daemon has both to
    // answer rather than on the way from the one to the other.
    auto executor = co_await boost::asio::this_coro::executor;
    ReplyLimit guard(executor, *connection, kToolReplyLimit);
    auto sign_in = co_await finish_sign_in(*connection);
    if (auto signed_in = guard.verdict(std::move(sign_in)); !signed_in) {
      reply = std::unexpected(std::move(signed_in.error()).context(kConnectingContext));
    } else {
      auto answer = co_await wait_for_reply(*connection, std::move(accepts));
      guard.end();
      reply = guard.verdict(std::move(answer));
    }
  }
  co_await close_after_answer(std::move(*connection));
  co_return reply_or_failure(std::move(reply));
}

}  // namespace

namespace {
CloseAfterAnswer* g_close_after_answer = nullptr;  // the tool server's, while it serves
}  // namespace

CloseAfterAnswer::CloseAfterAnswer() : outer_(g_close_after_answer) { g_close_after_answer = this; }
CloseAfterAnswer::~CloseAfterAnswer() { g_close_after_answer = outer_; }

Task<void> CloseAfterAnswer::close_all() {
  while (!open_.empty()) {
    auto connection = std::move(open_.back());
    open_.pop_back();
    co_await connection.close_without_wait();
  }
}

Task<void> close_after_answer(DaemonConnection connection) {
  if (g_close_after_answer) {
    g_close_after_answer->open_.push_back(std::move(connection));
    co_return;
  }
  co_await connection.close_without_wait();
}

Task<Result<ServerMessage>> tool_roundtrip(DaemonConnection& connection, ClientMessage request,
                                           DaemonConnection::Accepts accepts, std::chrono::milliseconds limit) {
  if (auto sent = co_await connection.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  auto or_knowledge_error_arg = or_knowledge_error(std::move(accepts));
  auto reply = co_await wait_within(connection, std::move(or_knowledge_error_arg), limit);
  co_return reply_or_failure(std::move(reply));
}

Task<Result<ServerMessage>> tool_request(const ToolConnectSettings& settings, ClientMessage request,
                                         DaemonConnection::Accepts accepts) {
  co_return co_await request_on_own_connection(settings, std::move(request), std::move(accepts));
}

Task<Result<ServerMessage>> daemon_request(const ToolConnectSettings& settings, ClientMessage request,
                                         DaemonConnection::Accepts accepts) {
  auto ends_wait = or_knowledge_error(std::move(accepts));
  co_return co_await request_on_own_connection(settings, std::move(request), std::move(ends_wait));
}

Error unexpected_response(std::string_view request_type) {
  return Error("unexpected response to " + std::string(request_type));
}

std::string clip_chars(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;  // never more characters than bytes
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    const auto unit = text::next_utf8_unit(std::string_view(text).substr(at));
    at += unit.size == 0 ? 1 : unit.size;
  }
  if (at >= text.size()) return text;
  text.resize(at);
  return text + "... [clipped]";
}

namespace {

// Every string redacted and clipped; keys, numbers, booleans and null stay as they are.
void redact_json_strings(json::Value& v, std::size_t budget, std::string_view token) {
  if (v.is_string()) {
    v.as_string() = clip_chars(redact_secrets(v.as_string(), token), budget);
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) redact_json_strings(e, budget, token);
  } else if (v.is_object()) {
    for (auto& m : v.as_object()) redact_json_strings(m.value, budget, token);
  }
}

}  // namespace

std::string render_tool_json(json::Value value, std::size_t string_budget, std::string_view token) {
  json::normalise(value);
  redact_json_strings(value, string_budget, token);
  return clip_chars(json::to_pretty(value), kToolTextBudget);
}

}  // namespace wendro::client::mcp
