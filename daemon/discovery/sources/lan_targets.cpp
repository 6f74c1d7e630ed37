// The LAN source's targets: the addresses of the resolved announcements, merged by node, and
// the probe of each (apart from the browse in daemon/discovery/sources/lan.cpp: each file's coroutines and
// containers are seconds of an optimised compile).
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "daemon/discovery/probes.hpp"
#include "daemon/discovery/sources/lan.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;

namespace {

void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

}  // namespace

std::optional<LanNodeCandidate> lan_node_candidate(const mdns::ResolvedService& service) {
  LanNodeCandidate target;
  for (const auto& ip : service.addresses) target.addresses.push_back(fmt::format("{}:{}", ip, service.port));
  sort_unique(target.addresses);
  if (target.addresses.empty()) return std::nullopt;
  for (const auto& item : service.txt)
    if (item.key == "node_id" && item.value && !item.value->empty() && text::is_valid_utf8(*item.value)) {
      target.node_id = *item.value;
      break;
    }
  return target;
}

std::vector<LanNodeCandidate> merge_lan_candidates(std::vector<LanNodeCandidate> targets) {
  std::vector<LanNodeCandidate> out;
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, std::size_t> by_node;
  for (auto& t : targets) {
    if (!t.node_id) continue;
    seen.insert(t.addresses.begin(), t.addresses.end());
    if (auto it = by_node.find(*t.node_id); it != by_node.end()) {
      auto& into = out[it->second].addresses;
      into.insert(into.end(), t.addresses.begin(), t.addresses.end());
      sort_unique(into);
      continue;
    }
    sort_unique(t.addresses);
    by_node.emplace(*t.node_id, out.size());
    out.push_back(std::move(t));
  }
  for (auto& t : targets) {
    if (t.node_id) continue;
    std::vector<std::string> kept;
    for (auto& a : t.addresses)
      if (seen.insert(a).second) kept.push_back(std::move(a));
    if (kept.empty()) continue;
    out.push_back(LanNodeCandidate{.addresses = std::move(kept), .node_id = std::nullopt});
  }
  return out;
}

asio::awaitable<LanProbe> probe_lan_target(LanNodeCandidate target) {
  LanProbe last;
  for (const auto& address : target.addresses) {
    std::string asked = address;
    auto probe = co_await probe_daemon_identity(std::move(asked));
    last = LanProbe{.address = address, .probe = probe};
    if (probe.reachable) break;
  }
  co_return last;
}

}  // namespace wendro::daemon::discovery
