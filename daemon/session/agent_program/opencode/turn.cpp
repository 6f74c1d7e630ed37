/*
 * Runs one prompt against a listening server and turns the server's events into session output.
 * Two helper tasks, one reading the event stream and one posting the prompt, push what they get
 * into a shared queue; a single loop takes steps from it and from the interrupt channel and alone
 * decides how the turn ends. The order is fixed: prompt taken, session known, stream live, prompt
 * posted, events handled until the session is idle. Leaving the turn by any path cancels the queue
 * and the HTTP client, which stops both helpers.
 */
#include "daemon/session/agent_program/opencode/turn.hpp"

// One opencode turn on the loop: the session created or looked up, the event stream subscribed,
// the prompt posted, permission answers and the abort, the events published until the turn ends.

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/output/pacing.hpp"
#include "util/clock.hpp"
#include "util/http/body_sink.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;

// Records the conversation id and token usage before the event is published. The lock is confined
// to the first block, so it is not held while the coroutine is suspended waiting for readers.
asio::awaitable<void> relay_agent_event(const OpencodeTurnRun& run, json::Value event) {
  if (auto sid = extract_conversation_id(AgentProvider::OpenCode, event)) {
    std::lock_guard lock(run.conversation->mutex);
    run.conversation->id = std::string(*sid);
  }
  if (run.usage) note_turn_token_usage(*run.usage, AgentProvider::OpenCode, event);
  co_await async_wait_for_reliable_readers(*run.output.ring);
  publish_output_chunk(run.output, json::to_canonical(event));
}

namespace {

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

struct Answer {
  int status = 0;
  std::string body;
};
// An Error means that no answer arrived; an answer of any status, 404 and 500 included, is a value
// the caller must judge.
asio::awaitable<std::expected<Answer, Error>> call(const OpencodeClient& c, http::Request request) {
  http::BodySink sink;
  auto sending = c.http->send(std::move(request), sink);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error().error));
  co_return Answer{sink.status, std::move(sink.body)};
}

// Fails on a body that is not JSON, and on an "id" that is missing or not a string. The form of
// the id is checked by the caller.
Result<std::string> opencode_session_id(const std::string& body) {
  auto v = json::parse(body);
  if (!v) return failf("{}", json::describe(body, v.error()));
  const auto* id = member(*v, "id");
  if (!id || !id->is_string()) return fail("opencode did not return a session id");
  return id->as_string();
}

std::string error_chain(const Error& e) { return e.to_string(); }

// Puts both kinds of failure under the caller's text: no answer at all, and a status of 400 or
// above. Lower statuses pass, redirects included.
Result<void> check_status(const std::expected<Answer, Error>& answer, std::string_view failure) {
  if (!answer) return std::unexpected(Error(answer.error()).context(std::string(failure)));
  if (answer->status >= 400) return std::unexpected(Error(http::status_text(answer->status)).context(std::string(failure)));
  return {};
}

// The event stream's answer and body, handed to the turn chunk by chunk. The next piece is read
// once the capture has room, so a slow capture holds the stream instead of the queue growing.
asio::awaitable<void> read_opencode_events(std::unique_ptr<http::HttpStream> stream, std::shared_ptr<TurnActivityQueue> queue,
                                           SessionOutput output) {
  auto head = co_await stream->head();
  // The turn may have ended during any wait, so the flag is tested after each read and the result
  // dropped.
  if (queue->cancelled()) co_return;
  if (!head) {
    queue->push({.kind = TurnActivity::Kind::stream_failed, .text = error_chain(head.error().error)});
    co_return;
  }
  queue->push({.kind = TurnActivity::Kind::subscribed, .status = head->status});
  if (head->status >= 400) co_return;  // refused: the subscription answer says so
  for (;;) {
    co_await async_wait_for_reliable_readers(*output.ring);
    auto piece = co_await stream->next();
    if (queue->cancelled()) co_return;
    // A piece has three outcomes: an Error is a broken transfer, an empty value the regular end of
    // the body, anything else a chunk. The first two end the task.
    if (!piece) {
      queue->push({.kind = TurnActivity::Kind::stream_failed, .text = error_chain(piece.error().error)});
      co_return;
    }
    if (!*piece) {
      queue->push({.kind = TurnActivity::Kind::stream_end});
      co_return;
    }
    queue->push({.kind = TurnActivity::Kind::chunk, .text = std::move(**piece)});
  }
}

// Takes its arguments by value because it runs as a task of its own and must not depend on the
// turn's locals.
asio::awaitable<void> post_opencode_prompt(OpencodeClient client, std::string session_id, json::Value body,
                                           std::shared_ptr<TurnActivityQueue> queue) {
  auto sent = co_await send_opencode_prompt(client, session_id, body);
  if (queue->cancelled()) co_return;
  // Exactly one outcome is queued: the request failed, the server took the prompt, or the server
  // refused it with an error object.
  if (!sent) queue->push({.kind = TurnActivity::Kind::prompt_failed, .text = sent.error().to_string()});
  else if (!*sent) queue->push({.kind = TurnActivity::Kind::prompt_ok});
  else queue->push({.kind = TurnActivity::Kind::prompt_error, .error = std::move(**sent)});
}

// The turn: true when it ended normally or was interrupted, false when the server reported an

}  // namespace

// A false result means the reason has already been published; an Error is left for the caller to
// publish.
asio::awaitable<Result<bool>> run_opencode_turns(const OpencodeClient& client, OpencodeTurnRun& run) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // The listener is taken before the flag is read, so a wake-up falling between the test and the
    // wait is not lost.
    auto listener = run.prompt_wake->changed.listen(executor);
    if (run.prompt_wake->ready.load()) break;
    (void)co_await listener.wait();
  }
  // The prompt is there, or the channel closed: take() returns at once.
  auto prompt = run.channel->take();
  if (!prompt) co_return fail("OpenCode prompt channel closed before the turn started");

  std::string session_id;
  // Both branches leave a session id reported by the server in `session_id`: one from a new
  // session, the other from looking up the session to resume.
  if (!run.resume_id) {
    auto creating = call(client, opencode_request(client, "POST", "/session", opencode_new_session_body()));
    auto created = co_await std::move(creating);
    if (auto r = check_status(created, "could not create an opencode session"); !r) co_return std::unexpected(std::move(r.error()));
    auto id = opencode_session_id(created->body);
    if (!id) co_return std::unexpected(std::move(id.error()));
    session_id = *id;
  } else {
    // Tested before the request is built, because the id becomes part of its path.
    if (!is_opencode_id(*run.resume_id)) co_return failf("not an opencode id: {}", *run.resume_id);
    auto looking = call(client, opencode_request(client, "GET", "/session/" + *run.resume_id));
    auto found = co_await std::move(looking);
    // An unknown session is an ordinary outcome, told to the user as stderr text. It has to be
    // handled before check_status, which would turn the 404 into an Error.
    if (found && found->status == 404) {
      co_await async_wait_for_reliable_readers(*run.output.ring);
      publish_output_chunk(run.output, json::to_canonical(json::Object{{"data", "Session not found"}, {"type", "stderr"}}));
      co_return false;
    }
    if (auto r = check_status(found, "opencode session lookup failed"); !r) co_return std::unexpected(std::move(r.error()));
    auto id = opencode_session_id(found->body);
    if (!id) co_return std::unexpected(std::move(id.error()));
    session_id = *id;
  }
  // The server's own id is tested as well, since it goes into the abort path later.
  if (!is_opencode_id(session_id)) co_return failf("not an opencode id: {}", session_id);

  auto queue = std::make_shared<TurnActivityQueue>();
  // Whatever way the turn ends, the stream and the prompt request stop being read, and their
  // transfers end.
  struct Cancel {
    std::shared_ptr<TurnActivityQueue> q;
    std::shared_ptr<http::AsyncHttpClient> http;
    // The flag is set before the transfers are cancelled, so a helper woken by its broken transfer
    // sees it and queues nothing.
    ~Cancel() {
      q->cancel();
      http->cancel();
    }
  } cancel{queue, client.http};
  {
    auto request = opencode_request(client, "GET", "/event");
    request.headers.push_back({"Accept", "text/event-stream"});
    spawn_logged(executor, "opencode event stream", read_opencode_events(client.http->open(std::move(request)), queue, run.output));
  }

  EventStreamDecoder decoder;
  // The first event only shows that the subscription is live, so no event of the turn is
  // missed; it is dropped unread. Interrupt requests wait in their channel meanwhile.
  auto first = co_await await_opencode_turn_step(decoder, *queue, nullptr);
  if (first.failure) co_return std::unexpected(std::move(*first.failure));
  if (!first.event) co_return fail("opencode closed its event stream at once");

  // Posted by a separate task, so that events, permission requests and interrupts are handled
  // while the request is still open.
  spawn_logged(executor, "opencode prompt", post_opencode_prompt(client, session_id, opencode_prompt_body(run.options, *prompt), queue));

  bool interrupts_open = true, busy_seen = false, interrupt_wanted = false, abort_sent = false, error_seen = false;
  for (;;) {
    // Once the channel is closed it is no longer passed on; otherwise its closing would be
    // reported again on each pass.
    auto* interrupts = interrupts_open ? run.channel.get() : nullptr;
    auto step = co_await await_opencode_turn_step(decoder, *queue, interrupts);
    if (step.failure) co_return std::unexpected(std::move(*step.failure));
    switch (step.kind) {
      case OpencodeTurnStep::Kind::prompt_reply:
        // A refused prompt ends the turn unless an abort was sent; then the loop waits for idle
        // instead. An accepted prompt changes nothing, as it is the idle event that ends the turn.
        if (step.prompt_error && !abort_sent) {
          auto record = opencode_event_record("error", session_id, "error", std::move(*step.prompt_error));
          auto publishing = relay_agent_event(run, std::move(record));
          co_await std::move(publishing);
          co_return false;
        }
        break;
      case OpencodeTurnStep::Kind::interrupt:
        if (step.interrupt) interrupt_wanted = true;
        else interrupts_open = false;
        break;
      case OpencodeTurnStep::Kind::event: {
        if (!step.event) co_return fail("opencode closed its event stream before the turn ended");
        auto signal = classify_opencode_event(*step.event, session_id);
        // This break leaves only the switch, so the interrupt test below still runs after an event
        // that gives no signal.
        if (!signal) break;
        switch (signal->kind) {
          case OpencodeSignal::Kind::forward: {
            auto publishing = relay_agent_event(run, std::move(signal->payload));
            co_await std::move(publishing);
            break;
          }
          case OpencodeSignal::Kind::error: {
            // The aborted error is the expected echo of our own abort and is dropped. Without an
            // abort of ours it is published like any other error.
            if (abort_sent && is_message_aborted_error(signal->payload)) break;
            auto record = opencode_event_record("error", session_id, "error", signal->payload);
            auto publishing = relay_agent_event(run, std::move(record));
            co_await std::move(publishing);
            // An error does not end the turn: later events are still relayed, and the flag makes
            // the result false at idle.
            error_seen = true;
            break;
          }
          case OpencodeSignal::Kind::permission: {
            const auto id = signal->payload.as_string();
            if (!is_opencode_id(id)) co_return failf("not an opencode id: {}", id);
            // Nobody is asked: the answer comes from the options alone. The loop waits for the
            // reply, so later events stay queued until the server has it.
            auto answering = call(client, opencode_request(client, "POST", "/permission/" + id + "/reply",
                                                           json::Object{{"reply", run.options.auto_approve ? "once" : "reject"}}));
            auto answered = co_await std::move(answering);
            if (!answered) co_return std::unexpected(Error(answered.error()).context("could not answer an opencode permission request"));
            if (answered->status >= 400) co_return fail("opencode refused the permission answer");
            break;
          }
          case OpencodeSignal::Kind::busy: busy_seen = true; break;
          case OpencodeSignal::Kind::idle:
            // An abort outweighs earlier errors: error, abort, idle gives true, while error, idle
            // gives false. Idle ends the turn even if busy was never seen, and an interrupt still
            // held is then not sent.
            if (abort_sent) {
              auto record = opencode_interrupted_event(session_id);
              auto publishing = relay_agent_event(run, std::move(record));
              co_await std::move(publishing);
              co_return true;
            }
            co_return !error_seen;
        }
        break;
      }
    }
    // An interrupt is held until the server reports the session busy, and sent once.
    if (interrupt_wanted && busy_seen && !abort_sent) {
      auto aborting = call(client, opencode_request(client, "POST", "/session/" + session_id + "/abort"));
      auto aborted = co_await std::move(aborting);
      if (!aborted) co_return std::unexpected(Error(aborted.error()).context("could not interrupt the opencode turn"));
      if (aborted->status >= 400) co_return fail("opencode refused to interrupt the turn");
      // Set only after the server accepted the abort. From here on the loop keeps reading until
      // idle, where the interrupted event is published.
      abort_sent = true;
    }
  }
}

}  // namespace wendro::daemon::session
