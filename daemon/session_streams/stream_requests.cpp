/*
 * Carries out the stream requests of one connection: attach, detach, open, close, subscribe and
 * unsubscribe. handle_stream_message picks the case, and the subscribing ones decide whether the
 * session is served from this node or streamed from its owner. A local stream takes a broadcast
 * receiver first, replays the ring if the client gave a cursor, and then registers a forwarder
 * that continues where the replay stopped. The connection's task table, attached session and
 * resync marks are shared with the hooks and forwarders, so they are touched only under the
 * streams' mutex, which is not held across a wait for output room or for another node.
 */
#include "daemon/session_streams/stream_requests.hpp"

#include <fmt/format.h>

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/output/replay_filter.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session/remote_session_io.hpp"
#include "daemon/session_streams/remote_forwarder.hpp"
#include "daemon/session_streams/stream_log.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/node/client_notice.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_streams {

namespace asio = boost::asio;
using log::kv;
using K = ClientMessageKind;

namespace {

// The client is shown just the first entry of the error chain; the log lines use the full text
// instead. The chain must not be empty.
std::string outermost(const Error& e) { return e.chain().front(); }

std::string label(const StreamContext& ctx) {
  return client_label(ctx.streams->client_name, ctx.streams->connection_id);
}

ServerMessage attached(const Uuid& id) { return ServerMessage::make(server_message::Attached{id}); }

// The session's owner by the replicated state: this node, another node, or none known.
enum class Owner { here, elsewhere, unknown };
// A missing record and a record without an owner both give `unknown`. Callers test only for
// `here`, so `unknown` goes the same way as `elsewhere`, where subscribe_at_owner waits for the
// owner to be recorded.
Owner cluster_owner(const session::SessionCluster& cluster, const Uuid& id) {
  auto known = cluster.session_record(id);
  if (!known || !known->owner) return Owner::unknown;
  return *known->owner == cluster.local_node_id() ? Owner::here : Owner::elsewhere;
}

// The forwarder over a fresh receiver, registered unless the connection is gone.
void register_forwarder(const StreamContext& ctx, const Uuid& id,
                        std::shared_ptr<Broadcast<session::OutputChunk>::Receiver> rx, std::uint64_t start_seq) {
  // spawn_output_task needs this lock held. Testing `ended` under the same lock also means that no
  // forwarder is added once the connection is marked as ended; the receiver is simply dropped
  // then.
  std::lock_guard lock(ctx.streams->mutex);
  if (ctx.streams->ended) return;
  spawn_output_task(ctx.executor, *ctx.streams,
                    ForwarderStart{.session_id = id,
                                   .receiver = std::move(rx),
                                   .start_seq = start_seq,
                                   .sink = ctx.sink,
                                   .sessions = ctx.sessions,
                                   .client_label = label(ctx),
                                   .own_frames = session::keeps_chunks_apart(*ctx.sessions, id),
                                   .now = ctx.now});
}

// The newest chunk published, read before subscribing: where a stream from now starts, so
// that a gap it meets at once is repaired from the ring rather than taken for one the ring no
// longer holds (the chunks between this and the subscription are in the ring too).
std::uint64_t published_seq(const StreamContext& ctx, const Uuid& id) {
  auto session = ctx.sessions->find_session(id);
  // A session that is not found gives 0 rather than an error; the subscribe call that follows
  // reports the failure.
  return session ? session->output().output_seq->load() : 0;
}

// A plain local subscription: no replay; the stream starts with the next chunk.
Result<void> subscribe_locally(const StreamContext& ctx, const Uuid& id) {
  // The order matters. If the newest chunk is 40 here and 41 is published before the subscription,
  // the receiver begins at 42; with a start of 40 the forwarder sees that 41 is missing and
  // fetches it from the ring.
  const std::uint64_t start = published_seq(ctx, id);
  auto rx = session::subscribe_session_output(*ctx.sessions, id);
  if (!rx) return std::unexpected(std::move(rx.error()));
  register_forwarder(ctx, id, std::move(*rx), start);
  return {};
}

// Serves both detach and unsubscribe. The Detached reply is sent whether or not a forwarder was
// registered, and attached_session is cleared only if it names this session, so unsubscribing from
// one session leaves an attachment to another in place.
std::vector<ServerMessage> teardown(const StreamContext& ctx, const Uuid& id) {
  {
    std::lock_guard lock(ctx.streams->mutex);
    ctx.streams->abort_output_task(id);
    if (ctx.streams->attached_session == id) ctx.streams->attached_session.reset();
  }
  return {ServerMessage::make(server_message::Detached{id})};
}

bool has_forwarder(const StreamContext& ctx, const Uuid& id) {
  std::lock_guard lock(ctx.streams->mutex);
  return ctx.streams->output_tasks.contains(id);
}

// The client starts this session's stream again: output is no longer held back for a resync.
void clear_awaiting_resync(const StreamContext& ctx, const Uuid& id) {
  std::lock_guard lock(ctx.streams->mutex);
  ctx.streams->awaiting_resync.erase(id);
}

// Turns a failed subscription into replies for the client, so the request itself does not fail.
asio::awaitable<std::vector<ServerMessage>> resume_locally(const StreamContext& ctx, const Uuid& id,
                                                           std::optional<std::uint64_t> from_seq) {
  auto done = co_await resume_or_attach_local(ctx, id, from_seq);
  if (!done) co_return local_subscribe_failure_reply(*ctx.sessions, id, done.error());
  co_return std::vector<ServerMessage>{attached(id)};
}

// The session runs on another node: its owner streams it here.
asio::awaitable<std::vector<ServerMessage>> subscribe_at_owner(const StreamContext& ctx, const Uuid& id,
                                                               std::optional<std::uint64_t> from_seq,
                                                               std::string_view verb) {
  auto owner = session::remote_owner(*ctx.sessions, id);
  if (!owner) {
    // Listed here before its owner is recorded (made a moment ago on another node).
    co_await session::wait_for_recorded_owner(*ctx.sessions, id);
    // Looked up again because the wait hands back no owner; it may also have ended without one,
    // which the next test turns into an error reply.
    owner = session::remote_owner(*ctx.sessions, id);
  }
  if (!owner) {
    co_return std::vector<ServerMessage>{
        server::error_reply(fmt::format("cannot {} session {}: its node is not known", verb, id.to_string()))};
  }
  auto done = co_await subscribe_remote(ctx, id, *owner, from_seq);
  if (!done) {
    co_return std::vector<ServerMessage>{
        server::error_reply(fmt::format("cannot {} session {}: {}", verb, id.to_string(), outermost(done.error())))};
  }
  co_return std::vector<ServerMessage>{attached(id)};
}

// Chooses the source of the stream. A session live here, or recorded as owned here, resumes from
// the local ring; with a cluster, the rest goes to the owning node. `from_seq` is the last chunk
// the client has, so the stream continues after it.
asio::awaitable<std::vector<ServerMessage>> subscribe_output(const StreamContext& ctx, const Uuid& id,
                                                             std::optional<std::uint64_t> from_seq) {
  stream_log().info("ws: SubscribeOutput requested",
                    {kv("session_id", id.to_string()),
                     kv("from_seq", from_seq ? std::to_string(*from_seq) : std::string("none"))});
  // Must come before has_forwarder: a finished handle left in the table would count as a running
  // forwarder, and the client would be told it is attached while no output flows.
  prune_finished_output_task(*ctx.streams, id);
  if (from_seq) {
    // A cursor always replaces the registered forwarder, even a live one.
    std::lock_guard lock(ctx.streams->mutex);
    ctx.streams->abort_output_task(id);
  }
  // Without a cursor a running forwarder is kept as it is, so repeating the request neither starts
  // a second stream nor sends output twice.
  if (has_forwarder(ctx, id)) co_return std::vector<ServerMessage>{attached(id)};

  // Liveness on this node is asked first, so the replicated record is consulted only for sessions
  // that do not run here.
  if (ctx.sessions->session_is_live(id)) co_return co_await resume_locally(ctx, id, from_seq);
  if (auto cluster = ctx.sessions->cluster()) {
    if (cluster_owner(*cluster, id) == Owner::here) co_return co_await resume_locally(ctx, id, from_seq);
    co_return co_await subscribe_at_owner(ctx, id, from_seq, "subscribe to");
  }
  // Standalone and not live: the record's output from now on, without a replay.
  if (auto done = subscribe_locally(ctx, id); !done)
    co_return local_subscribe_failure_reply(*ctx.sessions, id, done.error());
  co_return std::vector<ServerMessage>{attached(id)};
}

}  // namespace

std::vector<ServerMessage> local_subscribe_failure_reply(const SessionManager& sessions, const Uuid& session_id,
                                                         const Error& error) {
  // Looks the session up again to tell a missing session from other failures. A missing one is
  // reported as SessionLost, with this node's id if there is a cluster and no node otherwise; for
  // the rest the client gets the error text.
  if (!sessions.find_session(session_id)) {
    stream_log().warn("stream: owned session not found",
                      {kv("session_id", session_id.to_string()), kv("error", error.to_string())});
    std::optional<Uuid> node;
    if (auto cluster = sessions.cluster()) node = cluster->local_node_id();
    return {ServerMessage::make(server_message::SessionLost{session_id, node})};
  }
  return {server::error_reply(outermost(error))};
}

// Removes the handle of a forwarder that ended by itself, for example after a resync notice, so
// that a new subscription can take its place. A running forwarder is left alone. It takes the
// streams' lock itself.
void prune_finished_output_task(ConnStreams& streams, const Uuid& session_id) {
  std::lock_guard lock(streams.mutex);
  auto it = streams.output_tasks.find(session_id);
  if (it == streams.output_tasks.end() || !it->second.finished()) return;
  stream_log().warn("ws: output task was finished but still registered; resubscribing",
                    {kv("session_id", session_id.to_string())});
  streams.remove_subscription(session_id);
}

// Subscribes before reading the ring, so no chunk falls between replay and live output. With a
// cursor of 10 and a ring through 15, chunks 11 to 15 are replayed; 16 and 17, published
// meanwhile, wait in the receiver, and the forwarder, started at 15, delivers them. A chunk that
// is in both the ring and the receiver is sent once, because the forwarder skips what lies at or
// below its start.
asio::awaitable<Result<void>> resume_or_attach_local(const StreamContext& ctx, const Uuid& id,
                                                     std::optional<std::uint64_t> from_seq) {
  const std::uint64_t start = published_seq(ctx, id);
  auto rx = session::subscribe_session_output(*ctx.sessions, id);
  if (!rx) co_return std::unexpected(std::move(rx.error()));
  // Without a cursor there is nothing to replay: the stream starts from now, and no repaint is
  // asked for.
  if (!from_seq) {
    register_forwarder(ctx, id, std::move(*rx), start);
    co_return Result<void>{};
  }

  std::uint64_t replayed = 0, replayed_through = 0;
  bool own_frames = false;
  if (auto session = ctx.sessions->find_session(id)) {
    // The session's lock, then the ring's; both released before anything is sent.
    session::Replay replay = session->with_state([&](session::SessionState& st) {
      const bool terminal = st.info.mode == SessionMode::Pty;
      own_frames = session::keeps_chunks_apart(st.info.mode);
      auto& shared = *session->output().ring;
      std::lock_guard ring_lock(shared.mutex);
      return terminal ? session::frames_after_capped(shared.ring, *from_seq, kTerminalReplayBudget)
                      : session::frames_after(shared.ring, *from_seq);
    });
    // On this path no forwarder is registered and the receiver is dropped on return. The function
    // still reports success, because the client learns of the lost range from the notice.
    if (auto* resync = std::get_if<session::Resync>(&replay)) {
      stream_log().info("resume: gap predates ring or is too large to replay, requesting client resync",
                        {kv("session_id", id.to_string()), kv("from_seq", *from_seq), kv("last_seq", resync->last_seq)});
      // The stream stays stopped until the client resumes from its history.
      const ServerMessage notice = ServerMessage::make(server_message::ResyncRequired{id, resync->last_seq});
      (void)co_await ctx.sink->push_message(notice);
      co_return Result<void>{};
    }
    auto frames = session::filter_replay_chunks(std::move(std::get<std::vector<session::OutputChunk>>(replay)));
    for (auto& f : frames) {
      const std::uint64_t seq = f.seq;
      FanInItem item{id, seq, std::move(f.data), own_frames};
      // Unlike a live forwarder, the replay waits for room, so a long one is slowed down rather
      // than shed.
      const bool pushed = co_await ctx.sink->push_output(std::move(item));
      if (!pushed) break;
      ++replayed;
      // Counts only chunks the sink accepted, so after a refused push it still names the last one
      // handed over.
      replayed_through = std::max(replayed_through, seq);
    }
    stream_log().debug("resume: replayed buffered frames from ring",
                       {kv("session_id", id.to_string()), kv("from_seq", *from_seq), kv("replayed", replayed),
                        kv("replayed_through", replayed_through)});
  }
  // The maximum covers a replay that sent nothing. With a cursor of 40 and no newer chunks,
  // replayed_through is 0 and the forwarder starts after 40, not from the beginning; with chunks
  // through 45 sent, it starts after 45.
  register_forwarder(ctx, id, std::move(*rx), std::max(*from_seq, replayed_through));
  // Asked for once the forwarder is registered, so output that the repaint causes has a way to the
  // client. A failure is only logged, and the subscription stands.
  if (auto nudged = session::repaint_session(*ctx.sessions, id); !nudged) {
    stream_log().debug("resume: repaint nudge failed (non-fatal)",
                       {kv("session_id", id.to_string()), kv("error", nudged.error().to_string())});
  }
  co_return Result<void>{};
}

// Attaches without a replay: the client sees output from now on. An existing forwarder is reused;
// otherwise the session is subscribed here or at its owner. On success attached_session names this
// session, replacing any earlier one.
asio::awaitable<Result<std::vector<ServerMessage>>> handle_attach(const StreamContext& ctx, const Uuid& id) {
  const std::string id_text = id.to_string();
  stream_log().info("ws: Attach requested", {kv("session_id", id_text)});
  prune_finished_output_task(*ctx.streams, id);
  const bool already_subscribed = has_forwarder(ctx, id);
  stream_log().debug("ws: Attach - pre-subscribe state",
                     {kv("session_id", id_text), kv("already_subscribed", already_subscribed)});
  // Becomes true only when a new subscription is made to a session that is not live and is served
  // from this node.
  bool attach_to_dead = false;
  if (!already_subscribed) {
    if (ctx.sessions->session_is_live(id)) {
      stream_log().info("ws: Attach - session found locally (live)", {kv("session_id", id_text)});
      if (auto done = subscribe_locally(ctx, id); !done) co_return std::unexpected(std::move(done.error()));
    } else if (auto cluster = ctx.sessions->cluster()) {
      if (cluster_owner(*cluster, id) != Owner::here) {
        auto replies = co_await subscribe_at_owner(ctx, id, std::nullopt, "attach to");
        // Only a single Attached reply counts as success. An error reply is passed on unchanged
        // and attached_session keeps its old value.
        if (replies.size() != 1 || !replies.front().get<server_message::Attached>()) co_return replies;
        std::lock_guard lock(ctx.streams->mutex);
        ctx.streams->attached_session = id;
        co_return replies;
      }
      stream_log().info("ws: Attach - session owned by this node (not live), subscribing locally",
                        {kv("session_id", id_text)});
      if (auto done = subscribe_locally(ctx, id); !done) co_return std::unexpected(std::move(done.error()));
      attach_to_dead = true;
    } else {
      stream_log().info("ws: Attach - standalone mode, subscribing locally", {kv("session_id", id_text)});
      if (auto done = subscribe_locally(ctx, id); !done) co_return std::unexpected(std::move(done.error()));
      attach_to_dead = true;
    }
  }
  {
    std::lock_guard lock(ctx.streams->mutex);
    ctx.streams->attached_session = id;
  }
  stream_log().info("ws: Attach complete - client attached",
                    {kv("session_id", id_text), kv("attach_to_dead", attach_to_dead)});
  std::vector<ServerMessage> replies{attached(id)};
  // Follows the Attached reply, so the client first learns that it is attached and then that the
  // session is not running.
  if (attach_to_dead) replies.push_back(ServerMessage::make(server_message::SessionKilled{id}));
  co_return replies;
}

asio::awaitable<Result<std::vector<ServerMessage>>> handle_stream_message(const StreamContext& ctx,
                                                                          ClientMessage request) {
  using std::vector;
  switch (request.kind) {
    case K::Attach: {
      const Uuid id = request.get<client_message::Attach>()->session_id;
      // Cleared before the subscription is made, so that the first output of the new stream is not
      // held back by an old resync mark.
      clear_awaiting_resync(ctx, id);
      auto replies = co_await handle_attach(ctx, id);
      // A failed local subscription becomes a reply to the client instead of an error of the
      // request.
      if (!replies) co_return local_subscribe_failure_reply(*ctx.sessions, id, replies.error());
      // An attached connection receives the session's output: it counts among its clients.
      (void)count_connection(ctx, id);
      co_return std::move(*replies);
    }
    case K::Detach:
      co_return teardown(ctx, request.get<client_message::Detach>()->session_id);
    case K::OpenSession:
      co_return open_session(ctx, request.get<client_message::OpenSession>()->session_id);
    case K::CloseSession:
      co_return close_session(ctx, request.get<client_message::CloseSession>()->session_id);
    case K::SubscribeOutput: {
      const auto* req = request.get<client_message::SubscribeOutput>();
      clear_awaiting_resync(ctx, req->session_id);
      co_return co_await subscribe_output(ctx, req->session_id, req->from_seq);
    }
    case K::UnsubscribeOutput: {
      const Uuid id = request.get<client_message::UnsubscribeOutput>()->session_id;
      stream_log().info("ws: UnsubscribeOutput requested", {kv("session_id", id.to_string())});
      co_return teardown(ctx, id);
    }
    // Not reached through the handler table, which registers exactly the six kinds handled above;
    // a caller that passes another kind gets an error.
    default:
      co_return fail("internal error: entered unreachable code: handle_stream_message called with non-stream message");
  }
}

}  // namespace wendro::daemon::session_streams
