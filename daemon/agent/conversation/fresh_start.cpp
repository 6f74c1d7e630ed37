/*
 * Makes an agent forget its provider conversation and session and records the break as a marker in
 * its transcript, at once or after one last prompt. In the second case the request handler
 * subscribes to the agent's idle notices, sends the hand-off prompt and returns. A spawned job
 * then waits for that turn to close, takes the answer from the stored transcript and only then
 * drops the conversation. The job and its deadline timer share the wait object and a time-out
 * flag. Without a usable answer nothing is dropped.
 */
#include "daemon/agent/conversation/fresh_start.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/record.hpp"
#include "daemon/agent/sessions.hpp"
#include "daemon/agent/manage/tables.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

// The last reply text of the turn goes into the marker unedited, so whatever the agent writes
// around the handoff would be carried along with it.
const std::string_view kHandoffPrompt =
    "This conversation has grown long, so it will continue in a fresh conversation that starts from your handoff. Do no "
    "other work now. Answer only with the handoff, under these headings: Goal; Done so far (commits, files changed, "
    "decisions and why); Current state (what works, what fails, with the exact error); Next steps; Key files and "
    "commands; Constraints the user set (quote them); Open questions. Be specific and brief: anything you leave out is "
    "lost.";

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// A missing or non-string type reads as an empty string, which equals none of the type names
// compared here.
std::string type_of(const json::Value& v) {
  const auto* t = v.find("type");
  return t && t->is_string() ? t->as_string() : std::string();
}

// The reply text a line carries, per provider.
std::optional<std::string> reply_text_of(AgentProvider provider, const json::Value& v) {
  const auto type = type_of(v);
  // Follows a path such as "/item/text" through nested values; nullopt when nothing is there or
  // the value is not a string.
  auto string_at = [&](std::string_view pointer) -> std::optional<std::string> {
    const auto* s = session::json_at(v, pointer);
    if (s && s->is_string()) return s->as_string();
    return std::nullopt;
  };
  switch (provider) {
    case AgentProvider::Claude: {
      if (type == "result") return string_at("/result");
      if (type != "assistant" || v.find("parent_tool_use_id")) return std::nullopt;
      const auto* content = session::json_at(v, "/message/content");
      if (!content || content->kind() != json::Kind::array) return std::nullopt;
      // Text blocks of one message are joined without a separator. A message with no text, such as
      // one holding only tool calls, gives nullopt, so that it does not replace an earlier reply.
      std::string text;
      for (const auto& block : content->as_array())
        if (block.is_object() && type_of(block) == "text")
          if (const auto* t = block.find("text"); t && t->is_string()) text += t->as_string();
      if (text.empty()) return std::nullopt;
      return text;
    }
    case AgentProvider::Codex:
      if (type == "item.completed" && string_at("/item/type") == std::optional<std::string>("agent_message")) return string_at("/item/text");
      return std::nullopt;
    case AgentProvider::OpenCode:
    case AgentProvider::OpenRouter:
      if (type == "text") return string_at("/part/text");
      if (type == "wendro_result") return string_at("/result");
      return std::nullopt;
  }
  return std::nullopt;
}

// Only answer leads to a fresh start. The other three leave the conversation alone: no_answer and
// timed_out are logged by run_agent_handoff, while given_up ends there without a message.
enum class WaitEnd { answer, no_answer, timed_out, given_up };

// How the wait for the hand-off turn ended, with the answer when there is one.
struct HandoffWait {
  // The default matters: a plain HandoffWait{} is what a failed transcript read returns, and it
  // must not look like an answer.
  WaitEnd end = WaitEnd::given_up;
  std::optional<std::string> answer;
};

// What the background job needs, held through a shared pointer because the job goes on after the
// request has been answered.
struct HandoffJob {
  ServicesHandle services;
  Uuid agent_id;
  AgentProvider provider;
  std::shared_ptr<IdleWait> wait;
};

// Each notice for the agent: once its turn is closed, the turn's answer (or none). A cancelled
// wait is a time-out when `timed_out` says so, else the channel went away.
asio::awaitable<HandoffWait> await_handoff_reply(const HandoffJob& job, const std::shared_ptr<bool>& timed_out) {
  const auto& s = *job.services;
  const auto id_text = job.agent_id.to_string();
  for (;;) {
    // as_tuple delivers a cancelled or closed channel as an error code instead of an exception, so
    // the next line can sort out which of the two it was.
    auto [ec] = co_await job.wait->wakes.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return HandoffWait{*timed_out ? WaitEnd::timed_out : WaitEnd::given_up, std::nullopt};
    auto lines = co_await run_blocking(*s.blocking, [&] { return db::load_agent_transcript_lines(*s.db, id_text); });
    if (!lines) {
      agent_log().warn("could not read the handoff turn", {kv("agent_id", id_text), kv("error", lines.error().to_string())});
      co_return HandoffWait{};
    }
    // A value here means that the last turn has not been closed yet, so the answer may be
    // incomplete; the loop waits for the next notice and reads the transcript again.
    if (transcript_tail_failure(job.provider, *lines)) continue;
    auto answer = handoff_reply(job.provider, *lines);
    // The members of a braced list are evaluated from left to right, so the test of the answer
    // happens before it is moved from.
    co_return HandoffWait{answer ? WaitEnd::answer : WaitEnd::no_answer, std::move(answer)};
  }
}

asio::awaitable<void> run_agent_handoff(const std::shared_ptr<HandoffJob>& job) {
  const auto& s = *job->services;
  const auto agent_id = job->agent_id;
  const auto id_text = agent_id.to_string();
  // The deadline cancels the wait; the flag tells a time-out from a closed channel.
  auto timed_out = std::make_shared<bool>(false);
  Timer deadline(s.loop, kHandoffTurnLimit, *s.clock);
  // The handler holds shared pointers, since it can still run after the wait is over. Cancelling
  // the deadline calls it with an error code, and it then touches neither the flag nor the
  // channel.
  deadline.async_wait([wait = job->wait, timed_out](boost::system::error_code ec) {
    if (ec) return;
    *timed_out = true;
    // The flag has to be set before this call, because the woken receiver reads it to tell a
    // time-out from a closed channel.
    wait->wakes.cancel();
  });

  auto [end, answer] = co_await await_handoff_reply(*job, timed_out);
  deadline.cancel();
  // Done before the outcome is looked at, so each way the wait can end gives up the subscription.
  s.manage->idle.unsubscribe(job->wait);

  switch (end) {
    case WaitEnd::timed_out:
      agent_log().warn("the handoff turn did not finish in time; the agent keeps its conversation", {kv("agent_id", id_text)});
      co_return;
    case WaitEnd::no_answer:
      agent_log().warn("the handoff turn ended without a reply; the agent keeps its conversation", {kv("agent_id", id_text)});
      co_return;
    case WaitEnd::given_up: co_return;
    case WaitEnd::answer: break;
  }
  // The request was answered long before this point, so a failure can only be logged.
  auto done = co_await start_agent_fresh(job->services, agent_id, answer);
  if (!done)
    agent_log().warn("could not start the agent fresh after its handoff", {kv("agent_id", id_text), kv("error", done.error().to_string())});
}

}  // namespace

// Works in two passes: backwards to the newest user entry, then forwards from there over the lines
// of its turn.
std::optional<std::string> handoff_reply(AgentProvider provider, const std::vector<std::string>& lines) {
  std::optional<std::size_t> user;
  for (std::size_t i = lines.size(); i-- > 0;) {
    // A cheap text search that spares parsing most lines. It may also hit a line that merely
    // quotes the word, which is why the parsed type is checked afterwards.
    if (lines[i].find("wendro_user") == std::string::npos) continue;
    auto v = json::parse(lines[i]);
    if (v && v->is_object() && type_of(*v) == "wendro_user") {
      const auto* flag = v->find("context_handoff");
      // A newer ordinary prompt means that the replies after it answer something else, so the
      // search stops here instead of going on to an older hand-off entry.
      if (!flag || !flag->is_bool() || !flag->as_bool()) return std::nullopt;
      user = i;
      break;
    }
  }
  if (!user) return std::nullopt;
  std::optional<std::string> reply;
  for (std::size_t i = *user + 1; i < lines.size(); ++i) {
    auto v = json::parse(lines[i]);
    if (!v || !v->is_object()) continue;
    if (const auto* failure = v->find("wendro_failure"); failure && failure->is_object()) {
      const auto* echo = failure->find("echo");
      const bool is_echo = echo && echo->is_bool() && echo->as_bool();
      // A failure that has a "recovery" or is marked as an echo is passed over. Any other one
      // voids the turn, even when a reply was already found.
      if (!failure->find("recovery") && !is_echo) return std::nullopt;
    }
    // The last text wins: when a Claude turn has the assistant text "A" and then a "result" of
    // "B", the reply is "B".
    if (auto text = reply_text_of(provider, *v)) reply = std::move(text);
  }
  // Trimming is only for the blank test; the reply is returned with its own whitespace.
  if (!reply || text::trim_space(*reply).empty()) return std::nullopt;
  return reply;
}

std::string fresh_start_marker(std::int64_t now_ms, const std::optional<std::string>& handoff) {
  return json::to_canonical(json::Value(json::Object{
      {"at", now_ms}, {"handoff", handoff ? json::Value(*handoff) : json::Value()}, {"type", "wendro_fresh_start"}}));
}

asio::awaitable<Result<db::AgentInfoRow>> drop_agent_conversation(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  // There is nothing to end when the agent has no session id, the id does not parse or the session
  // is not held here; the stored ids are still cleared below.
  if (agent->session_id)
    if (auto sid = Uuid::parse(*agent->session_id); sid && holds_session(s, *sid)) {
      s.tables->abort_capture(agent_id);
      co_await kill_agent_session(s, *sid, pool);
    }
  // Runs after the session has been ended. The conversation id is cleared only if one is stored,
  // whereas the session is set to none in either case.
  co_return co_await run_blocking(pool, [&]() -> Result<db::AgentInfoRow> {
    auto id = db::get_agent_conversation_id(*s.db, agent->id);
    if (!id) return std::unexpected(std::move(id.error()));
    if (*id)
      if (auto cleared = db::clear_agent_conversation_id(*s.db, agent->id, db::utc_now()); !cleared)
        return std::unexpected(std::move(cleared.error()));
    auto row = db::set_agent_session(*s.db, agent->id, std::nullopt);
    if (!row) return std::unexpected(std::move(row.error()));
    // An empty row means that the update found no such agent, so it is reported as an error and
    // nothing is broadcast.
    if (!*row) return failf("agent {} disappeared while its conversation was dropped", agent->id);
    // Comes after both writes, so clients are told of the agent as it was finally stored.
    broadcast_agent(s, **row);
    return std::move(**row);
  });
}

asio::awaitable<Result<db::AgentInfoRow>> drop_agent_conversation_locked(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto run_lock = s.tables->run_lock(s.loop, agent_id);
  // The guard lives in this coroutine's frame and so covers the whole awaited drop. The inner
  // function takes no lock itself; a caller that already holds this one calls it directly.
  auto held = co_await AsyncLockGuard::acquire(run_lock);
  co_return co_await drop_agent_conversation(services, agent_id);
}

asio::awaitable<Result<void>> start_agent_fresh(const ServicesHandle& services, const Uuid& agent_id,
                                                const std::optional<std::string>& handoff) {
  const auto& s = *services;
  // The drop goes first, so that a failed one leaves no marker for a fresh start that did not
  // happen.
  auto dropped = co_await drop_agent_conversation_locked(services, agent_id);
  if (!dropped) co_return std::unexpected(std::move(dropped.error()));
  auto marked = co_await run_blocking(*s.blocking, [&] {
    return append_transcript_line(s, agent_id, fresh_start_marker(db::utc_now_ms(), handoff));
  });
  if (!marked) co_return std::unexpected(std::move(marked.error()));
  co_return Result<void>{};
}

// The refusals come before any change: an unknown agent, an OpenRouter agent or a reply still
// running ends the request with an error and leaves everything as it was.
asio::awaitable<Result<void>> handle_start_fresh_agent(const ServicesHandle& services,
                                                       const client_message::StartFreshAgent& request) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  const auto agent_id = request.agent_id;
  auto agent = co_await run_blocking(pool, [&] { return load_agent_record(*s.db, agent_id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  if (agent->provider == AgentProvider::OpenRouter)
    co_return fail("OpenRouter agents rebuild every request from the transcript; start a new agent to drop its history");
  auto lines = co_await run_blocking(pool, [&] { return db::load_agent_transcript_lines(*s.db, agent->id); });
  if (!lines) co_return std::unexpected(std::move(lines.error()));
  if (transcript_tail_failure(agent->provider, *lines)) co_return fail("the reply is still running");

  // Without a hand-off the caller gets the outcome of the drop itself, not just word that it was
  // begun.
  if (!request.handoff) {
    const std::optional<std::string> no_handoff;
    co_return co_await start_agent_fresh(services, agent_id, no_handoff);
  }

  // Subscribed before the prompt goes, so the notice of its turn cannot be missed.
  auto job = std::make_shared<HandoffJob>(HandoffJob{services, agent_id, agent->provider, s.manage->idle.subscribe(s.loop, agent_id)});
  client_message::SendAgentMessage prompt{
      .agent_id = agent_id, .text = std::string(kHandoffPrompt), .linked_notes = {}, .files = {}, .view_context = std::nullopt};
  auto sent = co_await handle_send_agent_message(services, prompt, true);
  if (!sent) {
    // No turn will follow a prompt that was not sent, and no job exists yet that would end the
    // subscription, so it is ended here.
    s.manage->idle.unsubscribe(job->wait);
    co_return sent;
  }
  // The job is detached: success below means only that the prompt was sent, and how the hand-off
  // ends shows in the log and the transcript.
  spawn_logged(s.loop, "agent handoff", [job]() -> asio::awaitable<void> { co_await run_agent_handoff(job); });
  co_return Result<void>{};
}

}  // namespace wendro::daemon::agent
