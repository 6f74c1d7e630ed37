#pragma once
// What a node in a cluster gives the team requests: the replicated state holds every team of the
// cluster (a change is applied there and sent to every peer), and a request whose team's member
// lives on another node is carried there. A standalone node has none of it and keeps its teams
// in its own store.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/team/team.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_team {

// How long a team creation carried to another node may take there.
inline constexpr std::chrono::seconds kCreateTeamForwardTimeout{35};

struct ClusterTeams {
  // Copies out of the replicated state, under its read lock.
  std::function<std::optional<Team>(const Uuid& team_id)> get;
  std::function<std::map<Uuid, Team>()> all;
  // Whether the team was deleted (its removal mark stays): a change to it is refused.
  std::function<bool(const Uuid& team_id)> removed;
  // Applied to the replicated state, then sent to every linked peer; a peer that cannot be
  // reached never fails the caller.
  std::function<boost::asio::awaitable<void>(Team team)> upsert;
  // A removal leaves its mark in the state, stamped `removed_at`, so no older copy comes back.
  std::function<boost::asio::awaitable<void>(Uuid team_id, Timestamp removed_at)> remove;
  Uuid local_node;
  std::function<std::vector<Uuid>()> linked_peers;
  // The peer's answer (a JSON list of server messages) or why it could not be had.
  std::function<boost::asio::awaitable<Result<std::string>>(Uuid node, std::string request, std::chrono::seconds timeout)>
      forward_to_peer;
  // None: this node owns the session, or the cluster does not know it. Otherwise the owner's
  // whole answer.
  std::function<boost::asio::awaitable<std::optional<std::vector<ServerMessage>>>(ClientMessage request, Uuid session_id)>
      to_session_owner;
};

// Whether a request that names a member on another node may be carried there: a request a peer
// forwarded here is served here, so that two nodes that disagree on an owner never pass it back
// and forth.
enum class Hop { MayForward, ServeHere };

}  // namespace wendro::daemon::session_team
