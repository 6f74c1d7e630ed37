/*
 * Follows one session's output from the moment the capture starts until the session ends, the
 * agent is gone or a stop is requested. Each frame goes through one dispatcher, which batches it
 * as live text, treats it as a status message, uses it to steer the turn's state, or stores it.
 * The per-turn state decides whether a failure leads to a recovery and whether a finished reply is
 * announced. Frames are handled one at a time, and database work is awaited before the next frame
 * is read, so transcript order follows output order.
 */
#include "daemon/agent/turns/capture.hpp"

#include <fmt/format.h>

#include "daemon/agent/record.hpp"
#include "daemon/agent/manage/tables.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/agent/turns/recovery.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "daemon/session/agent_program/agent_failure.hpp"
#include "daemon/session/agent_program/agent_output.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/run_blocking.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

// Longest wait for output while no live batch is due. Each timeout lets the loop look at the stop
// flag again and check that the session still exists.
constexpr auto kSessionCheck = 250ms;

// What the capture remembers between frames. The recovery state and the flags belong to the
// current turn; the batch and its deadline belong to the live feed and outlast a turn change.
struct CaptureState {
  session::TurnRecoveryState recovery;
  bool failure_handled = false;
  bool content_seen = false;
  // Set while a recovery is expected to carry the turn on. It holds back the reply-ready notice
  // and swallows one session completion.
  bool continuation_pending = false;
  // Limits the retry with a fresh conversation to one per turn, so a provider that keeps refusing
  // is not asked in a loop.
  bool fresh_history_sent = false;
  std::vector<std::string> batch;
  // When the batch must go out. The first live line sets it and later ones don't move it, so a
  // steady stream can't put off the flush: lines at 0, 30 and 60 ms go out together at about 75
  // ms.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  void new_turn() {
    recovery = {};
    failure_handled = content_seen = continuation_pending = fresh_history_sent = false;
  }
};

std::int64_t now_ms() { return db::utc_now_ms(); }

// One capture of one session. Its methods run as a single chain of coroutines, so the members need
// no lock of their own; only the ring is shared and locked.
class Capture {
 public:
  Capture(std::shared_ptr<const AgentServices> services, Uuid agent_id, std::shared_ptr<session::Session> session,
          AgentProvider provider, CaptureEntry entry)
      : services_(std::move(services)),
        s_(*services_),
        agent_id_(agent_id),
        session_(std::move(session)),
        session_id_(session_->id()),
        provider_(provider),
        entry_(std::move(entry)) {}

  asio::awaitable<void> run() {
    std::uint64_t start = 0;
    {
      std::lock_guard lock(session_->output().ring->mutex);
      // Reading starts after the newest frame already in the ring, so earlier output is not stored
      // a second time.
      start = session_->output().ring->ring.last_seq;
    }
    // The transcript keeps every line: a program that writes faster than the capture stores
    // is held back rather than trimmed away.
    session::ReliableOutputReader reader(session_->output().ring, session_id_, start,
                                         session::ReaderPace::hold_writer);
    bool ended = false;
    while (!ended) {
      if (entry_.stop->load()) co_return finish_aborted();
      auto limit = std::chrono::steady_clock::duration(kSessionCheck);
      // A deadline that has already passed gives a wait of zero, not a negative one.
      if (st_.deadline) limit = std::max(std::chrono::steady_clock::duration::zero(), *st_.deadline - s_.clock->now_steady());
      auto got = co_await reader.async_receive(limit);
      // Checked again because the stop may have been requested during the wait; a frame received
      // meanwhile is left unhandled.
      if (entry_.stop->load()) co_return finish_aborted();
      // Runs whether or not a frame arrived, so steady output can't starve the flush. A frame in
      // `got` is still handled afterwards.
      if (st_.deadline && s_.clock->now_steady() >= *st_.deadline) {
        st_.deadline.reset();
        flush_agent_stream();
      }
      if (!got) {
        // A timeout alone means silence. Only when the session manager no longer knows the session
        // does the loop end.
        if (!s_.sessions->find_session(session_id_)) break;
        continue;
      }
      if (got->lost > 0) {
        agent_log().warn("agent capture fell behind the output ring and lost frames",
                         {kv("agent_id", agent_id_.to_string()), kv("session_id", session_id_.to_string()),
                          kv("skipped", got->lost)});
        co_await note_lost_output(got->lost);
      }
      if (!got->chunk) continue;
      std::string data = std::move(got->chunk->data);
      ended = !(co_await handle(data));
    }
    flush_agent_stream();
    // The pending recovery is cancelled before the turn is closed, as its session has ended. An
    // agent that is gone has no transcript left to close, so that step is skipped for it.
    cancel_recovery_wait(s_, agent_id_);
    if (!gone_) {
      auto closed = co_await blocking([&] { return close_open_turn(s_, agent_id_, provider_, kProcessStoppedText); });
      if (!closed)
        agent_log().warn("failed to close the open turn of a dead agent session",
                         {kv("agent_id", agent_id_.to_string()), kv("error", closed.error().to_string())});
    }
    s_.tables->capture_ended(agent_id_, entry_);
  }

 private:
  // Runs the function off the loop and awaits its result. The callers' lambdas capture locals by
  // reference, which holds because the calling coroutine stays suspended until the function is
  // done.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> blocking(F f) {
    return run_blocking(*s_.blocking, std::move(f));
  }

  // Aborted by a stop or a restart of the runtime: the stopper closes the turn itself.
  void finish_aborted() {}

  // Live lines go to the clients here and to the peers, whose own clients show them too (the
  // cluster keeps them out of the replicated transcript).
  void flush_agent_stream() {
    if (st_.batch.empty()) return;
    // The batch is taken out whole before sending, so the next live line starts a new one.
    auto lines = std::move(st_.batch);
    st_.batch.clear();
    for (auto& line : lines) {
      // Live lines are never stored, so the id and time are made here; peers and clients get the
      // same pair.
      AgentTranscriptEntry entry{.id = Uuid::v4(), .recorded_at = Timestamp::now(), .line = std::move(line)};
      if (s_.gossip_line) s_.gossip_line(agent_id_, entry, std::nullopt);
      if (s_.publish)
        s_.publish(ServerMessage::make(server_message::AgentDelta{.agent_id = agent_id_,
                                                                  .entry_id = entry.id,
                                                                  .recorded_at = entry.recorded_at,
                                                                  .line = std::move(entry.line),
                                                                  .reset = false}));
    }
  }

  // Output the capture could not keep up with is gone from the ring: the transcript says so,
  // so that a reply with a gap does not pass for a whole one.
  asio::awaitable<void> note_lost_output(std::uint64_t lost) {
    // Live text from before the gap goes out first, so clients see the note after it.
    flush_agent_stream();
    const std::string line = lost_output_line(lost);
    auto noted = co_await blocking([&] { return append_transcript_line(s_, agent_id_, line); });
    if (!noted)
      agent_log().warn("failed to note lost agent output",
                       {kv("agent_id", agent_id_.to_string()), kv("error", noted.error().to_string())});
  }

  void send_notice(const db::AgentInfoRow& agent) {
    if (s_.agent_idle) s_.agent_idle(reply_ready_notice(agent, session_id_));
    s_.manage->idle.notify(agent_id_);
  }

  // False when the capture is to end (the agent is gone).
  // The frame's text is the caller's: these coroutines take no owning parameters (GCC 12 can
  // destroy those twice).
  asio::awaitable<bool> handle(std::string& data) {
    if (session::is_resize_marker(data) || session::is_bootstrap_marker(data)) co_return true;
    // A frame with the prefix but no more than ten bytes falls through to the next branch, where
    // it is logged and skipped.
    if (data.size() > 10 && data.starts_with(session::kStatusPrefix)) {
      const std::string_view status = std::string_view(data).substr(session::kStatusPrefix.size());
      co_return co_await handle_status(status);
    }
    if (data.starts_with(session::kStatusPrefix)) {
      agent_log().warn("unparsable status frame in agent output", {kv("agent_id", agent_id_.to_string()), kv("error", "empty")});
      co_return true;
    }
    // Tested on the raw text before the JSON parse, so the refusal is handled here and not stored
    // as a line.
    if (session::is_lost_conversation_error(data)) co_return co_await handle_lost_conversation();

    auto parsed = json::parse(data);
    // The view points into `parsed`, not into `data`, so it stays valid when `data` is moved away.
    // A line that is not JSON gets an empty type and is stored as it is.
    const auto type = parsed ? capture_line_type(*parsed) : std::string_view();
    if (parsed && is_live_only_type(type)) {
      coalesce_live_line(st_.batch, std::move(data));
      if (!st_.deadline) st_.deadline = s_.clock->now_steady() + kLiveFlushWindow;
      co_return true;
    }
    // Any line that is not live-only first pushes out the batch, so clients get the streamed
    // pieces before the line that follows them.
    st_.deadline.reset();
    flush_agent_stream();
    if (!parsed) co_return co_await persist(data, nullptr);

    // A new message resets the turn and makes a waiting recovery pointless. The line is not stored
    // from here.
    if (type == "wendro_user") {
      st_.new_turn();
      cancel_recovery_wait(s_, agent_id_);
      co_return true;
    }
    // Comes before the wait check, so a line that is then dropped can still update the reset time.
    session::note_rate_limit_reset(st_.recovery, *parsed);
    // While a recovery waits, a line is dropped, or ends the wait because the agent resumed, or
    // falls through to normal handling with the wait kept.
    if (recovery_wait_pending(s_, agent_id_)) {
      const auto during = classify_line_during_wait(provider_, *parsed);
      if (during == LineDuringLimitWait::drop) co_return true;
      // The agent went on by itself: the continuation is not needed any more.
      if (during == LineDuringLimitWait::resume) cancel_recovery_wait(s_, agent_id_);
    }
    // Clears the marks of the last failure but keeps the rest of the recovery state and
    // `fresh_history_sent`, since it is still the same turn.
    if (type == "wendro_continue") {
      st_.continuation_pending = st_.failure_handled = st_.content_seen = false;
      st_.recovery.usage_reset_at.reset();
      st_.recovery.failure_seen = st_.recovery.transient_retries_disabled = false;
      co_return co_await persist(data, &*parsed);
    }
    if (type == "wendro_retry") {
      st_.continuation_pending = false;
      const auto* source = parsed->find("source");
      // A retry asked for by the user counts as a new turn with everything reset, and is not
      // stored from here. Any other source goes on below.
      if (source && source->is_string() && source->as_string() == "user") {
        st_.new_turn();
        co_return true;
      }
      // The same turn goes on: its counters stay, its failure and content start afresh.
      st_.failure_handled = st_.content_seen = false;
      st_.recovery.usage_reset_at.reset();
      st_.recovery.failure_seen = st_.recovery.transient_retries_disabled = false;
      co_return co_await persist(data, &*parsed);
    }
    // The line already carries its failure record, so it is stored unchanged and not judged again.
    if (const auto* recorded = parsed->is_object() ? parsed->find("wendro_failure") : nullptr) {
      st_.failure_handled = true;
      // A recovery that gave up ends the turn: its user hears that the reply is over.
      if (recorded->is_object() && !recorded->find("recovery")) st_.continuation_pending = false;
      co_return co_await persist(data, &*parsed);
    }
    auto failure = decide_failure_recovery(st_.recovery, provider_, *parsed, now_ms());
    if (!failure) {
      // Once the reply has content, a transient failure is not retried: the retry would repeat it.
      if (!type.empty() && !is_bookkeeping_type(type)) st_.content_seen = st_.recovery.transient_retries_disabled = true;
      co_return co_await persist(data, &*parsed);
    }
    // A failure marked as an echo is still annotated and stored, but schedules nothing, so one
    // failure doesn't start two recoveries.
    if (failure->recovery && !failure->echo) {
      st_.continuation_pending = true;
      schedule_agent_recovery(services_, agent_id_, session_id_, provider_, *failure);
    }
    st_.failure_handled = true;
    std::string annotated = annotate_failure(*parsed, *failure);
    co_return co_await persist(annotated, &*parsed);
  }

  asio::awaitable<bool> handle_status(std::string_view text) {
    auto message = read_server_message(text);
    if (!message) {
      agent_log().warn("unparsable status frame in agent output",
                       {kv("agent_id", agent_id_.to_string()), kv("error", message.error().to_string())});
      co_return true;
    }
    const auto* completed = message->payload.template get<server_message::SessionCompleted>();
    // This completion ends the failed attempt, not the reply: no notice, no forward, no closing of
    // the turn. The flag is used up, so the next completion counts in full.
    if (completed && st_.continuation_pending) {
      st_.continuation_pending = false;
      co_return true;
    }
    // A database error is only logged and the status is still forwarded, without a notice. A
    // missing row means the agent is gone and ends the capture.
    auto agent = co_await blocking([&] { return db::load_agent(*s_.db, agent_id_.to_string()); });
    if (!agent) {
      agent_log().warn("failed to load agent for completion notification",
                       {kv("agent_id", agent_id_.to_string()), kv("error", agent.error().to_string())});
    } else if (!*agent) {
      gone_ = true;
      co_return false;
    } else if (completed && (*agent)->session_id == completed->session_id.to_string()) {
      send_notice(**agent);
    }
    if (s_.publish) s_.publish(*message);
    // A turn with a waiting recovery is left open, because the recovery will continue it.
    if (completed && provider_ == AgentProvider::Claude && completed->session_id == session_id_ &&
        !recovery_wait_pending(s_, agent_id_)) {
      auto closed = co_await blocking([&] { return close_open_turn(s_, agent_id_, provider_, kProcessStoppedText); });
      if (!closed)
        agent_log().warn("failed to close the turn of a stopped agent",
                         {kv("agent_id", agent_id_.to_string()), kv("error", closed.error().to_string())});
    }
    co_return true;
  }

  asio::awaitable<bool> handle_lost_conversation() {
    st_.continuation_pending = true;
    // Forgotten here as well as in the database; otherwise persist would take a repeated id for
    // one already stored and not write it.
    stored_conversation_.reset();
    // Read before the flag is set: the first refusal in a turn sends the prompt again, a second
    // one only clears the stored id.
    const bool retry = !st_.fresh_history_sent;
    st_.fresh_history_sent = true;
    co_await blocking([&] {
      if (auto r = db::clear_agent_conversation_id(*s_.db, agent_id_.to_string(), db::utc_now()); !r)
        agent_log().warn("failed to clear rejected provider conversation id",
                         {kv("agent_id", agent_id_.to_string()), kv("error", r.error().to_string())});
      if (!retry) return 0;
      std::optional<std::string> history;
      if (auto lines = db::load_agent_transcript_lines(*s_.db, agent_id_.to_string()); !lines)
        agent_log().warn("could not read agent history for the fresh conversation",
                         {kv("agent_id", agent_id_.to_string()), kv("error", lines.error().to_string())});
      else
        history = build_conversation_text(provider_, *lines);
      // The provider refused the stored conversation: it is forgotten, and the prompt goes again
      // with the conversation so far in front of it.
      std::optional<std::string> preface;
      // Without readable history the preface stays empty and the prompt goes again on its own.
      if (history) preface = *history + "\n\n";
      retry_rejected_conversation(s_, session_id_, preface);
      return 0;
    });
    co_return true;
  }

  // Stores the line, then gossips and publishes it. The line is moved into the database call, so
  // the caller's string must not be used afterwards. `parsed` is null for text that is not JSON,
  // which then brings neither a conversation id nor a notice.
  asio::awaitable<bool> persist(std::string& line, const json::Value* parsed) {
    std::optional<std::string> conversation;
    // Most lines repeat the conversation id the capture stored last: only a new one is written.
    if (parsed)
      if (auto id = session::extract_conversation_id(provider_, *parsed); id && stored_conversation_ != *id)
        conversation = std::string(*id);
    const bool result_line = parsed && provider_ == AgentProvider::Claude && capture_line_type(*parsed) == "result";
    struct Stored {
      AgentTranscriptEntry entry;
      std::optional<db::AgentInfoRow> agent;
    };
    auto stored = co_await blocking([&]() -> Result<Stored> {
      auto entry = db::append_agent_transcript_line(*s_.db, agent_id_.to_string(), std::move(line));
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (conversation)
        if (auto r = db::set_agent_conversation_id(*s_.db, agent_id_.to_string(), *conversation, entry->recorded_at); !r)
          agent_log().warn("failed to persist provider conversation id",
                           {kv("agent_id", agent_id_.to_string()), kv("error", r.error().to_string())});
      auto agent = db::load_agent(*s_.db, agent_id_.to_string());
      if (!agent) {
        agent_log().warn("failed to reload agent after output",
                         {kv("agent_id", agent_id_.to_string()), kv("error", agent.error().to_string())});
        // The line is stored but there is no row to show, so it is still gossiped while the notice
        // and the broadcast are skipped.
        return Stored{std::move(*entry), std::nullopt};
      }
      // The word is a signal to the check after the await, which compares the error text; both
      // places must keep the same spelling.
      if (!*agent) return fail("gone");
      return Stored{std::move(*entry), std::move(**agent)};
    });
    if (!stored) {
      if (stored.error().to_string() == "gone") {
        gone_ = true;
        co_return false;
      }
      agent_log().error("failed to persist agent output",
                        {kv("agent_id", agent_id_.to_string()), kv("error", stored.error().to_string())});
      // Any other storage error costs this one line, which is neither gossiped nor published, and
      // the capture goes on.
      co_return true;
    }
    if (conversation) stored_conversation_ = conversation;
    // `conversation` is set only when the id differs from the one last stored, so most lines reach
    // the peers without one.
    if (s_.gossip_line) s_.gossip_line(agent_id_, stored->entry, conversation);
    if (!stored->agent) co_return true;
    // A `result` line announces the reply only if no recovery will continue it and the agent still
    // has a session.
    if (result_line && !st_.continuation_pending && stored->agent->session_id) send_notice(*stored->agent);
    if (s_.publish)
      s_.publish(ServerMessage::make(server_message::AgentHistory{
          .agent = agent_info_of(*stored->agent, s_.this_node), .entries = {stored->entry}, .append = true, .cursor = std::nullopt}));
    co_return true;
  }

  std::shared_ptr<const AgentServices> services_;
  // Refers into `services_`, which must be declared before it: members are initialised in that
  // order, and the shared pointer keeps the target alive.
  const AgentServices& s_;
  Uuid agent_id_;
  std::shared_ptr<session::Session> session_;
  Uuid session_id_;
  AgentProvider provider_;
  CaptureEntry entry_;
  CaptureState st_;
  // Set when the agent's row has vanished; tells the end of `run` not to write a closing line.
  bool gone_ = false;
  std::optional<std::string> stored_conversation_;
};

}  // namespace

void capture_agent_output(std::shared_ptr<const AgentServices> services, Uuid agent_id,
                       std::shared_ptr<session::Session> session, AgentProvider provider, CaptureEntry entry) {
  // Taken out first, because the next line moves the services pointer into the Capture.
  auto loop = services->loop;
  auto capture = std::make_shared<Capture>(std::move(services), agent_id, std::move(session), provider, std::move(entry));
  spawn_logged(loop, "agent output capture", [capture]() -> asio::awaitable<void> { co_await capture->run(); });
}

}  // namespace wendro::daemon::agent
