// The merge of the sources' candidates, the identity answer's reader and the readers of what
// Docker, Tailscale and mDNS report: plain functions over recorded shapes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/discovery/records.hpp"
#include "daemon/discovery/sources/docker.hpp"
#include "daemon/discovery/sources/lan.hpp"
#include "daemon/discovery/sources/scans.hpp"
#include "daemon/discovery/sources/tailscale.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::discovery {
namespace {

DiscoveredNode node(std::string address, std::string source, std::optional<std::string> name = std::nullopt,
                    bool daemon = true, std::optional<std::string> hostname = std::nullopt) {
  return DiscoveredNode{.address = std::move(address),
                        .hostname = std::move(hostname),
                        .reachable = daemon,
                        .is_wendro_daemon = daemon,
                        .daemon_version = std::nullopt,
                        .display_name = std::move(name),
                        .identity = std::nullopt,
                        .source = std::move(source)};
}

std::vector<std::string> addresses(const server_message::DiscoveredNodes& merged) {
  std::vector<std::string> out;
  for (const auto& n : merged.nodes) out.push_back(n.address);
  return out;
}

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(DiscoveryMerge, TheMessageComesFromTheNotesOrTheEmptyList) {
  struct Case {
    std::optional<std::string> tailscale_note, lan_note;
    bool with_node;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, std::string(kNothingFoundMessage)},
      {"no peers found in Tailscale status", std::nullopt, false, "no peers found in Tailscale status"},
      {"T", "mDNS init failed: x", false, "T; mDNS init failed: x"},
      {std::nullopt, "mDNS init failed: x", true, "mDNS init failed: x"},
      {std::nullopt, std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SourceFindings localhost;
    if (c.with_node) localhost.nodes.push_back(node("127.0.0.1:9201", "localhost"));
    auto merged = merge_discovered_nodes({.nodes = {}, .note = c.tailscale_note, .self_ports = {}},
                                         {.nodes = {}, .note = c.lan_note}, localhost, {}, {});
    EXPECT_EQ(merged.message, c.message);
  }
}

TEST(DiscoveryMerge, LaterSourcesDropWhatEarlierOnesFound) {
  TailscaleDiscovery tailscale{.nodes = {node("100.64.0.7:9200", "tailscale", "ts")}, .note = {}, .self_ports = {9350}};
  SourceFindings lan{.nodes = {node("100.64.0.7:9178", "lan", "a"), node("10.0.0.2:9178", "lan", "b"),
                               node("10.0.0.2:9179", "lan", "c")},
                     .note = {}};
  SourceFindings localhost{.nodes = {node("127.0.0.1:9200", "localhost", "d"), node("127.0.0.1:9350", "localhost", "e"),
                                     node("127.0.0.1:9360", "localhost", "f")},
                           .note = {}};
  // Two containers at one address both stay; the subnet scan's copy of a container goes.
  SourceFindings docker{.nodes = {node("127.0.0.1:19178", "docker", "g"), node("127.0.0.1:19178", "docker", "h")},
                        .note = {}};
  SourceFindings subnet{.nodes = {node("127.0.0.1:19178", "subnet", "i"), node("192.168.1.7:9178", "subnet", "j")},
                        .note = {}};
  auto merged = merge_discovered_nodes(tailscale, lan, localhost, docker, subnet);
  EXPECT_EQ(addresses(merged), (std::vector<std::string>{"100.64.0.7:9200", "10.0.0.2:9178", "10.0.0.2:9179",
                                                          "127.0.0.1:9360", "127.0.0.1:19178", "127.0.0.1:19178",
                                                          "192.168.1.7:9178"}));
}

TEST(DiscoveryMerge, OneCandidatePerDisplayNameAndTheBestFirst) {
  TailscaleDiscovery tailscale{.nodes = {node("100.64.0.9:9178", "tailscale", "same")}, .note = {}, .self_ports = {}};
  SourceFindings subnet{.nodes = {node("192.168.1.9:9178", "subnet", "same"), node("192.168.1.8:9178", "subnet", ""),
                                  node("192.168.1.10:9178", "subnet", "")},
                        .note = {}};
  SourceFindings docker{.nodes = {node("127.0.0.1:1", "docker", std::nullopt, false, "b"),
                                  node("127.0.0.1:2", "docker", std::nullopt, false, std::nullopt)},
                        .note = {}};
  SourceFindings localhost{.nodes = {node("127.0.0.1:9300", "localhost", "x", true)}, .note = {}};
  SourceFindings lan{.nodes = {node("10.0.0.3:9178", "elsewhere", "y", true)}, .note = {}};
  auto merged = merge_discovered_nodes(tailscale, lan, localhost, docker, subnet);
  // Daemons first (by source, an unknown source last), then the unreachable, absent host names
  // before present ones; empty display names are never taken as repeats.
  EXPECT_EQ(addresses(merged), (std::vector<std::string>{"100.64.0.9:9178", "127.0.0.1:9300", "192.168.1.8:9178",
                                                          "192.168.1.10:9178", "10.0.0.3:9178", "127.0.0.1:2",
                                                          "127.0.0.1:1"}));
}

TEST(DiscoveryMerge, AddressParts) {
  EXPECT_EQ(address_host("10.0.0.1:9178"), "10.0.0.1");
  EXPECT_EQ(address_host("fe80::1:9178"), "fe80::1");
  EXPECT_EQ(address_host("name"), "name");
  EXPECT_EQ(address_port("h:+9201"), 9201);
  EXPECT_EQ(address_port("h:70000"), std::nullopt);
  EXPECT_EQ(address_port("h:"), std::nullopt);
  EXPECT_EQ(address_port("h"), std::nullopt);
  EXPECT_EQ(source_order(std::nullopt), 5);
  EXPECT_EQ(source_order("Tailscale"), 5);
  EXPECT_EQ(source_order("docker"), 3);
}

TEST(DiscoveryProbeAnswer, TextsAreTakenOnlyInTheirForm) {
  const std::string hex(64, 'a');
  auto full = read_probe_answer(parse(R"({"version":"1.2","name":"n","identity":")" + hex + R"("})"));
  EXPECT_EQ(full, (IdentityProbe{.version = "1.2", .name = "n", .identity = hex, .reachable = true, .is_wendro_daemon = true}));
  auto upper = read_probe_answer(parse(R"({"version":"1.2","name":"","identity":")" + std::string(64, 'A') + R"("})"));
  EXPECT_EQ(upper, (IdentityProbe{.version = "1.2", .name = {}, .identity = {}, .reachable = true, .is_wendro_daemon = true}));
  EXPECT_EQ(read_probe_answer(parse("[]")),
            (IdentityProbe{.version = {}, .name = {}, .identity = {}, .reachable = true, .is_wendro_daemon = true}));
  EXPECT_FALSE(read_probe_answer(parse(R"({"identity":"zz"})")).identity);
}

TEST(DiscoveryDocker, ContainerAddresses) {
  auto inspect = parse(R"([
    {"Name":"/node-a","NetworkSettings":{"Ports":{"9178/tcp":[{"HostIp":"0.0.0.0","HostPort":"19178"}]}}},
    {"Name":"node-b","NetworkSettings":{"Ports":{"9178/tcp":[{"HostIp":"192.168.5.2","HostPort":""},
                                                            {"HostIp":"192.168.5.2","HostPort":"19179"}]}}},
    {"Name":"//node-c","NetworkSettings":{"Ports":{"80/tcp":[{"HostPort":"8080"}]},
                                         "Networks":{"zeta":{"IPAddress":"172.18.0.9"},"alpha":{"IPAddress":""},
                                                     "beta":{"IPAddress":"172.17.0.4"}}}},
    {"Name":"node-d","NetworkSettings":{"Ports":{}}},
    {"NetworkSettings":{"Ports":{"9178/tcp":[{"HostPort":"19180"}]}}}
  ])");
  EXPECT_EQ(container_addresses(inspect, 9178),
            (std::vector<ContainerAddress>{{"127.0.0.1:19178", "node-a"},
                                           {"192.168.5.2:19179", "node-b"},
                                           {"172.17.0.4:9178", "node-c"},
                                           {"127.0.0.1:19180", ""}}));
  EXPECT_TRUE(container_addresses(parse("{}"), 9178).empty());
}

TEST(DiscoveryTailscale, HostsOfTheStatus) {
  auto status = parse(R"({
    "Self":{"HostName":"me","TailscaleIPs":["100.64.0.1","fd7a::1"]},
    "Peer":{
      "k3":{"Online":true,"DNSName":"gamma.tail.ts.net.","HostName":"G","TailscaleIPs":["100.64.0.3"]},
      "k1":{"Online":true,"DNSName":".x","HostName":"alpha","TailscaleIPs":["100.64.0.2"]},
      "k2":{"Online":false,"HostName":"off","TailscaleIPs":["100.64.0.4"]},
      "k4":{"Online":true,"HostName":"noip","TailscaleIPs":[]},
      "k5":{"Online":true,"TailscaleIPs":["100.64.0.5"]}
    }})");
  auto hosts = tailscale_hosts(status);
  ASSERT_TRUE(hosts.self);
  EXPECT_EQ(*hosts.self, (TailscaleHost{"100.64.0.1", "me"}));
  EXPECT_TRUE(hosts.has_peers);
  EXPECT_EQ(hosts.peers, (std::vector<TailscaleHost>{{"100.64.0.2", "alpha"}, {"100.64.0.3", "gamma"},
                                                     {"100.64.0.5", std::nullopt}}));
  auto lonely = tailscale_hosts(parse(R"({"Self":{"TailscaleIPs":[7]}})"));
  EXPECT_FALSE(lonely.self);
  EXPECT_FALSE(lonely.has_peers);
}

mdns::ResolvedService service(std::vector<std::string> ips, std::uint16_t port, std::optional<std::string> node_id) {
  mdns::ResolvedService s{.name = "n", .type = "_wendro._tcp", .domain = "local", .addresses = std::move(ips), .port = port, .txt = {}};
  if (node_id) s.txt.push_back({"node_id", *node_id});
  return s;
}

TEST(DiscoveryLan, CandidatesAndTheirMerge) {
  EXPECT_FALSE(lan_node_candidate(service({}, 9178, "x")));
  auto byte_order = lan_node_candidate(service({"10.0.0.2", "10.0.0.12", "10.0.0.2"}, 9178, ""));
  ASSERT_TRUE(byte_order);
  EXPECT_EQ(byte_order->addresses, (std::vector<std::string>{"10.0.0.12:9178", "10.0.0.2:9178"}));
  EXPECT_FALSE(byte_order->node_id);
  auto not_text = lan_node_candidate(service({"fe80::1", "10.0.0.5"}, 9178, std::string("\xff\xfe")));
  ASSERT_TRUE(not_text);
  EXPECT_EQ(not_text->addresses, (std::vector<std::string>{"10.0.0.5:9178", "fe80::1:9178"}));
  EXPECT_FALSE(not_text->node_id) << "a node id that is not UTF-8 is no node id";

  std::vector<LanNodeCandidate> targets = {
      {{"10.0.0.9:1", "10.0.0.8:1"}, std::nullopt},
      {{"10.0.0.1:9178"}, "node-a"},
      {{"10.0.0.1:9178", "10.0.0.5:9178"}, std::nullopt},
      {{"10.0.0.3:9178"}, "node-a"},
      {{"10.0.0.9:1"}, std::nullopt},
      {{"10.0.0.7:1", "10.0.0.7:1"}, std::nullopt},
  };
  EXPECT_EQ(merge_lan_candidates(targets),
            (std::vector<LanNodeCandidate>{{{"10.0.0.1:9178", "10.0.0.3:9178"}, "node-a"},
                                    {{"10.0.0.9:1", "10.0.0.8:1"}, std::nullopt},
                                    {{"10.0.0.5:9178"}, std::nullopt},
                                    {{"10.0.0.7:1"}, std::nullopt}}));
}

TEST(DiscoverySubnet, PrivateAddresses) {
  using boost::asio::ip::make_address_v4;
  for (const char* yes : {"10.1.2.3", "172.16.0.1", "172.31.255.1", "192.168.0.9"})
    EXPECT_TRUE(is_private_ipv4(make_address_v4(yes))) << yes;
  for (const char* no : {"127.0.0.1", "169.254.1.1", "172.15.0.1", "172.32.0.1", "8.8.8.8", "192.169.0.1"})
    EXPECT_FALSE(is_private_ipv4(make_address_v4(no))) << no;
}

}  // namespace
}  // namespace wendro::daemon::discovery
