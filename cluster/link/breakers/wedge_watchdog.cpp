/*
 * Each tick, reap_wedged_peers takes a snapshot of the linked peers from the transport and hands
 * it to WedgeWatch::pass with both clocks and the host's stall total. The pass returns actions,
 * which the loop logs and, for Reap, carries out. The records that link one pass to the next live
 * in the task's own WedgeWatch and end with it.
 */
#include "cluster/link/breakers/wedge_watchdog.hpp"

#include <algorithm>
#include <set>

#include "cluster/link/peer_transport.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace {

const log::Log kLog("wendro_cluster::node");

using Duration = std::chrono::steady_clock::duration;

std::int64_t whole_secs(Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Passes come every period, each read a little after its tick; one that wakes a moment earlier
// relative to its tick than the pass before still confirms (it used to wait a third pass).
constexpr Duration kPassJitter = std::chrono::duration_cast<Duration>(kWedgePeriod) / 2;

}  // namespace

Duration wedge_threshold(std::optional<std::uint64_t> rtt_us) {
  if (!rtt_us || *rtt_us == 0) return kWedgeMinThreshold;
  // An estimate so large that 20 of it overflow is past the cap anyway.
  if (*rtt_us > static_cast<std::uint64_t>(std::chrono::microseconds(kWedgeMaxThreshold).count())) {
    return kWedgeMaxThreshold;
  }
  // 100,000 us gives 2 s, raised to 30 s; 2,000,000 us gives 40 s and stands.
  const Duration twenty = std::chrono::microseconds(*rtt_us) * 20;
  return std::clamp<Duration>(twenty, kWedgeMinThreshold, kWedgeMaxThreshold);
}

std::vector<WedgeAction> WedgeWatch::pass(std::chrono::steady_clock::time_point now,
                                          std::chrono::system_clock::time_point now_utc, Duration stall_now,
                                          const std::vector<WatchedPeer>& peers) {
  std::set<Uuid> linked;
  for (const auto& p : peers) linked.insert(p.peer);
  // A peer missing from this pass loses its record, so it starts a new watch if it is listed again
  // later.
  std::erase_if(records_, [&](const auto& entry) { return !linked.contains(entry.first); });

  std::vector<WedgeAction> actions;
  for (const auto& p : peers) {
    if (!p.last_inbound) {
      records_.erase(p.peer);
      continue;
    }
    // Silence is measured on the wall clock, which may be set back; a last arrival in the future
    // then counts as no silence.
    const Duration silence = std::max<Duration>(
        std::chrono::duration_cast<Duration>(now_utc - *p.last_inbound), Duration::zero());
    if (silence < wedge_threshold(p.rtt_us)) {
      records_.erase(p.peer);
      continue;
    }
    // An existing record is left as it is, so first_seen and stall_at_first keep the values of the
    // pass that opened the watch.
    auto [it, fresh] = records_.try_emplace(p.peer, Record{now, stall_now});
    const Duration tracked = now - it->second.first_seen;
    // The pass that opens a record never acts on it. A pass 4.9 s later does, since 4.9 + 2.5
    // reaches the 5 s needed.
    if (fresh || tracked + kPassJitter < kWedgeConfirm) continue;
    const Duration growth = std::max<Duration>(stall_now - it->second.stall_at_first, Duration::zero());
    const double growth_s = std::chrono::duration<double>(growth).count();
    const double tracked_s = std::chrono::duration<double>(tracked).count();
    // Over 5 s of watching, 2.5 s of new stall holds the peer and 2 s does not.
    if (growth_s >= tracked_s / 2) {
      // The next verdict then weighs only the stall and time that follow this hold.
      it->second = Record{now, stall_now};
      actions.push_back({WedgeAction::Kind::Hold, p.peer, whole_secs(silence), whole_secs(growth)});
      continue;
    }
    records_.erase(it);
    actions.push_back({WedgeAction::Kind::Reap, p.peer, whole_secs(silence), 0});
  }
  return actions;
}

boost::asio::awaitable<void> reap_wedged_peers(std::shared_ptr<PeerTransport> transport, Clock& clock) {
  WedgeWatch watch;
  auto next = clock.now_steady();
  while (!transport->stopped()) {
    // If the last tick was at 10 s and its pass ended at 23 s, next becomes 15 and is then raised
    // to 23: one pass runs at once and the following one is due at 28 s.
    next += kWedgePeriod;
    // Missed ticks are skipped: the rules rely only on the times read in each pass.
    next = std::max(next, clock.now_steady());
    co_await clock.wait_until(next);
    // The transport may have stopped during the wait.
    if (transport->stopped()) break;
    std::vector<WatchedPeer> peers;
    for (const auto& link : transport->linked_peers()) {
      WatchedPeer p{link, transport->last_inbound(link), std::nullopt};
      // The link can be gone by the time it is looked up; rtt_us then stays empty and the peer
      // gets the 30 s minimum.
      if (auto held = transport->link_of(link)) p.rtt_us = held->rtt->micros();
      peers.push_back(p);
    }
    const auto actions = watch.pass(clock.now_steady(), clock.now_system(), transport->host_stall(), peers);
    for (const auto& a : actions) {
      if (a.kind == WedgeAction::Kind::Hold) {
        kLog.info("peer inbound-silent but host load-stalled - holding wedged-peer reap",
                  {log::kv("peer", a.peer.to_string()), log::kv("silent_secs", a.silent_secs),
                   log::kv("host_stall_secs", a.host_stall_secs)});
        continue;
      }
      kLog.warn("peer inbound-silent past wedge threshold - disconnecting to force reconnect + resnapshot",
                {log::kv("peer", a.peer.to_string()), log::kv("silent_secs", a.silent_secs)});
      transport->disconnect_for_overload(a.peer);
    }
  }
}

}  // namespace wendro::cluster
