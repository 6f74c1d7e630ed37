/*
 * Keeps the tables that decide whether an inbound peer connection may start its handshake.
 * Admission counts a pending slot and hands out a permit that gives the slot back to the same
 * table when it is released or destroyed. Failed handshakes feed a separate table whose blocks
 * admission consults for strangers only. The tables and log windows share one non-recursive mutex,
 * so a method that holds it must not call another that locks it.
 */
#include "cluster/admission/peer_admission.hpp"

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>

#include "util/log/log.hpp"
#include "util/net/address_text.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace {
const log::Log kLog("wendro_cluster::transport");
}

SourceKey source_key_for(const boost::asio::ip::tcp::endpoint& remote) { return net::unmapped(remote.address()); }

std::string peer_source_label(const boost::asio::ip::tcp::endpoint& remote) { return net::endpoint_text(remote); }

bool source_matches_address(const SourceKey& key, std::string_view address) {
  if (const auto* tunnel = std::get_if<TunnelSource>(&key)) {
    // The prefix is 7 characters long and the size must exceed that, so "tunnel:" with nothing
    // after it matches no key.
    return address.size() > 7 && address.starts_with("tunnel:") && address.substr(7) == tunnel->endpoint_id;
  }
  const auto& ip = std::get<boost::asio::ip::address>(key);
  auto parse = [](std::string_view text) -> std::optional<boost::asio::ip::address> {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return a;
  };
  std::optional<boost::asio::ip::address> found;
  // host:port first: an IPv6 host is bracketed there.
  if (auto colon = address.rfind(':'); colon != std::string_view::npos) {
    // The port must be numeric but is not compared. "[2001:db8::1]:51234" yields 2001:db8::1 here.
    // A bare "2001:db8::1" would split into "2001:db8:" and "1", so an unbracketed host with a
    // colon is left to the bare parse below.
    std::string_view host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string_view port = address.substr(colon + 1);
    bool numeric = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
    bool v6_host = host.find(':') != std::string_view::npos;
    if (numeric && (!v6_host || address.front() == '[')) found = parse(host);
  }
  if (!found) {
    std::string_view bare = address;
    while (bare.starts_with('[')) bare.remove_prefix(1);
    while (bare.ends_with(']')) bare.remove_suffix(1);
    found = parse(bare);
  }
  return found && net::unmapped(*found) == ip;
}

std::string_view refusal_text(AdmissionRefusal refusal) {
  switch (refusal) {
    case AdmissionRefusal::SourceBlocked: return "source is blocked after repeated failed handshakes";
    case AdmissionRefusal::TooManyFromSource: return "too many pending handshakes from this source";
    case AdmissionRefusal::TooManyPending: return "too many pending peer handshakes";
  }
  return "";
}

AdmissionPermit& AdmissionPermit::operator=(AdmissionPermit&& other) noexcept {
  if (this != &other) {
    // Gives back the slot this permit already holds before taking over the other's. The moved-from
    // permit is left without an owner, so its destructor releases nothing.
    release();
    owner_ = std::move(other.owner_);
    key_ = std::move(other.key_);
    known_ = other.known_;
  }
  return *this;
}

void AdmissionPermit::release() {
  // Moving the owner into a local makes a second release do nothing, and keeps the PeerAdmission
  // alive until the call returns.
  if (auto owner = std::move(owner_)) owner->release_admission_permit(key_, known_);
}

std::variant<AdmissionPermit, AdmissionRefusal> PeerAdmission::admit_peer_source(const SourceKey& key, std::size_t known_nodes,
                                                                               Time now) {
  std::lock_guard lock(mutex_);
  // Known sources return before the failure table and the shared total are looked at, so they are
  // neither blocked nor use up strangers' slots. With three known nodes behind one IP the cap is 4
  // * 3 = 12.
  if (known_nodes > 0) {
    auto& count = known_pending_[key];
    if (count >= kMaxPendingPerKnownSource * known_nodes) {
      if (count == 0) known_pending_.erase(key);
      return AdmissionRefusal::TooManyFromSource;
    }
    ++count;
    return AdmissionPermit(shared_from_this(), key, true);
  }
  if (auto it = failures_.find(key); it != failures_.end() && is_blocked(it->second, now)) {
    return AdmissionRefusal::SourceBlocked;
  }
  if (pending_total_ >= kMaxPendingHandshakes) return AdmissionRefusal::TooManyPending;
  // A new row starts at 0, below the cap, so a refusal on the next line never leaves an empty row
  // behind.
  auto [it, inserted] = pending_.try_emplace(key, 0);
  if (it->second >= kMaxPendingPerSource) return AdmissionRefusal::TooManyFromSource;
  ++it->second;
  ++pending_total_;
  return AdmissionPermit(shared_from_this(), key, false);
}

void PeerAdmission::release_admission_permit(const SourceKey& key, bool known) {
  std::lock_guard lock(mutex_);
  // `known` must be the value the slot was admitted with, or the wrong table is reduced. Rows are
  // erased at zero, so the maps hold just the sources with a handshake pending; known slots never
  // entered pending_total_.
  auto& table = known ? known_pending_ : pending_;
  auto it = table.find(key);
  if (it == table.end()) return;
  if (--it->second == 0) table.erase(it);
  if (!known) --pending_total_;
}

FailureOutcome PeerAdmission::record_handshake_failure(const SourceKey& key, bool known_peer, Time now) {
  if (known_peer) return {FailureOutcome::Kind::KnownPeer};
  std::lock_guard lock(mutex_);
  // Only a new source needs room. Unblocked rows with an expired window go first; if the table is
  // still full, the unblocked row with the fewest failures goes, the older window on a tie. When
  // every row is blocked, the new failure is not counted, so no block is lost.
  if (!failures_.contains(key) && failures_.size() >= kMaxFailureRows) {
    std::erase_if(failures_, [&](const auto& row) {
      return !is_blocked(row.second, now) && now - row.second.window_start >= kFailureWindow;
    });
    if (failures_.size() >= kMaxFailureRows) {
      auto victim = failures_.end();
      for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (is_blocked(it->second, now)) continue;
        if (victim == failures_.end() || it->second.failures < victim->second.failures ||
            (it->second.failures == victim->second.failures && it->second.window_start < victim->second.window_start)) {
          victim = it;
        }
      }
      if (victim == failures_.end()) return {FailureOutcome::Kind::LimiterFull};
      failures_.erase(victim);
    }
  }
  auto [it, inserted] = failures_.try_emplace(key, FailureEntry{now, std::nullopt, 0});
  auto& row = it->second;
  FailureOutcome out{FailureOutcome::Kind::Counted};
  // A new row has its window start at `now`, so it takes this branch and becomes 1. With failures
  // from 0s on and the tenth at 20s, the block lasts until 320s; an eleventh at 30s is counted but
  // does not extend it.
  if (now - row.window_start < kFailureWindow) {
    ++row.failures;
    if (row.failures >= kFailuresToBlock && !is_blocked(row, now)) {
      row.blocked_until = now + kBlockFor;
      out.newly_blocked = true;
    }
  } else {
    row.window_start = now;
    row.failures = 1;
  }
  out.failures = row.failures;
  return out;
}

void PeerAdmission::forget_handshake_failures(const SourceKey& key) {
  std::lock_guard lock(mutex_);
  // Erasing the row lifts a running block along with the count.
  failures_.erase(key);
}

std::optional<std::uint64_t> PeerAdmission::failure_log_window(Time now) {
  std::lock_guard lock(mutex_);
  if (failure_window_ && now - *failure_window_ < kRefusalLogWindow) {
    ++failures_folded_;
    return std::nullopt;
  }
  failure_window_ = now;
  // The first call returns an engaged 0. With calls at 0s, 10s, 20s and 61s the results are 0,
  // none, none and 2.
  return std::exchange(failures_folded_, 0);
}

std::optional<std::uint64_t> PeerAdmission::refusal_log_window(Time now) {
  std::lock_guard lock(mutex_);
  if (refusal_window_ && now - *refusal_window_ < kRefusalLogWindow) {
    ++folded_;
    return std::nullopt;
  }
  refusal_window_ = now;
  return std::exchange(folded_, 0);
}

Error PeerAdmission::block_failing_source(const SourceKey& key, const std::string& label, bool known_peer,
                                          std::string_view reason) {
  // Takes and drops the mutex inside the call, so the logging and formatting below run without it.
  auto outcome = record_handshake_failure(key, known_peer, wendro::Clock::real().now_steady());
  switch (outcome.kind) {
    case FailureOutcome::Kind::KnownPeer:
      return Error(fmt::format("peer handshake from {} rejected: {} (known peer, not rate limited)", label, reason));
    case FailureOutcome::Kind::LimiterFull:
      return Error(fmt::format("peer handshake from {} rejected: {} (failure limiter full, not counted)", label, reason));
    case FailureOutcome::Kind::Counted:
      break;
  }
  if (outcome.newly_blocked) {
    kLog.warn("blocking peer source after repeated failed handshakes",
              {log::kv("peer", label), log::kv("failures", outcome.failures),
               log::kv("block_secs", kBlockFor.count())});
  }
  return Error(fmt::format("peer handshake from {} rejected: {} (failure {} of {} allowed per {}s)", label, reason,
                           outcome.failures, kFailuresToBlock, kFailureWindow.count()));
}

void PeerAdmission::log_peer_refusal(const std::string& label, AdmissionRefusal refusal) {
  // Tests for presence: a count of 0 still means WARN.
  if (auto folded = refusal_log_window(wendro::Clock::real().now_steady())) {
    kLog.warn("refusing inbound peer connection",
              {log::kv("peer", label), log::kv("refusal", refusal_text(refusal)), log::kv("folded", *folded)});
  } else {
    kLog.debug("refusing inbound peer connection", {log::kv("peer", label), log::kv("refusal", refusal_text(refusal))});
  }
}

std::size_t PeerAdmission::pending_total() const {
  std::lock_guard lock(mutex_);
  return pending_total_;
}

std::size_t PeerAdmission::failure_rows() const {
  std::lock_guard lock(mutex_);
  // Includes rows whose window or block has run out; those stay until they are forgotten, reused
  // or cleared to make room.
  return failures_.size();
}

bool PeerAdmission::blocked(const SourceKey& key, Time now) const {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(key);
  return it != failures_.end() && is_blocked(it->second, now);
}

}  // namespace wendro::cluster
