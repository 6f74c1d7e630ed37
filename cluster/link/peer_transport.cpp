#include "cluster/link/peer_transport.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "cluster/link/reconnect_backoff.hpp"
#include "util/log/log.hpp"
#include "util/version.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::transport");

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wendro::Clock::real().now_system().time_since_epoch())
      .count();
}

}  // namespace

void LinkControl::close() {
  if (closing_.exchange(true) || !executor_) return;
  asio::post(executor_, [socket = socket_] {
    if (auto s = socket.lock()) s->stream().close();
  });
}

void LinkControl::retire() {
  if (retiring_.exchange(true) || !executor_) return;
  auto timer = std::make_shared<wendro::Timer>(executor_, kRetireGrace);
  timer->async_wait([this_socket = socket_, executor = executor_, timer](boost::system::error_code) {
    if (auto s = this_socket.lock()) s->stream().close();
  });
}

void LinkRtt::sample(std::uint64_t us) {
  std::uint64_t old = us_.load();
  std::uint64_t decayed = old - old / 4;
  us_ = std::max<std::uint64_t>({us, decayed, 1});
}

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

std::string advertised_peer_address(const asio::ip::tcp::endpoint& source, std::optional<std::uint16_t> peer_port) {
  if (!peer_port) return {};
  return peer_source_label(asio::ip::tcp::endpoint(source.address(), *peer_port));
}

std::string tunnel_address(std::string_view endpoint_id) { return fmt::format("tunnel:{}", endpoint_id); }

std::optional<std::string> tunnel_endpoint_of(std::string_view address) {
  if (address.size() < 7 || !address.starts_with("tunnel:")) return std::nullopt;
  return std::string(address.substr(7));
}

void configure_peer_socket(asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) kLog.debug("failed to set TCP_NODELAY on peer socket", {log::kv("error", ec.message())});
  ec.clear();
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = socket.native_handle();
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

Result<std::shared_ptr<PeerTransport>> PeerTransport::create(asio::any_io_executor executor,
                                                             PeerTransportSettings settings,
                                                             PeerTransportEvents events) {
  auto tls = build_peer_tls_config(settings.identity);
  if (!tls) return std::unexpected(std::move(tls.error()).context("failed to build the peer TLS config"));
  return std::shared_ptr<PeerTransport>(
      new PeerTransport(std::move(executor), std::move(settings), std::move(events), std::move(*tls)));
}

PeerTransport::PeerTransport(asio::any_io_executor executor, PeerTransportSettings settings,
                             PeerTransportEvents events, PeerTlsConfig tls)
    : executor_(std::move(executor)),
      settings_(std::move(settings)),
      events_(std::move(events)),
      tls_(std::move(tls)),
      clock_(settings_.clock ? settings_.clock : &Clock::real()) {}

PeerTransport::~PeerTransport() = default;

bool PeerTransport::add_member(const MemberRecord& record) {
  std::lock_guard lock(state_mutex_);
  return members_.insert_member_record(record, now_ms());
}

bool PeerTransport::add_signed_member(const MemberRecord& record, const crypto::Key32& identity) {
  std::lock_guard lock(state_mutex_);
  return members_.insert_signed_record(record, {identity, settings_.identity.public_key()}, now_ms());
}

MemberRecord PeerTransport::record_membership(const Uuid& node_id, const crypto::Key32& identity, bool admitted) {
  auto record = membership::sign_member_record(settings_.identity, settings_.node_id, node_id, identity, admitted,
                                               static_cast<std::uint64_t>(now_ms()));
  add_signed_member(record, identity);
  close_non_members();
  return record;
}

std::size_t PeerTransport::apply_membership_and_prune_links(const std::vector<MemberRecord>& records) {
  std::size_t changed = 0;
  {
    std::lock_guard lock(state_mutex_);
    changed = merge_membership_from_peer(members_, records, now_ms(), identity_key(), may_control_).size();
  }
  if (changed > 0) {
    kLog.info("merged membership records from a peer", {log::kv("changed", changed)});
    close_non_members();
  }
  return changed;
}

void PeerTransport::close_non_members() {
  std::vector<PeerLink> dropped;
  {
    std::lock_guard state(state_mutex_);
    std::lock_guard links(links_mutex_);
    dropped = non_member_links(links_, members_);
    for (const auto& link : dropped) {
      closed_links_.insert_or_assign(link.node_id, close_peer_link(link));
      links_.erase(link.node_id);
    }
  }
  for (auto& link : dropped) {
    kLog.warn("closing the link of a node that is no longer a cluster member",
              {log::kv("peer", link.node_id.to_string())});
    link.control->close();
  }
}

MembershipSet PeerTransport::membership() const {
  std::lock_guard lock(state_mutex_);
  return members_;
}

void PeerTransport::set_removed(std::set<Uuid> removed) {
  std::lock_guard lock(state_mutex_);
  removed_ = std::move(removed);
}

std::optional<IdentityPin> PeerTransport::pinned_identity(const Uuid& node_id) const {
  std::shared_lock lock(pins_mutex_);
  auto it = pins_.find(node_id);
  if (it == pins_.end()) return std::nullopt;
  return it->second;
}

void PeerTransport::update_identity_pins(const std::map<Uuid, IdentityPin>& pins) {
  std::vector<PeerLink> stale;
  {
    std::unique_lock pin_lock(pins_mutex_);
    for (const auto& [node, pin] : pins) {
      auto& held = pins_[node];
      if (held.key != pin.key) conflicts_.erase(node);
      held = pin;
    }
    std::lock_guard links(links_mutex_);
    for (auto it = links_.begin(); it != links_.end();) {
      auto pin = pins_.find(it->first);
      if (pin == pins_.end() || pin->second.key == it->second.identity) {
        ++it;
        continue;
      }
      stale.push_back(it->second);
      it = links_.erase(it);
    }
  }
  for (auto& link : stale) {
    kLog.warn("peer identity pin changed: closing the link authenticated with the old key",
              {log::kv("peer", link.node_id.to_string())});
    link.control->close();
    if (events_.disconnected) events_.disconnected(link.node_id);
  }
}

void PeerTransport::set_stall_signal(std::function<std::chrono::steady_clock::duration()> stall) {
  std::lock_guard lock(state_mutex_);
  stall_ = std::move(stall);
}

void PeerTransport::set_may_control(std::function<bool(const Uuid&)> may_control) {
  std::lock_guard lock(state_mutex_);
  may_control_ = std::move(may_control);
}

std::chrono::steady_clock::duration PeerTransport::host_stall() const {
  std::function<std::chrono::steady_clock::duration()> source;
  {
    std::lock_guard lock(state_mutex_);
    source = stall_;
  }
  return source ? source() : std::chrono::steady_clock::duration::zero();
}

bool PeerTransport::is_known_source(const SourceKey& key) const {
  {
    std::lock_guard lock(state_mutex_);
    for (const auto& a : running_loops_)
      if (source_matches_address(key, a)) return true;
  }
  std::lock_guard lock(links_mutex_);
  for (const auto* table : {&links_, &closed_links_})
    for (const auto& [id, link] : *table)
      if (link_matches_source(link, key)) return true;
  return false;
}

NodeMetadata PeerTransport::local_node_metadata() const {
  NodeMetadata m = settings_.metadata;
  m.version = std::string(kVersion);
  m.platform = std::string(node_platform());
  m.instance_id = settings_.instance_id;
  if (peer_port_ != 0) m.peer_port = peer_port_;
  return m;
}

HelloVerdict PeerTransport::admit_peer_hello(const Uuid& node_id, const crypto::Key32& presented) {
  if (presented == identity_key() || node_id == settings_.node_id) return HelloVerdict::SelfConnection;
  {
    std::lock_guard lock(state_mutex_);
    if (!members_.is_admitted_member(presented, node_id)) return HelloVerdict::NotMember;
  }
  if (node_id.is_nil()) return HelloVerdict::NilNodeId;
  {
    std::lock_guard lock(state_mutex_);
    if (removed_.contains(node_id)) return HelloVerdict::RemovedNode;
  }
  if (check_identity_pin(node_id, presented) == PinCheck::Mismatch) return HelloVerdict::IdentityMismatch;
  return HelloVerdict::Accept;
}

void PeerTransport::record_pin_notice(const PinNotice& n) {
  if (events_.pinned) events_.pinned(n);
}

void PeerTransport::note_peer_instance(const Uuid& peer, const std::optional<Uuid>& instance) {
  if (!instance) return;
  std::lock_guard lock(state_mutex_);
  auto [it, inserted] = instances_.try_emplace(peer, *instance);
  if (inserted || it->second == *instance) return;
  it->second = *instance;
  restarted_.insert(peer);
  forward_streaks_.erase(peer);
  kLog.info("peer restarted (new daemon instance)", {log::kv("peer", peer.to_string())});
}

PeerTransport::Registration PeerTransport::upgrade_link_to_tunnel(const PeerLink& link, const char* direction) {
  std::vector<PeerLink> evicted;
  std::optional<PeerLink> replaced;
  bool registered = false;
  {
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
    if (held != links_.end() && !(tunnel && !is_tunnel_address(held->second.address))) {
      kLog.debug(fmt::format("{} connection skipped registration: peer already connected", direction),
                 {log::kv("peer", link.node_id.to_string()), log::kv("addr", link.address)});
    } else {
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
  if (replaced) replaced->control->retire();
  if (registered && !replaced && events_.connected) events_.connected(link.node_id);
  return {registered, replaced.has_value()};
}

void PeerTransport::link_ended(const Uuid& peer, std::uint64_t link_id, const char* direction) {
  bool canonical = false;
  {
    std::lock_guard lock(links_mutex_);
    auto it = links_.find(peer);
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
  }
  kLog.info("peer disconnected", {log::kv("peer", peer.to_string()), log::kv("direction", direction)});
  if (events_.disconnected) events_.disconnected(peer);
}

void PeerTransport::note_inbound(const Uuid& peer) {
  const auto now = clock_->now_system();
  std::lock_guard lock(state_mutex_);
  last_inbound_[peer] = now;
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

void PeerTransport::disconnect_for_overload(const Uuid& peer) {
  std::optional<PeerLink> removed;
  {
    std::lock_guard lock(links_mutex_);
    auto it = links_.find(peer);
    if (it == links_.end()) return;
    removed = it->second;
    links_.erase(it);
    removed->control->close();
    closed_links_.insert_or_assign(peer, close_peer_link(*removed));
  }
  {
    std::lock_guard lock(state_mutex_);
    last_inbound_.erase(peer);
    streaks_.erase(peer);
    forward_streaks_.erase(peer);
    record_overload_disconnect(overload_history_[peer], clock_->now_system());
  }
  kLog.info("peer disconnected for overload - reconnect will resnapshot", {log::kv("peer", peer.to_string())});
  if (events_.disconnected) events_.disconnected(peer);
}

void PeerTransport::stop() {
  stopped_ = true;
  if (auto acceptor = std::exchange(acceptor_, nullptr)) {
    asio::post(acceptor->get_executor(), [acceptor] {
      boost::system::error_code ec;
      acceptor->close(ec);
    });
  }
  std::vector<PeerLink> all;
  {
    std::lock_guard lock(links_mutex_);
    for (auto& [id, link] : links_) all.push_back(link);
  }
  for (auto& link : all) link.control->close();
}

}  // namespace wendro::cluster
