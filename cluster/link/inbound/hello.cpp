// The hello phase of an inbound peer connection: the first frame read and judged, a refusal
// sent for a hello the transport does not admit, the acceptance sent, and the link established.
#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "cluster/admission/preauth_reader.hpp"
#include "cluster/link/inbound/inbound.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect.hpp"
#include "cluster/link/token_proof.hpp"
#include "util/json/parser.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::transport");

// True for a JSON object whose "type" is the string "auth", the opening message of a client that
// reached the wrong port. Text that is not JSON, or not an object, gives false and is left to the
// peer message parser.
bool is_auth_message(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return false;
  const auto* type = value->find("type");
  return type && type->is_string() && type->as_string() == "auth";
}

// A refusal names no node: the dialler may be a stranger, who is told why but not whom it
// reached.
asio::awaitable<void> send_hello_refusal(net::WebSocket& socket, std::string_view reason) {
  peer_message::PeerHelloAck ack;
  ack.node_id = Uuid();
  ack.success = false;
  ack.message = std::string(reason);
  auto text = write_peer_message(PeerMessage::make(std::move(ack)));
  // Best effort: the connection ends after a refusal whether or not the peer received it, so a
  // failed write is ignored.
  if (text) (void)co_await socket.write_text(*text);
}

// The accepted connection becomes a live link: registered as the peer's canonical link unless
// one stands already, and served by its writer and reader either way.
void establish_inbound_link(PeerTransport& transport, std::shared_ptr<net::WebSocket> socket,
                            const peer_message::PeerHello& hello, const crypto::Key32& presented,
                            const asio::ip::tcp::endpoint& remote, const std::optional<std::string>& tunnel_address) {
  PeerLink link;
  link.node_id = hello.node_id;
  link.identity = presented;
  // A tunnel peer has no usable `remote` (it is default-constructed), so its tunnel address is
  // taken first. For a TCP peer the port in `remote` is the one it dialled from, not the one it
  // listens on, hence the port from its metadata.
  link.address = tunnel_address ? *tunnel_address : advertised_peer_address(remote, hello.metadata.peer_port);
  link.metadata = hello.metadata;
  link.link_id = transport.next_link_id();
  link.lanes = std::make_shared<LinkLanes>();
  link.rtt = std::make_shared<LinkRtt>();
  link.control = std::make_shared<LinkControl>(socket->stream().get_executor(), socket);
  transport.learn_tunnel_endpoint(link.node_id, link.address, hello.metadata.tunnel_endpoint_id,
                                  hello.metadata.tunnel_relay_url);
  transport.note_peer_instance(link.node_id, hello.metadata.instance_id);
  // When another link already stands for the node, this one's lanes are closed so that senders get
  // Closed, yet its tasks are still started below.
  if (!transport.upgrade_link_to_tunnel(link, "inbound").registered) {
    link.lanes->close();
  } else if (!link.address.empty()) {
    // This node redials a peer that dialled it, should the link go; the loop holds off while
    // the link stands.
    asio::co_spawn(transport.executor(), spawn_reconnect_loop(transport.shared_from_this(), link.address, link.node_id),
                   asio::detached);
  }
  // Label and version are computed before the call because `link` is moved into it, and the order
  // in which arguments are evaluated is not fixed.
  auto label = link_label(link.node_id, link.metadata);
  auto version = link.metadata.version;
  transport.start_link_tasks(std::move(socket), std::move(link), "inbound", std::move(label), std::move(version));
}

}  // namespace

// Reads one frame, judges it, answers it and hands the socket to the link's tasks. Both callers
// set the stream's deadline beforehand, and it covers everything up to the sent acceptance.
// Failures passed through `in.counted` are charged to the source; the others just end the
// connection.
asio::awaitable<std::optional<Error>> serve_peer_connection(Inbound& in, std::shared_ptr<net::WebSocket> socket,
                                                            crypto::Key32 presented) {
  auto& transport = *in.transport;
  // A ping is a frame too: before the hello it is the wrong first frame, not one to answer.
  auto pinged_first = std::make_shared<std::atomic<bool>>(false);
  // The callback is stored in the socket itself, so a shared_ptr captured there would form a cycle
  // and keep the socket alive.
  std::weak_ptr<net::WebSocket> weak = socket;
  socket->on_control([pinged_first, weak](net::WebSocket::Control kind, std::string_view) {
    if (kind != net::WebSocket::Control::ping) return;
    *pinged_first = true;
    // Closing the stream makes the pending read below finish with an error, which is how a ping
    // ends the wait.
    if (auto s = weak.lock()) s->stream().close();
  });
  auto [ec, first] = co_await socket->read();
  // Replaces the ping handler now that the first frame is in; left in place, a later ping would
  // close an accepted link.
  socket->on_control([](net::WebSocket::Control, std::string_view) {});
  // Tested before `ec`, because the close caused by the ping also shows up as a read error and
  // would be reported under the wrong reason.
  if (*pinged_first) co_return in.counted("hello is not a text frame");
  if (ec) {
    if (ec == boost::beast::error::timeout) co_return in.counted("no peer hello in time");
    if (ec == boost::beast::websocket::error::closed || ec == asio::error::eof) co_return in.counted("peer closed before hello");
    // The flags are checked as well as the code, since a violation noted by the reader under the
    // socket may surface here as a different error.
    if (handshake_violated(*in.flags) || is_malformed_frame_error(ec)) {
      co_return in.counted(fmt::format("oversized or malformed hello ({})", ec.message()));
    }
    co_return in.counted(fmt::format("reading the hello failed ({})", ec.message()));
  }
  if (!first.text) co_return in.counted("hello is not a text frame");
  // Checked before the peer parser, so a client that picked the wrong port is told which port to
  // use instead of failing as an unreadable hello.
  if (is_auth_message(first.data)) {
    // Doubled braces are fmt escapes for single ones; the lone {} takes the peer port.
    const std::string reply = fmt::format(
        R"({{"code":"wrong_port","message":"this is the peer-to-peer port (listening on :{}); use the daemon's client port (typically :9178, configured via `port` in wendrod config) for client connections","type":"error"}})",
        transport.peer_port());
    (void)co_await socket->write_text(reply);
    co_return in.counted(fmt::format("client-protocol auth message on peer port from {}", in.label));
  }
  auto message = read_peer_message(first.data);
  if (!message) co_return in.counted(hello_parse_reason(message.error()));
  // `hello` points into `message`, which must therefore outlive its last use when the link is
  // established.
  const auto* hello = message->get<peer_message::PeerHello>();
  if (!hello) co_return in.counted("first message is not a PeerHello");

  const Uuid& own = transport.node_id();
  const std::string node = hello->node_id.to_string();
  // Every verdict but Accept sends a refusal and returns. NotMember and IdentityMismatch are
  // counted against the source; a self-connection, a nil id and a removed node are not.
  switch (transport.admit_peer_hello(hello->node_id, presented)) {
    case HelloVerdict::SelfConnection:
      kLog.warn("rejecting self-connection (incoming)", {log::kv("addr", in.label)});
      co_await send_hello_refusal(*socket, std::string_view("self-connection rejected"));
      co_return Error(fmt::format("rejected self-connection from {}", in.label));
    case HelloVerdict::NotMember: {
      // Counted before the refusal is sent, so a peer that is slow to read cannot delay the count.
      auto error = in.counted(fmt::format("not a cluster member (node {})", node));
      co_await send_hello_refusal(*socket, std::string_view("not a cluster member"));
      co_return error;
    }
    case HelloVerdict::NilNodeId:
      co_await send_hello_refusal(*socket, std::string_view("nil node id rejected"));
      co_return Error(fmt::format("rejected peer {} announcing the nil node id", in.label));
    case HelloVerdict::RemovedNode:
      kLog.warn("rejecting connection from removed node", {log::kv("peer", node), log::kv("addr", in.label)});
      co_await send_hello_refusal(*socket, std::string_view("node has been removed from cluster"));
      co_return Error(fmt::format("rejected removed node {} from {}", node, in.label));
    case HelloVerdict::IdentityMismatch: {
      auto error = in.counted(fmt::format("identity mismatch for node {}", node));
      co_await send_hello_refusal(*socket, std::string_view("identity mismatch"));
      co_return error;
    }
    case HelloVerdict::Accept:
      break;
  }
  // Runs after the verdict, so a node that is not a member hears that reason and learns nothing
  // about the token. The check takes both the key the peer presented and this node's own key. A
  // mismatch is logged and refused but not counted.
  if (!hello_token_agrees(transport.cluster_token(), hello->cluster_token_proof, hello->cluster_token_rotated_at, presented,
                          transport.identity_key())) {
    kLog.warn("refusing a peer that holds another cluster token - give every node the same cluster_token",
              {log::kv("peer", node), log::kv("addr", in.label)});
    co_await send_hello_refusal(*socket, kTokenMismatchReason);
    co_return Error(fmt::format("refused node {} from {}: its cluster token differs from this node's", node, in.label));
  }
  // From here the source is no longer treated as failing: the shared flags are marked accepted and
  // its earlier handshake failures are forgotten. This comes before the acknowledgement, so a
  // failed write below does not undo it.
  mark_handshake_accepted(*in.flags);
  transport.admission()->forget_handshake_failures(in.key);

  peer_message::PeerHelloAck ack;
  ack.node_id = own;
  ack.success = true;
  ack.metadata = transport.local_node_metadata();
  auto text = write_peer_message(PeerMessage::make(std::move(ack)));
  if (!text) co_return text.error();
  if (auto sent = co_await socket->write_text(*text)) co_return Error(sent.message());
  // Lifts the handshake deadline. Without this a healthy link would be cut when it passed, for a
  // tunnel peer 10 seconds after its admission.
  socket->stream().expires_at(std::nullopt);

  // Reached only once the acceptance has been written, so the link's writer cannot send a frame
  // ahead of it.
  establish_inbound_link(transport, std::move(socket), *hello, presented, in.remote, in.tunnel_address);
  co_return std::nullopt;
}

}  // namespace wendro::cluster
