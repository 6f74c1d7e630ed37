#pragma once
// The membership requests as a node in a cluster serves them: `admit_member` signs an
// admission of a key for a node id and gossips it; `revoke_member` finds the node that holds a
// key (by its membership record, else by its pin), signs its revocation, gossips it and rotates
// the cluster token without it. Both answer none while no cluster node runs (the caller then
// gives the standalone answer).

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_formation/formation_services.hpp"

namespace wendro {
struct ServerMessage;
}
namespace wendro::client_message {
struct AdmitMember;
struct RevokeMember;
}  // namespace wendro::client_message

namespace wendro::daemon::cluster_formation {

boost::asio::awaitable<std::optional<std::vector<ServerMessage>>> admit_member(const FormationServices& services,
                                                                               client_message::AdmitMember request);
boost::asio::awaitable<std::optional<std::vector<ServerMessage>>> revoke_member(const FormationServices& services,
                                                                                client_message::RevokeMember request);

}  // namespace wendro::daemon::cluster_formation
