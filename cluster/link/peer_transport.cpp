/*
 * Tracks the live link of each peer from registration to its end. A link that passed its handshake
 * enters links_ through upgrade_link_to_tunnel, inbound frames stamp its last activity, and
 * link_ended or disconnect_for_overload moves it to closed_links_ and reports the disconnect.
 * links_mutex_ guards both link tables and state_mutex_ the streaks, stamps and histories; where
 * pins_mutex_ is needed together with links_mutex_, it is taken first. Event callbacks run after
 * the locks are released. The rest times pings, closes or retires sockets, sets socket options and
 * builds addresses and messages.
 */
#include "cluster/link/peer_transport.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "cluster/link/dial/reconnect_backoff.hpp"
#include "util/log/log.hpp"
#include "util/version.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::transport");

}  // namespace

// Only the first call acts, and a control without an executor does nothing. The close itself is
// posted to the link's executor, so the caller neither touches the stream from its own thread nor
// waits for it.
void LinkControl::close() {
  if (closing_.exchange(true) || !executor_) return;
  asio::post(executor_, [socket = socket_] {
    if (auto s = socket.lock()) s->stream().close();
  });
}

// Closes the socket after kRetireGrace instead of at once. It has its own flag, so a close during
// the grace period still takes effect immediately.
void LinkControl::retire() {
  if (retiring_.exchange(true) || !executor_) return;
  auto timer = std::make_shared<wendro::Timer>(executor_, kRetireGrace);
  // The handler holds the timer, which would otherwise be destroyed on return and cancel the wait.
  // The error code is ignored, so a cancelled wait closes the socket as well.
  timer->async_wait([this_socket = socket_, executor = executor_, timer](boost::system::error_code) {
    if (auto s = this_socket.lock()) s->stream().close();
  });
}

// Rises at once and falls slowly: a higher sample replaces the value, while a lower one lets it
// lose at most a quarter. From 1000, a sample of 200 gives 750 and another gives 563. The stored
// result is never below 1.
void LinkRtt::sample(std::uint64_t us) {
  std::uint64_t old = us_.load();
  std::uint64_t decayed = old - old / 4;
  us_ = std::max<std::uint64_t>({us, decayed, 1});
}

// Only the newest ping is remembered, so a pong for an earlier one no longer matches.
void LinkRtt::record_ping(std::uint64_t seq, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  ping_seq_ = seq;
  ping_sent_at_ = now;
}

bool LinkRtt::record_pong(std::uint64_t seq, std::chrono::steady_clock::time_point now) {
  std::uint64_t us = 0;
  {
    std::lock_guard lock(mutex_);
    if (!ping_sent_at_ || seq != ping_seq_) return false;
    us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - *ping_sent_at_).count());
    // Clearing the send time makes a repeated pong for the same ping return false instead of
    // adding a second sample.
    ping_sent_at_.reset();
  }
  sample(us);
  return true;
}

std::string link_label(const Uuid& node_id, const NodeMetadata& metadata) {
  if (metadata.display_name && !metadata.display_name->empty()) {
    return fmt::format("{} ({})", *metadata.display_name, node_id.to_string());
  }
  return node_id.to_string();
}

RateLimitedWarning version_skew_warning(const std::string& label, const std::optional<std::string>& version) {
  if (!version) {
    return RateLimitedWarning(fmt::format("peer {} did not report its version, this node runs {}: message not understood, update the older node",
                       label, kVersion));
  }
  if (*version == kVersion) {
    return RateLimitedWarning(
        fmt::format("peer {} runs the same version as this node ({}): message not understood", label, kVersion));
  }
  return RateLimitedWarning(fmt::format(
      "peer {} runs {}, this node runs {}: message not understood, update the older node", label, *version, kVersion));
}

std::string_view node_platform() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x64";
#endif
}

// Keeps the source's IP but swaps in the port the peer reported, because the source port of an
// incoming connection is not the one the peer listens on. Without a reported port the result is
// empty, which registration treats as no address.
std::string advertised_peer_address(const asio::ip::tcp::endpoint& source, std::optional<std::uint16_t> peer_port) {
  if (!peer_port) return {};
  return peer_source_label(asio::ip::tcp::endpoint(source.address(), *peer_port));
}

std::string tunnel_address(std::string_view endpoint_id) { return fmt::format("tunnel:{}", endpoint_id); }

// The prefix is 7 characters long: "tunnel:abc" gives "abc", and "tunnel:" alone gives an empty
// id, not nullopt.
std::optional<std::string> tunnel_endpoint_of(std::string_view address) {
  if (address.size() < 7 || !address.starts_with("tunnel:")) return std::nullopt;
  return std::string(address.substr(7));
}

// Failures are only logged, so the link goes on with whatever options could be set.
void configure_peer_socket(asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) kLog.debug("failed to set TCP_NODELAY on peer socket", {log::kv("error", ec.message())});
  ec.clear();
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = socket.native_handle();
  // Probing starts after 30 idle seconds, and 10 unanswered probes 10 seconds apart end the
  // connection, so a vanished host is noticed after about 130 seconds.
  int idle = 30, interval = 10, count = 10;
  bool failed = ec || setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
                setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
                setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0;
  if (failed) {
    kLog.debug("failed to set TCP keepalive on peer socket",
               {log::kv("error", ec ? ec.message() : std::string(std::strerror(errno)))});
  }
}

std::string upgrade_required_reply() {
  const std::string body = fmt::format("this peer port requires TLS (Wendro {}); update the dialing node\n", kVersion);
  return fmt::format(
      "HTTP/1.1 426 Upgrade Required\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n\r\n{}",
      body.size(), body);
}

std::string hello_parse_reason(const Error& error) {
  const std::string& text = error.message();
  std::string category = "Data";
  if (text.starts_with("EOF") || text.find("EOF while parsing") != std::string::npos) {
    category = "Eof";
  } else if (text.find("expected") != std::string::npos && text.find("missing field") == std::string::npos &&
             text.find("invalid") == std::string::npos && text.find("unknown") == std::string::npos) {
    category = "Syntax";
  }
  std::string column = "0";
  if (auto at = text.rfind("column "); at != std::string::npos) {
    auto end = text.find_first_not_of("0123456789", at + 7);
    column = text.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
  }
  return fmt::format("hello is not a peer message ({} error at column {})", category, column);
}

// The TLS settings are built before the object, so a failure there is returned as an error and no
// transport ever exists without them.
Result<std::shared_ptr<PeerTransport>> PeerTransport::create(asio::any_io_executor executor,
                                                             PeerTransportSettings settings,
                                                             PeerTransportEvents events) {
  auto tls = build_peer_tls_config(settings.identity);
  if (!tls) return std::unexpected(std::move(tls.error()).context("failed to build the peer TLS config"));
  return std::shared_ptr<PeerTransport>(
      new PeerTransport(std::move(executor), std::move(settings), std::move(events), std::move(*tls)));
}

// clock_ is read from the member, as the parameter has been moved from by then; settings_ must
// therefore stay declared before clock_.
PeerTransport::PeerTransport(asio::any_io_executor executor, PeerTransportSettings settings,
                             PeerTransportEvents events, PeerTlsConfig tls)
    : executor_(std::move(executor)),
      settings_(std::move(settings)),
      events_(std::move(events)),
      tls_(std::move(tls)),
      clock_(settings_.clock ? settings_.clock : &Clock::real()) {}

PeerTransport::~PeerTransport() = default;

// Registers a link after its handshake, whether it is a peer's first or a tunnel taking over. The
// result says whether it was registered and whether it replaced the peer's own earlier link.
PeerTransport::Registration PeerTransport::upgrade_link_to_tunnel(const PeerLink& link, const char* direction) {
  std::vector<PeerLink> evicted;
  std::optional<PeerLink> replaced;
  bool registered = false;
  {
    // Held until the link is in the table, so the pin cannot change between the check and the
    // insertion.
    std::shared_lock pin_lock(pins_mutex_);
    auto pin = pins_.find(link.node_id);
    if (pin != pins_.end() && pin->second.key != link.identity) {
      kLog.warn(fmt::format("{} link dropped: its identity pin changed during the handshake", direction),
                {log::kv("peer", link.node_id.to_string()), log::kv("addr", link.address)});
      return {};
    }
    std::lock_guard lock(links_mutex_);
    const bool tunnel = is_tunnel_address(link.address);
    auto held = links_.find(link.node_id);
    // A held link wins over a new one, with one exception: a tunnel link replaces a link that is
    // not a tunnel. Tunnel over tunnel, or TCP over anything, is skipped.
    if (held != links_.end() && !(tunnel && !is_tunnel_address(held->second.address))) {
      kLog.debug(fmt::format("{} connection skipped registration: peer already connected", direction),
                 {log::kv("peer", link.node_id.to_string()), log::kv("addr", link.address)});
    } else {
      // One pass takes out the peer's own old link and any other node's link at the same non-empty
      // address, so that an address belongs to one node.
      for (auto it = links_.begin(); it != links_.end();) {
        if (it->first == link.node_id) {
          replaced = it->second;
        } else if (!link.address.empty() && it->second.address == link.address) {
          evicted.push_back(it->second);
        } else {
          ++it;
          continue;
        }
        it = links_.erase(it);
      }
      links_.emplace(link.node_id, link);
      registered = true;
      if (replaced) {
        kLog.info("peer link upgraded to Wendro Tunnel",
                  {log::kv("peer", link.node_id.to_string()), log::kv("addr", link.address)});
      } else {
        kLog.info(fmt::format("connected to peer ({})", direction),
                  {log::kv("peer", link.node_id.to_string()), log::kv("addr", link.address)});
      }
    }
  }
  for (auto& e : evicted) e.control->close();
  // The peer's own old link gets the grace period, while links evicted from the address above
  // close at once.
  if (replaced) replaced->control->retire();
  // An upgrade raises no event, since the peer was connected all along.
  if (registered && !replaced && events_.connected) events_.connected(link.node_id);
  return {registered, replaced.has_value()};
}

void PeerTransport::link_ended(const Uuid& peer, std::uint64_t link_id, const char* direction) {
  bool canonical = false;
  {
    std::lock_guard lock(links_mutex_);
    auto it = links_.find(peer);
    // The id must match because a replaced link ends after its successor is registered; without
    // this check its end would remove the new link and report a false disconnect.
    if (it != links_.end() && it->second.link_id == link_id) {
      closed_links_.insert_or_assign(peer, close_peer_link(it->second));
      links_.erase(it);
      canonical = true;
    }
  }
  if (!canonical) {
    kLog.debug("non-canonical peer link closed - skipping PeerDisconnected event", {log::kv("peer", peer.to_string())});
    return;
  }
  {
    std::lock_guard lock(state_mutex_);
    last_inbound_.erase(peer);
    streaks_.erase(peer);
    forward_streaks_.erase(peer);
    record_overload_disconnect(link_reset_history_[peer], clock_->now_system());
  }
  kLog.info("peer disconnected", {log::kv("peer", peer.to_string()), log::kv("direction", direction)});
  if (events_.disconnected) events_.disconnected(peer);
}

// Frames at 0, 0.4 and 1.2 seconds leave 0, 0 and 1.2 as the stored time.
void PeerTransport::note_inbound(const Uuid& peer) {
  const auto now = clock_->now_system();
  std::lock_guard lock(state_mutex_);
  // Kept to whole seconds: the entry moves only to a frame at least 1 s after the one it holds,
  // so a burst writes it once, with its first frame's time, and a peer that goes quiet counts
  // as silent from that first frame.
  auto [it, fresh] = last_inbound_.try_emplace(peer, now);
  if (!fresh && now - it->second >= std::chrono::seconds(1)) it->second = now;
}

// Stamps the peer only while the given link is still the registered one, so a replaced link cannot
// make it look active. Unlike note_inbound, it always moves the stamp.
void PeerTransport::note_waiting_inbound(const Uuid& peer, std::uint64_t link_id) {
  {
    std::lock_guard lock(links_mutex_);
    auto it = links_.find(peer);
    if (it == links_.end() || it->second.link_id != link_id) return;
  }
  const auto now = clock_->now_system();
  std::lock_guard lock(state_mutex_);
  last_inbound_.insert_or_assign(peer, now);
}

std::optional<std::chrono::system_clock::time_point> PeerTransport::last_inbound(const Uuid& peer) const {
  std::lock_guard lock(state_mutex_);
  auto it = last_inbound_.find(peer);
  if (it == last_inbound_.end()) return std::nullopt;
  return it->second;
}

std::vector<Uuid> PeerTransport::linked_peers() const {
  std::lock_guard lock(links_mutex_);
  std::vector<Uuid> out;
  for (const auto& [id, link] : links_) out.push_back(id);
  return out;
}

std::optional<PeerLink> PeerTransport::link_of(const Uuid& peer) const {
  std::lock_guard lock(links_mutex_);
  auto it = links_.find(peer);
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

// Takes the link out at once instead of waiting for its connection to end. If several sends fail
// together, only the first finds the link; the others return early, and a later link_ended finds
// no entry, so the event and the reset count happen once. The disconnect goes into both the
// overload and the reset history.
void PeerTransport::disconnect_for_overload(const Uuid& peer) {
  std::optional<PeerLink> removed;
  {
    std::lock_guard lock(links_mutex_);
    auto it = links_.find(peer);
    if (it == links_.end()) return;
    removed = it->second;
    links_.erase(it);
    // Closing only posts work, so links_mutex_ is not held while the socket shuts down. It must
    // use the original control, as the closed record gets a new one.
    removed->control->close();
    closed_links_.insert_or_assign(peer, close_peer_link(*removed));
  }
  {
    std::lock_guard lock(state_mutex_);
    last_inbound_.erase(peer);
    streaks_.erase(peer);
    forward_streaks_.erase(peer);
    record_overload_disconnect(overload_history_[peer], clock_->now_system());
    record_overload_disconnect(link_reset_history_[peer], clock_->now_system());
  }
  kLog.info("peer disconnected for overload - reconnect will resnapshot", {log::kv("peer", peer.to_string())});
  if (events_.disconnected) events_.disconnected(peer);
}

void PeerTransport::stop() {
  stopped_ = true;
  // The exchange leaves null behind, so a second stop skips this. The acceptor is closed on its
  // own executor, and the captured pointer keeps it alive until then.
  if (auto acceptor = std::exchange(acceptor_, nullptr)) {
    asio::post(acceptor->get_executor(), [acceptor] {
      boost::system::error_code ec;
      acceptor->close(ec);
    });
  }
  std::vector<PeerLink> all;
  {
    std::lock_guard lock(links_mutex_);
    // The links are copied, not erased: each stays in the table until link_ended moves it to the
    // closed ones and reports it.
    for (auto& [id, link] : links_) all.push_back(link);
  }
  for (auto& link : all) link.control->close();
}

}  // namespace wendro::cluster
