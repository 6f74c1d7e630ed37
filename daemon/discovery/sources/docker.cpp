#include "daemon/discovery/sources/docker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/discovery/probes.hpp"
#include "daemon/discovery/task_groups/task_group.hpp"
#include "util/json/parser.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;

namespace {

const json::Value* object_member(const json::Value* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  return v->find(key);
}

std::optional<std::string> text_member(const json::Value* v, std::string_view key) {
  const json::Value* m = object_member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// The container identifiers of `docker ps -q`: one per non-empty line.
std::vector<std::string> container_ids(std::string_view out) {
  std::vector<std::string> ids;
  std::string text = text::lossy_utf8(out);
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    if (!line.empty()) ids.push_back(std::move(line));
    start = end + 1;
  }
  return ids;
}

}  // namespace

std::vector<ContainerAddress> container_addresses(const json::Value& inspect, std::uint16_t client_port) {
  std::vector<ContainerAddress> out;
  if (!inspect.is_array()) return out;
  const std::string port_key = fmt::format("{}/tcp", client_port);
  for (const json::Value& container : inspect.as_array()) {
    std::string name = text_member(&container, "Name").value_or("");
    name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
    const json::Value* settings = object_member(&container, "NetworkSettings");
    std::optional<std::string> address;
    // A published client port: the first binding with a host port.
    const json::Value* ports = object_member(settings, "Ports");
    if (ports && ports->is_object() && !ports->as_object().empty()) {
      const json::Value* bindings = ports->find(port_key);
      if (bindings && bindings->is_array()) {
        for (const json::Value& binding : bindings->as_array()) {
          auto host_port = text_member(&binding, "HostPort");
          if (!host_port || host_port->empty()) continue;
          std::string host = text_member(&binding, "HostIp").value_or("");
          if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
          address = host + ":" + *host_port;
          break;
        }
      }
    }
    // Else the container's own address on its first network by name.
    const json::Value* networks = object_member(settings, "Networks");
    if (!address && networks && networks->is_object()) {
      std::vector<const json::Member*> sorted;
      for (const auto& m : networks->as_object()) sorted.push_back(&m);
      std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->key < b->key; });
      for (const json::Member* network : sorted) {
        auto ip = text_member(&network->value, "IPAddress");
        if (!ip || ip->empty()) continue;
        address = fmt::format("{}:{}", *ip, client_port);
        break;
      }
    }
    if (address) out.push_back(ContainerAddress{.address = std::move(*address), .name = std::move(name)});
  }
  return out;
}

asio::awaitable<DiscoveredNode> probe_docker_container(std::string address, std::string name) {
  auto probe = co_await probe_daemon_identity(address);
  co_return node_from_probe(std::move(address), std::move(name), probe, "docker");
}

asio::awaitable<SourceFindings> discover_docker(const DiscoveryEnvironment& env, std::uint16_t client_port) {
  std::vector<std::string> ps_args{"ps", "-q"};
  auto ps = co_await run_source_command(env, env.docker_command, std::move(ps_args));
  if (!ps || !ps->status.success()) co_return SourceFindings{};
  std::vector<std::string> inspect_args = container_ids(ps->out);
  if (inspect_args.empty()) co_return SourceFindings{};
  inspect_args.insert(inspect_args.begin(), "inspect");
  auto inspect = co_await run_source_command(env, env.docker_command, std::move(inspect_args));
  if (!inspect || !inspect->status.success()) co_return SourceFindings{};
  auto parsed = json::parse(inspect->out);
  if (!parsed) co_return SourceFindings{};
  std::vector<asio::awaitable<DiscoveredNode>> tasks;
  for (auto& c : container_addresses(*parsed, client_port))
    tasks.push_back(probe_docker_container(std::move(c.address), std::move(c.name)));
  auto results = co_await run_all(std::move(tasks));
  SourceFindings findings;
  for (auto& r : results.by_start)
    if (r) findings.nodes.push_back(std::move(*r));
  co_return findings;
}

}  // namespace wendro::daemon::discovery
