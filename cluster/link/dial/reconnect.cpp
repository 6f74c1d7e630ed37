/*
 * Runs a coroutine per peer address that dials, watches the link and dials again.
 * dial_configured_peers and spawn_reconnect_loop both clear the pruned mark, claim the address
 * with add_running_loop, run run_peer_link and release the claim when it returns. after_failure
 * turns a failed dial into log lines, a wait and the decision to go on or stop, with the waits
 * taken from the loop's own ReconnectBackoff. The mode decides where a loop sleeps: a `reconnect`
 * loop before each dial, any other after a failure or a lost link.
 */
#include "cluster/link/dial/reconnect.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/link/dial/reconnect_backoff.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::node");

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Whether the expected peer is linked in the way this loop serves: a tunnel loop only by a
// tunnel link, any other loop by any link.
bool expected_linked(const PeerTransport& transport, const std::string& address, const Uuid& expected) {
  if (!is_tunnel_address(address)) return transport.has_link(expected);
  auto link = transport.link_of(expected);
  return link && is_tunnel_address(link->address);
}

enum class Step { Next, End };

// After a failed dial; End when the loop stops.
asio::awaitable<Step> after_failure(PeerTransport& transport, const std::string& address, bool reconnect,
                                    ReconnectBackoff& backoff, const DialFailure& failure) {
  using Kind = DialFailure::Kind;
  const std::string text = failure.error.to_string();
  // Another attempt would reach this node again, so there is no point in backing off.
  if (failure.kind == Kind::SelfConnection) {
    kLog.info("stopping reconnect loop: self-connection", {log::kv("addr", address)});
    co_return Step::End;
  }
  if (failure.kind == Kind::NotClusterMember) {
    const auto count = transport.note_membership_refusal(address);
    kLog.warn("peer refused this node: not a cluster member", {log::kv("addr", address), log::kv("consecutive", count)});
    // From the third counted refusal on, the leave is signalled only if the other running loops
    // are refused as well; otherwise this loop goes on retrying.
    if (count >= kRefusalsBeforeSelfHealing && transport.all_running_loops_refused()) {
      kLog.warn("all configured peers persistently refuse this node as not a cluster member - signalling "
                "self-healing cluster leave");
      transport.signal_all_peers_refused();
      co_return Step::End;
    }
    const auto wait = backoff.refused_membership();
    // A `reconnect` loop skips this wait because run_peer_link sleeps the already doubled delay
    // before its next dial.
    if (!reconnect) co_await transport.clock().wait_for(wait);
    co_return Step::Next;
  }
  // Read before failed() doubles the delay, so the log shows the wait that applies now: 10 s after
  // the first failure, while the stored delay is already 20 s.
  const auto wait = backoff.delay();
  const auto after = backoff.failed();
  const bool identity = failure.kind == Kind::IdentityRefused;
  if (identity) {
    // Limits the warning per address; refusals in between go to the debug log, so a lasting
    // mismatch does not flood the warnings.
    if (transport.identity_refusal_warning_due(address)) {
      kLog.warn("peer link refused: " + text + "; trust the new identity or re-adopt the node if it was reinstalled",
                {log::kv("addr", address)});
    } else {
      kLog.debug("peer link refused: " + text, {log::kv("addr", address)});
    }
  }
  // Only loops that are not `reconnect` ones sleep here. The others wait at the top of the next
  // round, and a wait in both places would add up.
  if (!reconnect) {
    if (!identity) {
      const auto fields = {log::kv("addr", address), log::kv("backoff_ms", whole_ms(wait))};
      switch (after.level) {
        case DialLogLevel::Warn:
          kLog.warn("peer connect failed: " + text, fields);
          break;
        case DialLogLevel::PresumedOffline:
          kLog.info("peer presumed offline: retrying quietly; it re-announces on startup", {log::kv("addr", address)});
          // The fourth failure in a row logs the offline notice and then also the debug line with
          // the error text.
          [[fallthrough]];
        case DialLogLevel::Debug:
          kLog.debug("peer connect failed: " + text, fields);
          break;
      }
    }
    // Identity refusals wait here too; they skip only the connect-failure log above.
    co_await transport.clock().wait_for(after.wait);
  } else if (!identity) {
    kLog.debug("reconnect attempt failed: " + text, {log::kv("addr", address)});
  }
  co_return Step::Next;
}

}  // namespace

// The address and the transport are taken by value, so the coroutine owns them across its waits;
// the clock reference below stays valid because the loop holds the transport.
asio::awaitable<void> run_peer_link(std::string address, std::shared_ptr<PeerTransport> transport,
                                    std::optional<Uuid> expected, bool reconnect) {
  ReconnectBackoff backoff(is_tunnel_address(address));
  Clock& clock = transport->clock();
  while (!transport->stopped()) {
    if (transport->removed_at_address(address)) {
      kLog.info("stopping reconnect loop: peer was removed", {log::kv("addr", address)});
      co_return;
    }
    // Asked again each round, since a dial can itself add an own address, as dial_tunnel does.
    if (transport->is_own_address(address)) {
      kLog.debug("stopping reconnect loop: own address", {log::kv("addr", address)});
      co_return;
    }
    // While the expected peer is linked, the loop only polls, and `continue` takes it back through
    // the stop and removal checks each time.
    if (expected && expected_linked(*transport, address, *expected)) {
      co_await clock.wait_for(kLinkedPoll);
      continue;
    }
    if (reconnect) {
      co_await clock.wait_for(backoff.delay());
      if (transport->stopped()) co_return;
    }
    // Checked after any wait and right before the dial, so an address pruned during the sleep is
    // not dialled again.
    if (transport->take_pruned(address)) {
      kLog.info("stopping reconnect loop: address pruned from the roster", {log::kv("addr", address)});
      co_return;
    }
    auto dialled = co_await transport->dial_address(address);
    if (!dialled) {
      if (co_await after_failure(*transport, address, reconnect, backoff, dialled.error()) == Step::End) co_return;
      continue;
    }
    // The watch below follows the node that answered, even if it is not the expected one.
    const Uuid peer = *dialled;
    if (reconnect) kLog.info("reconnected to peer", {log::kv("addr", address)});
    transport->clear_membership_refusals(address);
    // Clears only the failure count. The delay keeps its grown value until link_lost sees how long
    // the link lasted, so a peer that accepts and soon drops links is still backed off.
    backoff.connected();
    const auto connected_at = clock.now_steady();
    while (transport->has_link(peer) && !transport->stopped()) co_await clock.wait_for(kLinkWatchPoll);
    if (transport->stopped()) co_return;
    kLog.info("peer disconnected, scheduling reconnect", {log::kv("peer", peer.to_string()), log::kv("addr", address)});
    // Checked here as well so that a removed peer's loop ends now and not after another back-off
    // wait.
    if (transport->removed_at_address(address)) {
      kLog.info("stopping reconnect loop: peer was removed", {log::kv("addr", address)});
      co_return;
    }
    backoff.link_lost(clock.now_steady() - connected_at);
    if (!reconnect) co_await clock.wait_for(backoff.delay());
  }
}

asio::awaitable<void> spawn_reconnect_loop(std::shared_ptr<PeerTransport> transport, std::string address,
                                           std::optional<Uuid> expected) {
  // A mark left from earlier would make the new loop stop at its take_pruned check before the
  // first dial.
  transport->unprune(address);
  // A refused claim belongs to another loop, so this returns without remove_running_loop, which
  // would release that loop's claim.
  if (!transport->add_running_loop(address, true)) co_return;
  co_await run_peer_link(address, transport, expected, true);
  transport->remove_running_loop(address);
}

void dial_configured_peers(const std::shared_ptr<PeerTransport>& transport, const std::vector<PeerEntry>& peers) {
  for (const auto& entry : peers) {
    for (const auto& address : entry.addresses) {
      if (transport->is_own_address(address)) continue;
      transport->unprune(address);
      // A loop that already serves the address is enough: a second would only double the dials.
      if (!transport->add_running_loop(address, true)) continue;
      // The lambda captures nothing and takes its data as parameters, which are copied into the
      // coroutine frame. Captures would live in the lambda object, which is gone after this
      // iteration while the coroutine is still running.
      auto task = [](std::shared_ptr<PeerTransport> t, std::string a, std::optional<Uuid> expected) -> asio::awaitable<void> {
        co_await run_peer_link(a, t, expected, is_tunnel_address(a));
        t->remove_running_loop(a);
      };
      asio::co_spawn(transport->executor(), task(transport, address, entry.node_id), asio::detached);
    }
  }
  // Called once the addresses have been claimed and their loops spawned; it does not wait for a
  // dial to finish.
  transport->configured_dials_started();
}

}  // namespace wendro::cluster
