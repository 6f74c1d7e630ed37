/*
 * Moves each stored scheduled send one step on and returns how long to wait before the next pass.
 * run_scheduled_send_pass takes the lock, reads the sends and gives each to step, which deletes
 * old finished ones, looks for idle or exit events through watch_event, checks due time and busy
 * state, and then delivers and deletes. Progress is kept in the stored row, so a later pass picks
 * up where an earlier one ended; the idle counts are kept in ScheduledSendLoopState. A step that
 * fails is logged and does not stop the other sends.
 */
#include "daemon/scheduler/scheduled_send/loop.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/teams/scheduled_sends.hpp"
#include "daemon/scheduler/scheduled_send/rules.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/rec/rec.hpp"
#include "util/clock.hpp"

// One pass of the scheduled-send loop, and the steps of each send in it.
namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

const Log& loop_log() {
  static const Log log("wendro_daemon::server::scheduled_send");
  return log;
}

// A send in one of these states is not delivered by step; its row stays for a while and is then
// deleted.
bool finished(ScheduledSendState state) {
  return state == ScheduledSendState::Missed || state == ScheduledSendState::Expired || state == ScheduledSendState::Failed;
}

// Whole seconds, rounded down: from 10.9 s to 12.1 s the seconds differ by 2, but the smaller
// nanosecond part takes one off, which gives 1. Without that a limit could be passed almost a
// second early.
std::int64_t seconds_between(Timestamp earlier, Timestamp later) {
  auto diff = later.seconds() - earlier.seconds();
  if (later.nanos() < earlier.nanos()) --diff;
  return diff;
}

Timestamp whole_seconds(Timestamp t) { return Timestamp(t.seconds(), 0); }

// Whether the target is busy: an agent that works or awaits input; a terminal whose agent
// works (only asked for terminals when the send waits for idleness). An agent without a row
// and a session that is gone count as not busy.
asio::awaitable<Result<bool>> target_busy(const ScheduledSendServices& s, const ScheduleTarget& target) {
  if (const auto* agent = std::get_if<ScheduleTarget::Agent>(&target.v)) {
    auto storage = scheduled_send_storage(s);
    if (!storage) co_return std::unexpected(std::move(storage.error()));
    auto row = co_await on_store(s, [&] { return load_target_agent(**storage, agent->agent_id); });
    if (!row) co_return std::unexpected(std::move(row.error()));
    // A missing row reads as not busy, so a caller that must tell a deleted agent from an idle one
    // has to load the row itself, as watch_event does.
    co_return *row && ((*row)->activity.is_working || (*row)->activity.awaiting_input);
  }
  auto info = find_session_info(s, std::get<ScheduleTarget::Session>(target.v).session_id);
  co_return info && info->agent_working;
}

enum class EventSeen : std::uint8_t { NotYet, Happened, Done };

// Step 2 of a send: an idle or exit trigger that has no due time yet.
asio::awaitable<Result<EventSeen>> watch_event(const ScheduledSendServices& s, db::Database& db, ScheduledSend& send,
                                               ScheduledSendLoopState& state, const std::set<std::string>& idle_now,
                                               Timestamp now) {
  bool happened = false;
  if (const auto* exits = std::get_if<ScheduleTrigger::WhenExits>(&send.trigger.v)) {
    // No session info counts as the exit, be it that the session ended or that it is no longer
    // known.
    happened = !find_session_info(s, exits->session_id);
  } else if (const auto* idle = std::get_if<ScheduleTrigger::WhenIdle>(&send.trigger.v)) {
    const auto label = schedule_target_label(idle->target);
    // A label in idle_now fires at once, without the count of idle seconds below.
    if (idle_now.contains(label)) {
      happened = true;
    } else {
      if (const auto* agent = std::get_if<ScheduleTarget::Agent>(&idle->target.v)) {
        auto row = co_await on_store(s, [&] { return load_target_agent(db, agent->agent_id); });
        if (!row) co_return std::unexpected(std::move(row.error()));
        // Has to come before target_busy, which would report a deleted agent as not busy and let
        // the idle count run until the send fires.
        if (!*row) {
          auto marked = co_await on_store(s, [&] {
            return mark_scheduled_send_not_sent(db, send, ScheduledSendState::Failed,
                                                fmt::format("agent {} no longer exists", agent->agent_id.to_string()), now);
          });
          if (!marked) co_return std::unexpected(std::move(marked.error()));
          co_return EventSeen::Done;
        }
      }
      auto busy = co_await target_busy(s, idle->target);
      if (!busy) co_return std::unexpected(std::move(busy.error()));
      if (*busy) {
        // Work in between starts the count anew, so only an unbroken run of idle sightings can
        // fire.
        state.idle_since.erase(label);
      } else {
        const auto seen = s.clock->now_steady();
        // The first idle sighting only records the time, and later ones measure from it. First
        // seen at 100.0 s, the target does not fire the send at 109.9 s (cast down to 9, which is
        // not more than 9) but does at 110.0 s. Sends that watch the same target share one entry.
        auto [entry, fresh] = state.idle_since.try_emplace(label, seen);
        happened = !fresh && std::chrono::duration_cast<std::chrono::seconds>(seen - entry->second) > kIdleFireAfter;
      }
    }
  } else {
    co_return EventSeen::Done;  // time triggers always have a due time
  }
  if (!happened) {
    // Expiry is looked at only when this pass did not see the event, so an event seen at the last
    // moment wins.
    if (send.expires_at && now >= *send.expires_at) {
      auto marked = co_await on_store(s, [&] {
        return mark_scheduled_send_not_sent(db, send, ScheduledSendState::Expired, "the event did not happen in time", now);
      });
      if (!marked) co_return std::unexpected(std::move(marked.error()));
    }
    // Also the answer while the event is still awaited: Done tells step to leave the send alone
    // for this pass, not that the send is over.
    co_return EventSeen::Done;
  }
  // The delay counts from the pass that saw the event: seen at 1000 with a delay of 30, the send
  // is due at 1030. Once this time is stored, later passes skip the watch and go by the due time.
  send.fire_at = Timestamp(now.seconds() + send.delay_seconds, now.nanos());
  send.updated_at = now;
  if (auto saved = co_await on_store(s, [&] { return store_scheduled_send(db, send); }); !saved)
    co_return std::unexpected(std::move(saved.error()));
  raise_wake(s);
  co_return EventSeen::Happened;
}

asio::awaitable<Result<void>> deliver(const ScheduledSendServices& s, const ScheduledSend& send) {
  if (const auto* agent = std::get_if<ScheduleTarget::Agent>(&send.target.v)) {
    if (!s.send_to_agent) co_return fail("agent messages are not available on this node");
    co_return co_await s.send_to_agent(agent->agent_id, send.text);
  }
  co_return co_await type_into_terminal(s, std::get<ScheduleTarget::Session>(send.target.v).session_id, send.text,
                                        send.press_enter);
}

// The whole step of one send.
asio::awaitable<Result<void>> step(const ScheduledSendServices& s, db::Database& db, ScheduledSend send,
                                   ScheduledSendLoopState& state, const std::set<std::string>& idle_now) {
  const auto now = send_now(s);
  if (finished(send.state)) {
    // The count runs from updated_at. Until it passes the limit the row stays, and an update or
    // send-now request can still make the send pending again.
    if (seconds_between(send.updated_at, now) > kFinishedRetentionSeconds) {
      auto deleted = co_await on_store(s, [&] { return db::delete_scheduled_send(db, send.id.to_string()); });
      if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    }
    co_return Result<void>{};
  }
  if (send.state == ScheduledSendState::Pending && !send.fire_at) {
    // watch_event gets the send by reference and sets fire_at in it, so with a delay of 0 this
    // same pass goes on to deliver.
    auto seen = co_await watch_event(s, db, send, state, idle_now, now);
    if (!seen) co_return std::unexpected(std::move(seen.error()));
    if (*seen != EventSeen::Happened) co_return Result<void>{};
  }
  if (!send.fire_at) co_return Result<void>{};
  // Due time and lateness concern pending sends only. A waiting send was already found due and may
  // wait for its target longer than the lateness limit.
  if (send.state == ScheduledSendState::Pending) {
    if (now < *send.fire_at) co_return Result<void>{};
    // Due at 1000.0, a send still goes out at 4600.9 (3600 whole seconds) and is marked missed
    // from 4601.0 on.
    if (seconds_between(*send.fire_at, now) > kLatenessLimitSeconds) {
      co_return co_await on_store(s, [&] {
        return mark_scheduled_send_not_sent(
            db, send, ScheduledSendState::Missed,
            fmt::format("not sent: this node was offline at {}", whole_seconds(*send.fire_at).to_rfc3339()), now);
      });
    }
  }
  const bool agent = std::holds_alternative<ScheduleTarget::Agent>(send.target.v);
  if (agent || send.wait_idle) {
    auto busy = co_await target_busy(s, send.target);
    if (!busy) co_return std::unexpected(std::move(busy.error()));
    if (*busy) {
      // Nothing is written for a send that already waits, so updated_at keeps the time the wait
      // began.
      if (send.state == ScheduledSendState::Waiting) co_return Result<void>{};
      send.state = ScheduledSendState::Waiting;
      send.updated_at = now;
      co_return co_await on_store(s, [&] { return store_scheduled_send(db, send); });
    }
  }
  // The row stays stored while the delivery runs and is deleted only after a success; a failure
  // keeps it with the error text.
  auto delivered = co_await deliver(s, send);
  if (!delivered) {
    co_return co_await on_store(s, [&] {
      // The time is taken again because delivery may have taken a while, for example in the pause
      // before Enter.
      return mark_scheduled_send_not_sent(db, send, ScheduledSendState::Failed, delivered.error().to_string(), send_now(s));
    });
  }
  auto deleted = co_await on_store(s, [&] { return db::delete_scheduled_send(db, send.id.to_string()); });
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  loop_log().info("sent a scheduled message", {kv("id", send.id.to_string()), kv("target", schedule_target_label(send.target))});
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> type_into_terminal(const ScheduledSendServices& s, const Uuid& session_id, const std::string& text,
                                                 bool press_enter) {
  auto write = [&](std::string bytes) -> Result<void> {
    if (s.write_input) return s.write_input(session_id, std::move(bytes));
    if (!s.sessions) return failf("session {} not found", session_id.to_string());
    return s.sessions->send_pty_input(session_id, std::move(bytes));
  };
  // Pieces go out in order. The first failure ends the typing, and no Enter follows.
  for (auto& piece : paste_input_chunks(text))
    if (auto written = write(std::move(piece)); !written) co_return written;
  if (!press_enter) co_return Result<void>{};
  // Enter is a write of its own, after the closing paste marker. Inside the markers a program that
  // knows bracketed paste would take it as pasted text, not as a key press.
  co_await s.clock->wait_for(kEnterPause);
  co_return write("\r");
}

asio::awaitable<std::chrono::milliseconds> run_scheduled_send_pass(const ScheduledSendServices& s, ScheduledSendLoopState& state,
                                                                   const std::set<std::string>& idle_now) {
  auto storage = scheduled_send_storage(s);
  {
    // Held over all steps, so update, send now and cancel cannot change a send between its read
    // here and its store or delete. The block ends before the wait is worked out, so those
    // requests need not stand by for that last read.
    auto guard = co_await ScheduledSendLockGuard::acquire(s.scheduled_send_lock);
    if (storage) {
      db::Database& db = **storage;
      auto sends = co_await on_store(s, [&] { return read_all_scheduled_sends(db); });
      if (!sends) {
        loop_log().warn("could not read scheduled messages", {kv("error", sends.error().to_string())});
      } else {
        for (auto& send : *sends) {
          // Copied first, since the send is moved into step and the warning still needs the id.
          const auto id = send.id.to_string();
          if (auto done = co_await step(s, db, std::move(send), state, idle_now); !done)
            loop_log().warn("scheduled message step failed", {kv("id", id), kv("error", done.error().to_string())});
        }
        // Idle counts of targets no stored send watches any more are dropped.
        if (auto after = co_await on_store(s, [&] { return read_all_scheduled_sends(db); })) {
          // Built from a fresh read because the steps may have deleted sends. A count left behind
          // could make a later send on the same target fire at its first idle sighting, since the
          // old start time lies far back.
          std::set<std::string> watched;
          for (const auto& send : *after)
            if (const auto* idle = std::get_if<ScheduleTrigger::WhenIdle>(&send.trigger.v))
              watched.insert(schedule_target_label(idle->target));
          std::erase_if(state.idle_since, [&](const auto& entry) { return !watched.contains(entry.first); });
        }
      }
    }
  }
  if (!storage) co_return std::chrono::milliseconds(kLongestSendWait);
  // Read once more so that due times set in this pass, and changes made since the lock was
  // released, count towards the wait.
  auto all = co_await on_store(s, [&] { return read_all_scheduled_sends(**storage); });
  if (!all) co_return std::chrono::milliseconds(kLongestSendWait);
  // Without a pending due time the longest wait applies, not an endless one: sends that watch for
  // an event or wait for a busy target must be looked at again though nothing falls due.
  co_return next_scheduled_send_wait(*all, send_now(s)).value_or(std::chrono::milliseconds(kLongestSendWait));
}

}  // namespace wendro::daemon::scheduler
