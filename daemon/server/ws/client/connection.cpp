// A client connection's state and set-up: its queues and timers, the log line of its
// identity, its restricted identities' frame filters, and the clean-up when serve_client ends.
#include "daemon/server/ws/client/connection.hpp"

#include <fmt/format.h>

#include "daemon/server/ws/client/member_frames.hpp"
#include "daemon/server/ws/client/share_frames.hpp"
#include "util/clock.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::server {
namespace asio = boost::asio;

const log::Log& client_log() {
  static const log::Log log("wendro_daemon::server");
  return log;
}

namespace {

using log::kv;

// Takes the place of a frame whose redaction failed, so the client gets an error instead of either
// silence or the unredacted text.
constexpr std::string_view kWithheld = R"({"type":"error","message":"reply withheld: it could not be redacted"})";

std::string client_label(const HandshakeOutcome& h) { return h.client_name.value_or("unknown"); }

// None unless the client named its kind and that kind is an app.
std::optional<std::string> client_version(const HandshakeOutcome& h) {
  if (!h.client_kind) return std::nullopt;
  if (auto* app = std::get_if<ClientKind::App>(&h.client_kind->v)) return app->app_version;
  return std::nullopt;
}

}  // namespace

// Members are initialised in the order the class declares them, which this list relies on: client
// and version read the handshake member because `h` is already moved from, liveness reads through
// services, and outbound takes the writer queue and door made just before it. Moving a declaration
// in the header can break this.
ClientConnection::ClientConnection(std::shared_ptr<const ClientSessionServices> s, std::shared_ptr<net::WebSocket> w,
                                   ClientPeer p, std::string id, HandshakeOutcome h, asio::any_io_executor ex)
    : services(std::move(s)),
      ws(std::move(w)),
      peer(std::move(p)),
      connection_id(std::move(id)),
      handshake(std::move(h)),
      client(client_label(handshake)),
      version(client_version(handshake)),
      liveness(services->stall_clock),
      stall_clock_reading(services->read_stall_clock ? services->read_stall_clock() : nullptr),
      writer_items(std::make_shared<WriterChannel>()),
      writer_door(std::make_shared<WriterDoor>(ex)),
      outbound(writer_items, writer_door),
      replies(std::make_shared<ReplyChannel>(kReplyChannelCapacity)),
      resync(std::make_shared<AsyncQueue<ResyncNotice>>()),
      io_queue(std::make_shared<AsyncQueue<InputItem>>()),
      stream_queue(std::make_shared<AsyncQueue<ClientMessage>>()),
      runner_queue(std::make_shared<AsyncQueue<QueuedRequest>>()),
      claims_timer(ex),
      zombie_timer(ex),
      tick_timer(ex),
      input_caught_up(ex),
      input_drained(ex),
      chunks(kMaxChunkedBytes) {}

void ClientConnection::end() {
  // Several tasks may call this, but only the first call closes the stream. After close_tasks it
  // does nothing, as that sets the flag too.
  if (ended) return;
  ended = true;
  // Releases a loop that is waiting for queued input; otherwise it would not get back to its read
  // to see the stream closed.
  input_caught_up.cancel();
  ws->stream().close();
}

void ClientConnection::rearm_claims() {
  claims_deadline = wendro::Clock::real().now_steady() + services->liveness.claims_after;
}
void ClientConnection::rearm_zombie() {
  zombie_deadline = wendro::Clock::real().now_steady() + services->liveness.zombie_after;
}
void ClientConnection::rearm_deadlines() {
  const auto now = wendro::Clock::real().now_steady();
  claims_deadline = now + services->liveness.claims_after;
  zombie_deadline = now + services->liveness.zombie_after;
}

void ClientConnection::close_tasks() {
  // Set before anything is closed, so a task woken by the lines below finds the connection already
  // ended.
  ended = true;
  io_queue->close_and_clear();
  stream_queue->close_and_clear();
  runner_queue->close_and_clear();
  claims_timer.cancel();
  zombie_timer.cancel();
  tick_timer.cancel();
  input_caught_up.cancel();
  input_drained.cancel();
  replies->close();
  resync->close();
  // These two exist only on connections that were given them. Stopping also covers a forwarder
  // that has not looked yet: its waiter() then returns null.
  if (killed_sessions) killed_sessions->stop();
  if (share_changes) share_changes->stop();
  share_registration.reset();
  // A stopped arm makes forward_arm return without calling its `end`.
  for (const auto& [subscription, rules] : arms) subscription->stop();
}

void ClientConnection::input_served() {
  // Counted before the cancels, so whoever they wake reads the new number. Cancelling is the
  // wake-up here: it cuts the timer's wait short. Two timers are cancelled because the loop's
  // catch-up wait and the drain after the client closed each have their own.
  ++input_handled;
  input_caught_up.cancel();
  input_drained.cancel();
}

// The kinds are tried in order and the first match writes the one line; an identity that matches
// none is not logged.
void log_authenticated(const ClientPeer& peer, const ConnectionIdentity& id) {
  if (id.is_admin()) {
    client_log().info("client authenticated", {kv("peer", peer.text)});
  } else if (auto* m = id.member()) {
    client_log().info("client authenticated (team member)",
                      {kv("peer", peer.text), kv("account_id", m->account_id), kv("os_users", fmt::format("{}", fmt::join(m->os_users, ",")))});
  } else if (auto* s = id.factory_share()) {
    client_log().info("client authenticated (factory share)",
                      {kv("peer", peer.text), kv("share_id", s->share_id.to_string()), kv("partner", s->partner)});
  } else if (auto* c = id.session_credential()) {
    // A credential without a session id is logged with session_id "none" and scope "node"; one
    // with an id gets that id and scope "session".
    client_log().info("client authenticated (session credential)",
                      {kv("peer", peer.text), kv("os_user", c->os_user),
                       kv("session_id", c->session_id ? c->session_id->to_string() : std::string("none")),
                       kv("scope", c->session_id ? std::string("session") : std::string("node"))});
  }
}

// Each restricted identity gets its own filter; whatever a filter cannot judge is withheld.
void install_filters(ClientConnection& c, const ClientSessionServices& svc) {
  c.outbound.restricted = !c.identity().is_admin();
  // Added for every identity, admins included, and ahead of the restricting filters below.
  if (svc.board_order) c.outbound.add_filter(svc.board_order());
  if (const auto* share = c.identity().factory_share()) {
    // One scope per connection: the boards sent on it decide what its later answers may carry.
    auto scope = std::make_shared<ShareScope>(share->account_ids, share->project_ids, share->factory_users);
    // The filter holds the scope by shared pointer, so copies of the filter keep working on the
    // same scope and what one frame records is there for the next.
    c.outbound.add_filter([scope](std::string text) { return share_frame_text(std::move(text), *scope); });
  }
  if (const auto* member = c.identity().member()) {
    // A node outside a cluster has no node id to compare records with.
    auto scope = std::make_shared<MemberFrameScope>(member->os_users, std::nullopt);
    c.outbound.add_filter([scope](std::string text) { return member_frame_text(std::move(text), *scope); });
  }
  if (const auto* credential = c.identity().session_credential(); credential && svc.session_credential_scope)
    c.outbound.add_filter(svc.session_credential_scope(*credential));
  // Separate from the scope filter above and added after it; each is installed only if its service
  // is set.
  if (c.identity().session_credential() && svc.redact_for_session_credential) {
    auto redact = svc.redact_for_session_credential;
    c.outbound.add_filter([redact](std::string text) -> std::optional<std::string> {
      // No result from the redaction means the text could not be redacted, so the original must
      // not go out and the fixed error is returned instead.
      if (auto redacted = redact(text)) return redacted;
      return std::string(kWithheld);
    });
  }
}

// The flags tell how far the set-up got, and only what was reached is undone. A connection that
// was registered but never pushed gives up its log route, releases no claims and logs no
// disconnect.
ConnectionOwner::~ConnectionOwner() {
  const auto& svc = *c_->services;
  // Comes before the registries are touched, so the connection's tasks are already told to end
  // while its entries are removed.
  c_->close_tasks();
  if (svc.streams.ended) svc.streams.ended(c_->connection_id);
  if (registered) svc.connected_clients->release_log_route(c_->connection_id);
  if (pushed && svc.release_claims) {
    // Claims are keyed by connection id; the count is logged only when something was released, so
    // an ordinary disconnect adds no extra line.
    std::size_t released = svc.release_claims(c_->connection_id);
    if (released > 0) {
      client_log().info("released stale session claims on disconnect", {kv("peer", c_->peer.text),
                                                                        kv("connection_id", c_->connection_id),
                                                                        kv("released_count", released)});
    }
  }
  if (pushed) client_log().info("client disconnected", {kv("peer", c_->peer.text)});
  if (live_id) svc.live->remove(*live_id);
  // Replaces the control handler with one that does nothing, which also drops whatever the old one
  // captured. A handler that held this connection, which itself holds ws, would keep both alive in
  // a cycle.
  c_->ws->on_control([](net::WebSocket::Control, std::string_view) {});
}

}  // namespace wendro::daemon::server
