#include "daemon/discovery/sources/lan.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "daemon/discovery/records.hpp"
#include "daemon/discovery/task_groups/lan.hpp"
#include "daemon/discovery/task_groups/task_group.hpp"
#include "daemon/mdns/mdns_registration.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;

asio::awaitable<std::vector<mdns::ResolvedService>> collect_resolved_services(
    std::shared_ptr<mdns::BrowseEvents> events, Clock::SteadyTime deadline, Clock& clock) {
  // The responder resolves an announcement once per interface and address family: the
  // resolutions of one (name, type, domain) make one record.
  std::vector<mdns::ResolvedService> records;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index;
  while (clock.now_steady() < deadline) {
    auto next = co_await events->next(deadline);
    if (!next) {
      if (events->closed()) break;
      continue;
    }
    auto key = std::make_tuple(next->name, next->type, next->domain);
    if (auto it = index.find(key); it != index.end()) {
      auto& record = records[it->second];
      for (auto& a : next->addresses)
        if (std::find(record.addresses.begin(), record.addresses.end(), a) == record.addresses.end())
          record.addresses.push_back(std::move(a));
      record.port = next->port;
      record.txt = std::move(next->txt);
      continue;
    }
    index.emplace(std::move(key), records.size());
    records.push_back(std::move(*next));
  }
  co_return records;
}

namespace {

asio::awaitable<SourceFindings> browse_and_probe(const DiscoveryEnvironment& env) {
  auto browser = env.mdns_browser ? env.mdns_browser() : mdns::create_avahi_browser();
  if (!browser) co_return SourceFindings{.nodes = {}, .note = "mDNS init failed: " + browser.error().to_string()};
  const auto deadline = Clock::real().now_steady() + env.browse_time;
  auto ex = co_await asio::this_coro::executor;

  std::vector<std::string> browse_errors;
  std::vector<asio::awaitable<std::vector<mdns::ResolvedService>>> collections;
  for (std::string_view type : {mdns::kLegacyServiceType, mdns::kServiceType}) {
    auto events = (*browser)->browse(type, ex);
    if (!events) {
      browse_errors.push_back(fmt::format("{}: {}", type, events.error().to_string()));
      continue;
    }
    collections.push_back(collect_resolved_services(std::move(*events), deadline));
  }
  auto collected = co_await run_all(std::move(collections));
  (*browser)->shutdown();

  std::vector<LanNodeCandidate> targets;
  for (auto& records : collected.by_start)
    if (records)
      for (const auto& record : *records)
        if (auto target = lan_node_candidate(record)) targets.push_back(std::move(*target));

  std::vector<asio::awaitable<LanProbe>> probes;
  for (auto& target : merge_lan_candidates(std::move(targets))) probes.push_back(probe_lan_target(std::move(target)));
  auto probed = co_await run_all(std::move(probes));

  SourceFindings findings;
  for (auto& result : probed.by_start)
    if (result) findings.nodes.push_back(node_from_probe(std::move(result->address), std::nullopt, result->probe, "lan"));
  if (!browse_errors.empty()) {
    std::string note = "mDNS browse failed: ";
    for (std::size_t i = 0; i < browse_errors.size(); ++i) note += (i ? "; " : "") + browse_errors[i];
    findings.note = std::move(note);
  }
  co_return findings;
}

}  // namespace

// On a strand of its own: the browses' events wake their readers through it, so a wake and a
// wait never meet on two threads.
asio::awaitable<SourceFindings> discover_lan(const DiscoveryEnvironment& env) {
  auto browse_and_probe_arg = browse_and_probe(env);
  co_return co_await on_own_strand(std::move(browse_and_probe_arg));
}

}  // namespace wendro::daemon::discovery
