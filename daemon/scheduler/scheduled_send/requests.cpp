/*
 * Answers client requests about scheduled sends. One handler, registered for all five kinds,
 * passes each request to handle_scheduled_send_request, which finds the target and lets
 * serve_locally run the matching step. After a success the wake signal is raised and the target's
 * sends are read back as the reply; a failure on the way becomes an error reply instead. Nothing
 * is delivered here: requests only change stored rows, and the loop acts on them. Steps that
 * change an existing row hold the scheduled-send lock, which the loop also holds during a pass.
 */
#include "daemon/scheduler/scheduled_send/requests.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/db/teams/scheduled_sends.hpp"
#include "daemon/scheduler/scheduled_send/rules.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon::scheduler {

namespace asio = boost::asio;

namespace {

const Log& send_log() {
  static const Log log("wendro_daemon::server::scheduled_send");
  return log;
}

ServerMessage error_reply(const Error& e) { return ServerMessage::make(server_message::Error{e.to_string()}); }

Uuid target_id(const ScheduleTarget& target) {
  if (const auto* agent = std::get_if<ScheduleTarget::Agent>(&target.v)) return agent->agent_id;
  return std::get<ScheduleTarget::Session>(target.v).session_id;
}

// Stricter than find_session_info: the session must have a terminal, must not have exited and must
// be local, because the text is later written to that terminal from this node. The check in the
// services, when set, decides alone.
Result<void> check_running_terminal(const ScheduledSendServices& s, const Uuid& session_id) {
  if (s.check_running_terminal) return s.check_running_terminal(session_id);
  if (!s.sessions) return failf("session {} not found", session_id.to_string());
  auto session = s.sessions->get_session(session_id);
  if (!session) return std::unexpected(std::move(session.error()));
  const bool running = (*session)->with_state(
      [](const session::SessionState& st) { return st.terminal.has_value() && !st.exited_at && st.local; });
  if (!running) return failf("terminal {} is not running on this node", session_id.to_string());
  return {};
}

// Refusals come in a fixed order: the target, the number of stored sends, the draft, the watched
// target. The store comes after all of them, so a refused request leaves no row behind.
asio::awaitable<Result<void>> schedule(const ScheduledSendServices& s, db::Database& db,
                                       const client_message::ScheduleSend& request, Timestamp now) {
  if (const auto* agent = std::get_if<ScheduleTarget::Agent>(&request.target.v)) {
    auto row = co_await on_store(s, [&] { return load_target_agent(db, agent->agent_id); });
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (!*row) co_return failf("agent {} not found", agent->agent_id.to_string());
    if ((*row)->factory_json) co_return fail("this agent is run by the software factory and takes no scheduled messages");
  } else {
    if (auto running = check_running_terminal(s, target_id(request.target)); !running) co_return running;
  }
  auto stored = co_await on_store(s, [&] { return read_target_scheduled_sends(db, request.target); });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The count is not filtered by state here. With 19 sends read back the 20th is accepted; with 20
  // the next one is refused.
  if (stored->size() >= kMaxSendsPerTarget)
    co_return failf("this agent or terminal already has {} scheduled messages", kMaxSendsPerTarget);
  auto send = new_scheduled_send(request.target, request.draft, now);
  if (!send) co_return std::unexpected(std::move(send.error()));
  // The watched agent or terminal can be a different one from the target, so it needs a check of
  // its own.
  if (auto watched = co_await validate_trigger_targets(s, send->trigger); !watched) co_return watched;
  if (auto saved = co_await on_store(s, [&] { return store_scheduled_send(db, *send); }); !saved) co_return saved;
  send_log().info("scheduled a message",
                  {kv("id", send->id.to_string()), kv("target", schedule_target_label(request.target))});
  co_return Result<void>{};
}

asio::awaitable<Result<void>> update(const ScheduledSendServices& s, db::Database& db,
                                     const client_message::UpdateScheduledSend& request, Timestamp now) {
  // Taken before the load: without it a pass could deliver and delete the send in between, and the
  // store below would write it back to be sent again.
  auto guard = co_await ScheduledSendLockGuard::acquire(s.scheduled_send_lock);
  auto send = co_await on_store(s, [&] { return load_scheduled_send_of_target(db, request.target, request.id); });
  if (!send) co_return std::unexpected(std::move(send.error()));
  // apply_scheduled_send_draft checks nothing itself, so both checks have to pass before it runs.
  if (auto refused = check_scheduled_send_draft(request.draft, now)) co_return fail(std::move(*refused));
  if (auto watched = co_await validate_trigger_targets(s, request.draft.trigger); !watched) co_return watched;
  // Puts the send back to pending whatever its state was, so changing a missed or failed send
  // schedules it again. With an idle or exit trigger the due time is cleared and the event is
  // awaited anew.
  apply_scheduled_send_draft(*send, request.draft, now);
  co_return co_await on_store(s, [&] { return store_scheduled_send(db, *send); });
}

// Makes the send due at once and leaves the delivery to a pass of the loop. With a due time set,
// step skips the trigger watch, and the trigger itself stays as it was. A busy target can still
// put the send into waiting.
asio::awaitable<Result<void>> send_scheduled_now(const ScheduledSendServices& s, db::Database& db,
                                                 const ScheduleTarget& target, const Uuid& id, Timestamp now) {
  auto guard = co_await ScheduledSendLockGuard::acquire(s.scheduled_send_lock);
  auto send = co_await on_store(s, [&] { return load_scheduled_send_of_target(db, target, id); });
  if (!send) co_return std::unexpected(std::move(send.error()));
  // Needed for missed, expired and failed sends too: step would otherwise treat them as finished
  // and not deliver them.
  send->state = ScheduledSendState::Pending;
  send->error.reset();
  send->fire_at = now;
  send->updated_at = now;
  co_return co_await on_store(s, [&] { return store_scheduled_send(db, *send); });
}

// The delete goes by id alone; the load before it looks the id up together with the named target,
// and a failed lookup ends the request before anything is deleted.
asio::awaitable<Result<void>> cancel(const ScheduledSendServices& s, db::Database& db, const ScheduleTarget& target,
                                     const Uuid& id) {
  auto guard = co_await ScheduledSendLockGuard::acquire(s.scheduled_send_lock);
  auto send = co_await on_store(s, [&] { return load_scheduled_send_of_target(db, target, id); });
  if (!send) co_return std::unexpected(std::move(send.error()));
  auto deleted = co_await on_store(s, [&] { return db::delete_scheduled_send(db, id.to_string()); });
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  co_return Result<void>{};
}

// The target a scheduled-send request names; none for any other kind.
std::optional<ScheduleTarget> request_target(const ClientMessage& request) {
  if (const auto* r = request.get<client_message::ScheduleSend>()) return r->target;
  if (const auto* r = request.get<client_message::ListScheduledSends>()) return r->target;
  if (const auto* r = request.get<client_message::UpdateScheduledSend>()) return r->target;
  if (const auto* r = request.get<client_message::SendScheduledNow>()) return r->target;
  if (const auto* r = request.get<client_message::CancelScheduledSend>()) return r->target;
  return std::nullopt;
}

asio::awaitable<Result<std::vector<ServerMessage>>> serve_locally(const ScheduledSendServices& s, const ClientMessage& request,
                                                                  const ScheduleTarget& target) {
  auto storage = scheduled_send_storage(s);
  if (!storage) co_return std::unexpected(std::move(storage.error()));
  db::Database& db = **storage;
  // Read before any lock is awaited, so the times written are those of the request and not of the
  // moment the lock came free.
  const auto now = send_now(s);
  // Stays a success for a list request, which matches no branch below and goes straight on to the
  // read.
  Result<void> done;
  if (const auto* r = request.get<client_message::ScheduleSend>()) {
    done = co_await schedule(s, db, *r, now);
  } else if (const auto* r = request.get<client_message::UpdateScheduledSend>()) {
    done = co_await update(s, db, *r, now);
  } else if (const auto* r = request.get<client_message::SendScheduledNow>()) {
    done = co_await send_scheduled_now(s, db, r->target, r->id, now);
  } else if (const auto* r = request.get<client_message::CancelScheduledSend>()) {
    done = co_await cancel(s, db, r->target, r->id);
  }
  if (!done) co_return std::unexpected(std::move(done.error()));
  // Comes after the store, so a loop woken by it reads the new state. The read that follows shows
  // the client the effect of its change.
  raise_wake(s);
  auto items = co_await on_store(s, [&] { return read_target_scheduled_sends(db, target); });
  if (!items) co_return std::unexpected(std::move(items.error()));
  co_return std::vector{ServerMessage::make(server_message::ScheduledSends{target, std::move(*items)})};
}

}  // namespace

// Time triggers name nothing to watch and pass with session_id empty. Terminals are looked up with
// find_session_info, the same call by which the loop notices an exit; a terminal it no longer
// reports is refused, since an exit trigger on it would fire at once. Unlike the terminal a text
// is typed into, a watched one need not be local.
asio::awaitable<Result<void>> validate_trigger_targets(const ScheduledSendServices& s, const ScheduleTrigger& trigger) {
  std::optional<Uuid> session_id;
  if (const auto* idle = std::get_if<ScheduleTrigger::WhenIdle>(&trigger.v)) {
    if (const auto* agent = std::get_if<ScheduleTarget::Agent>(&idle->target.v)) {
      auto storage = scheduled_send_storage(s);
      if (!storage) co_return std::unexpected(std::move(storage.error()));
      auto row = co_await on_store(s, [&] { return load_target_agent(**storage, agent->agent_id); });
      if (!row) co_return std::unexpected(std::move(row.error()));
      if (!*row) co_return failf("agent {} not found", agent->agent_id.to_string());
      co_return Result<void>{};
    }
    session_id = std::get<ScheduleTarget::Session>(idle->target.v).session_id;
  } else if (const auto* exits = std::get_if<ScheduleTrigger::WhenExits>(&trigger.v)) {
    session_id = exits->session_id;
  }
  if (session_id && !find_session_info(s, *session_id)) co_return failf("terminal {} not found", session_id->to_string());
  co_return Result<void>{};
}

// The handle must not be null, since it is dereferenced here; add_scheduled_send_handlers sees to
// that by registering nothing for a null one. The result holds exactly one message, the list or an
// error.
asio::awaitable<std::vector<ServerMessage>> handle_scheduled_send_request(const ScheduledSendHandle& services,
                                                                          const ClientMessage& request) {
  const auto target = request_target(request);
  if (!target) co_return std::vector{error_reply(Error("not a scheduled send request"))};
  // Every daemon runs standalone until it joins a cluster, so every target is served here.
  auto replies = co_await serve_locally(*services, request, *target);
  if (!replies) co_return std::vector{error_reply(replies.error())};
  co_return std::move(*replies);
}

void add_scheduled_send_handlers(server::HandlerTable& table, ScheduledSendHandle services) {
  if (!services) return;
  // The lambda is a coroutine and reads services through its closure, so the closure kept in the
  // table has to live until a running request is finished.
  auto handler = [services](server::RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    auto replies = co_await handle_scheduled_send_request(services, request);
    co_return send_all_to_client(ctx.out, replies);
  };
  // The kind is told apart again in request_target and serve_locally, so a new kind needs an entry
  // in each: missing from request_target it gets an error, missing from serve_locally it is
  // answered like a list.
  for (auto kind : {ClientMessageKind::ScheduleSend, ClientMessageKind::ListScheduledSends,
                    ClientMessageKind::UpdateScheduledSend, ClientMessageKind::SendScheduledNow,
                    ClientMessageKind::CancelScheduledSend})
    table.add(kind, handler);
}

}  // namespace wendro::daemon::scheduler
