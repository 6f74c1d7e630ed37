#include "daemon/discovery/sources/tailscale.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/discovery/probes.hpp"
#include "daemon/discovery/task_groups/task_group.hpp"
#include "util/json/parser.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kApiLimit = 3s;
constexpr std::size_t kStatusBodyLimit = 16 * 1024 * 1024;
constexpr auto kPortProbeLimit = 500ms;
constexpr std::string_view kStatusPath = "/localapi/v0/status";

const json::Value* member(const json::Value* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  return v->find(key);
}

std::optional<std::string> text_of(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// The first element of "TailscaleIPs" when it is a text.
std::optional<std::string> first_ip(const json::Value* entry) {
  const json::Value* ips = member(entry, "TailscaleIPs");
  if (!ips || !ips->is_array() || ips->as_array().empty()) return std::nullopt;
  return text_of(&ips->as_array().front());
}

bool hostname_less(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && b;
  return *a < *b;
}

}  // namespace

asio::awaitable<std::variant<json::Value, std::string>> read_tailscale_status(const DiscoveryEnvironment& env) {
  std::string api = env.tailscale_api;
  std::string path(kStatusPath);
  auto answer = co_await plain_http_get(std::move(api), std::move(path), kApiLimit, kStatusBodyLimit);
  if (answer)
    if (auto parsed = json::parse(answer->body)) co_return std::move(*parsed);

  std::string last_error = "Tailscale not detected (local API not reachable and `tailscale` CLI not found in PATH)";
  for (const std::string& candidate : env.tailscale_commands) {
    std::vector<std::string> args{"status", "--json"};
    auto ran = co_await run_source_command(env, candidate, std::move(args));
    if (!ran) {
      // Only a program that could not start moves on to the next candidate; a run that hung is
      // as good as a failed one.
      // The system's own text, innermost; a run that hung counts as a failed one.
      const std::string why = ran.error().chain().back();
      if (why.find("did not finish within") == std::string::npos) {
        last_error = fmt::format("Tailscale not detected (`{}`: {})", candidate, why);
        continue;
      }
      co_return fmt::format("Tailscale not detected (`tailscale status` failed: {})", why);
    }
    if (!ran->status.success())
      co_return fmt::format("Tailscale not detected (`tailscale status` failed: {})",
                            text::trim_unicode_space(text::lossy_utf8(ran->err)));
    auto parsed = json::parse(ran->out);
    if (!parsed) co_return fmt::format("failed to parse Tailscale status: {}", parsed.error().message);
    co_return std::move(*parsed);
  }
  co_return last_error;
}

TailscaleHosts tailscale_hosts(const json::Value& status) {
  TailscaleHosts hosts;
  if (const json::Value* self = member(&status, "Self"))
    if (auto ip = first_ip(self)) hosts.self = TailscaleHost{*ip, text_of(member(self, "HostName"))};
  const json::Value* peers = member(&status, "Peer");
  if (!peers || !peers->is_object()) return hosts;
  hosts.has_peers = true;
  std::vector<const json::Member*> sorted;
  for (const auto& m : peers->as_object()) sorted.push_back(&m);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->key < b->key; });
  for (const json::Member* peer : sorted) {
    const json::Value* online = member(&peer->value, "Online");
    if (!online || !online->is_bool() || !online->as_bool()) continue;
    auto ip = first_ip(&peer->value);
    if (!ip) continue;
    std::optional<std::string> name;
    if (auto dns = text_of(member(&peer->value, "DNSName"))) {
      std::string label = dns->substr(0, dns->find('.'));
      if (!label.empty()) name = std::move(label);
    }
    if (!name) name = text_of(member(&peer->value, "HostName"));
    hosts.peers.push_back(TailscaleHost{std::move(*ip), std::move(name)});
  }
  return hosts;
}

asio::awaitable<std::vector<DiscoveredNode>> probe_tailscale_host(std::string host, std::optional<std::string> name) {
  std::vector<asio::awaitable<bool>> probes;
  for (unsigned port = kTailscaleFirstPort; port <= kTailscaleLastPort; ++port)
    probes.push_back(probe_tcp_port(fmt::format("{}:{}", host, port), kPortProbeLimit));
  auto open = co_await run_all(std::move(probes));

  std::vector<asio::awaitable<IdentityProbe>> identities;
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < open.by_start.size(); ++i) {
    if (!open.by_start[i].value_or(false)) continue;
    addresses.push_back(fmt::format("{}:{}", host, kTailscaleFirstPort + i));
    identities.push_back(probe_daemon_identity(addresses.back()));
  }
  auto answers = co_await run_all(std::move(identities));
  std::vector<DiscoveredNode> nodes;
  for (std::size_t i = 0; i < answers.by_start.size(); ++i)
    if (answers.by_start[i]) nodes.push_back(node_from_probe(addresses[i], name, *answers.by_start[i], "tailscale"));
  co_return nodes;
}

asio::awaitable<TailscaleDiscovery> discover_tailscale(const DiscoveryEnvironment& env) {
  auto status = co_await read_tailscale_status(env);
  if (auto* error = std::get_if<std::string>(&status))
    co_return TailscaleDiscovery{.nodes = {}, .note = std::move(*error), .self_ports = {}};
  const TailscaleHosts hosts = tailscale_hosts(std::get<json::Value>(status));

  TailscaleDiscovery found;
  if (hosts.self) {
    // This machine's own daemons answer on loopback; they are listed under its Tailscale address.
    std::string loopback = "127.0.0.1";
    auto own = co_await probe_tailscale_host(std::move(loopback), hosts.self->name);
    for (auto& node : own) {
      auto port = address_port(node.address);
      if (node.is_wendro_daemon && port) found.self_ports.insert(*port);
      if (auto colon = node.address.rfind(':'); colon != std::string::npos)
        node.address = fmt::format("{}:{}", hosts.self->address, node.address.substr(colon + 1));
      found.nodes.push_back(std::move(node));
    }
  }
  std::vector<asio::awaitable<std::vector<DiscoveredNode>>> peers;
  for (const auto& peer : hosts.peers) peers.push_back(probe_tailscale_host(peer.address, peer.name));
  auto scanned = co_await run_all(std::move(peers));
  for (auto& nodes : scanned.by_start)
    if (nodes) std::move(nodes->begin(), nodes->end(), std::back_inserter(found.nodes));

  std::stable_sort(found.nodes.begin(), found.nodes.end(), [](const DiscoveredNode& a, const DiscoveredNode& b) {
    if (a.is_wendro_daemon != b.is_wendro_daemon) return a.is_wendro_daemon;
    if (a.reachable != b.reachable) return a.reachable;
    return hostname_less(a.hostname, b.hostname);
  });
  std::erase_if(found.nodes, [](const DiscoveredNode& n) { return !n.is_wendro_daemon; });
  if (!hosts.has_peers) found.note = "no peers found in Tailscale status";
  co_return found;
}

}  // namespace wendro::daemon::discovery
