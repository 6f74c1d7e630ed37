#include "client/commands/diagnostics/cluster_doctor.hpp"

#include <fmt/format.h>

#include "client/commands/cluster/status_wait.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "protocol/server_message/agents/knowledge.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/text/ascii.hpp"
#include "util/within.hpp"

namespace wendro::client {

namespace sm = server_message;
namespace cm = client_message;

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string peer_label(const NodeInfo& peer) {
  if (peer.display_name && !text::trim_space(*peer.display_name).empty()) return *peer.display_name;
  return peer.id.to_string();
}

// The host of an address, lower-cased: bracket contents, else the text before a final port;
// none for a tunnel address or an empty text.
std::optional<std::string> host_of(std::string_view address) {
  const std::string_view a = text::trim_space(address);
  if (a.empty() || a.starts_with("tunnel:")) return std::nullopt;
  std::string_view host = a;
  if (a.starts_with('[')) {
    if (auto close = a.find(']'); close != std::string_view::npos) host = a.substr(1, close - 1);
  } else if (auto colon = a.rfind(':'); colon != std::string_view::npos && colon + 1 < a.size() &&
                                        a.substr(colon + 1).find_first_not_of("0123456789") == std::string_view::npos) {
    host = a.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  return text::ascii_lower(host);
}

std::vector<std::string> hosts_of(const NodeInfo& peer) {
  std::vector<std::string> hosts;
  for (const auto& a : {peer.address, peer.peer_address})
    if (auto h = host_of(a); h && std::find(hosts.begin(), hosts.end(), *h) == hosts.end()) hosts.push_back(*h);
  return hosts;
}

bool is_version(const ClusterFinding& f) { return std::holds_alternative<MixedVersions>(f); }

// One repair request, answered by its acknowledgement (another action's is passed over).
ClientMessage repair_request(const ClusterFinding& finding) {
  return std::visit(Overloaded{
                        [](const IdentityChanged& f) {
                          return ClientMessage::make(cm::TrustPeerIdentity{f.node_id, f.presented});
                        },
                        [](const StaleEntry& f) { return ClientMessage::make(cm::RemoveNode{f.node_id}); },
                        [](const AddressOnly& f) { return ClientMessage::make(cm::RemovePeerAddress{f.address}); },
                        [](const MixedVersions&) { return ClientMessage::make(cm::ClusterSelfUpdateFromUrl{}); },
                    },
                    finding);
}

Task<Result<ServerMessage>> run_repair(const DoctorIo& io, const ClusterFinding& finding, const Console& console) {
  auto connected = co_await io.connect();
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  ClientMessage request = repair_request(finding);
  const std::string action(request.tag());
  const bool update = is_version(finding);
  if (auto sent = co_await connected->send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  DaemonConnection::Accepts answer = [action, update](const ServerMessage& m) {
    if (m.kind == ServerMessageKind::KnowledgeError) return true;
    if (update) return m.kind == ServerMessageKind::DaemonUpdateAck;
    const auto* ack = m.get<sm::ClusterActionAck>();
    return ack && ack->action == action;
  };
  Result<ServerMessage> reply;
  if (update) {
    auto wait = connected->recv_response(std::move(answer), console);
    auto bounded = co_await within(std::chrono::seconds(60), std::move(wait));
    reply = bounded ? std::move(*bounded) : Result<ServerMessage>(fail("the daemon did not answer within 60s"));
  } else {
    reply = co_await connected->recv_response(std::move(answer), console);
  }
  co_await connected->close();
  co_return reply;
}

}  // namespace

std::string identity_display(std::string_view identity) {
  const bool key = identity.size() == 64 && identity.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (!key) return std::string(identity);
  return fmt::format("{}-{}-{}-{}", identity.substr(0, 4), identity.substr(4, 4), identity.substr(8, 4), identity.substr(12, 4));
}

std::vector<ClusterFinding> cluster_findings(const ClusterInfo& cluster) {
  std::vector<ClusterFinding> out;
  std::vector<Uuid> stale;
  for (const auto& peer : cluster.peers) {
    if (peer.connected) continue;
    const auto hosts = hosts_of(peer);
    if (hosts.empty()) continue;
    for (const auto& other : cluster.peers) {
      if (other.id == peer.id || !other.connected) continue;
      const auto theirs = hosts_of(other);
      const bool shared = std::any_of(hosts.begin(), hosts.end(), [&](const std::string& h) {
        return std::find(theirs.begin(), theirs.end(), h) != theirs.end();
      });
      if (!shared) continue;
      out.push_back(StaleEntry{peer.id.to_string(), peer_label(peer), hosts.front(), peer_label(other)});
      stale.push_back(peer.id);
      break;
    }
  }
  for (const auto& peer : cluster.peers) {
    if (!peer.identity_conflict || std::find(stale.begin(), stale.end(), peer.id) != stale.end()) continue;
    out.push_back(IdentityChanged{peer.id.to_string(), peer_label(peer), *peer.identity_conflict, peer.identity, peer.connected});
  }
  for (const auto& address : cluster.unowned_peer_addresses) out.push_back(AddressOnly{address});
  if (cluster.version)
    for (const auto& peer : cluster.peers)
      if (peer.connected && peer.version && *peer.version != *cluster.version)
        out.push_back(MixedVersions{peer_label(peer), *peer.version, *cluster.version});
  return out;
}

std::string_view finding_severity(const ClusterFinding& finding) {
  return std::holds_alternative<IdentityChanged>(finding) ? "FAIL" : "WARN";
}

std::string finding_text(const ClusterFinding& finding) {
  return std::visit(
      Overloaded{
          [](const IdentityChanged& f) {
            return fmt::format(
                "{} presents a new identity {} (pinned {}); its links are refused{}. Expected only after that node was "
                "reinstalled or lost its data directory",
                f.label, identity_display(f.presented), f.pinned ? identity_display(*f.pinned) : "unknown",
                f.connected ? "" : " and it shows offline");
          },
          [](const StaleEntry& f) {
            return fmt::format("{} is offline and its host {} now runs {}: a leftover entry from a reinstall or re-adoption",
                               f.label, f.host, f.other_label);
          },
          [](const AddressOnly& f) {
            return fmt::format(
                "{} is in the cluster roster but no known node answers there: an address-only entry left by a retired "
                "machine, dialed on every start",
                f.address);
          },
          [](const MixedVersions& f) {
            return fmt::format("{} runs {}, this node {}; mixed versions are not supported and can break terminals and agents",
                               f.label, f.version, f.own_version);
          },
      },
      finding);
}

std::string repair_question(const ClusterFinding& finding) {
  return std::visit(
      Overloaded{
          [](const IdentityChanged& f) {
            return fmt::format("Trust {}'s new identity {}? Only if you reinstalled or reset that node yourself [y/N]: ",
                               f.label, identity_display(f.presented));
          },
          [](const StaleEntry& f) { return fmt::format("Remove the stale entry {} from the cluster? [y/N]: ", f.label); },
          [](const AddressOnly& f) { return fmt::format("Remove {} from every node's roster? [y/N]: ", f.address); },
          [](const MixedVersions&) {
            return std::string(
                "Update every outdated node to the latest release? Each one restarts, ending its live terminal sessions "
                "[y/N]: ");
          },
      },
      finding);
}

Result<std::string> repair_outcome(const ServerMessage& reply) {
  if (const auto* ack = reply.get<sm::ClusterActionAck>()) return ack->ok ? Result<std::string>(ack->message) : fail(ack->message);
  if (const auto* ack = reply.get<sm::DaemonUpdateAck>()) return ack->ok ? Result<std::string>(ack->message) : fail(ack->message);
  if (const auto* e = reply.get<sm::Error>()) return fail(e->message);
  if (const auto* e = reply.get<sm::KnowledgeError>()) return fail(e->message);
  return fail("unexpected response");
}

Task<Result<void>> cluster_doctor(DoctorIo io, const Console& console) {
  auto connected = co_await io.connect();
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  auto status = co_await request_cluster_status(*connected, console);
  co_await connected->close();
  if (!status) co_return std::unexpected(std::move(status.error()));
  const ClusterInfo& cluster = *status;

  const auto linked = std::count_if(cluster.peers.begin(), cluster.peers.end(), [](const NodeInfo& p) { return p.connected; });
  const std::string label =
      cluster.display_name && !text::trim_space(*cluster.display_name).empty() ? *cluster.display_name : cluster.node_id.to_string();
  console.print(fmt::format("Cluster from {} ({}): {} of {} peers connected\n", label,
                            cluster.version.value_or("unknown version"), linked, cluster.peers.size()));
  const auto findings = cluster_findings(cluster);
  if (findings.empty()) {
    console.print("  [ok  ] identities, entries and versions agree\n");
    co_return Result<void>{};
  }
  for (const auto& f : findings) console.print(fmt::format("  [{}] {}\n", finding_severity(f), finding_text(f)));
  if (!io.fix) {
    console.print("\nRun `wendro doctor --fix` in a terminal to repair the cluster entries.\n");
    co_return Result<void>{};
  }
  if (io.session_credential) {
    console.print(
        "\nNot repaired: this shell holds a limited session credential. Pass the node admin token (`wendro --token "
        "<token> doctor --fix`).\n");
    co_return Result<void>{};
  }
  if (!io.input_is_terminal) {
    console.print(
        "\nNot repaired: each cluster repair needs a yes at a terminal. Run `wendro doctor --fix` interactively, or use "
        "the node's menu in the app's Cluster view.\n");
    co_return Result<void>{};
  }
  console.print("\n");
  bool asked_update = false;
  for (const auto& finding : findings) {
    if (is_version(finding)) {
      if (asked_update) continue;  // one update covers every outdated node
      asked_update = true;
    }
    console.print(repair_question(finding));
    std::fflush(console.out);
    auto answer = io.read_line();
    if (!answer) co_return fail("could not read the answer");
    const std::string word = text::ascii_lower(text::trim_space(*answer));
    if (word != "y" && word != "yes") {
      console.print("  skipped\n");
      continue;
    }
    auto reply = co_await run_repair(io, finding, console);
    Result<std::string> outcome = reply ? repair_outcome(*reply) : Result<std::string>(std::unexpected(std::move(reply.error())));
    if (!outcome) {
      console.print("  failed - " + outcome.error().to_string() + "\n");
    } else if (outcome->empty()) {
      console.print("  done\n");
    } else {
      console.print("  done - " + *outcome + "\n");
    }
  }
  co_return Result<void>{};
}

}  // namespace wendro::client
