#pragma once
// Agent content between nodes: agent upserts travel with a digest of the transcript instead
// of the transcript. The receiving node compares the digest with what it holds and asks the
// sender for the content it lacks; the sender answers with the agents the asker may see.

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cluster/state/cluster_state.hpp"
#include "protocol/agent/sync.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class ClusterNode;

inline constexpr std::chrono::seconds kWorkspacePullInterval{30};

// What to ask for, against the held agents: the transcript when the peer's digest counts more
// lines, or as many with another id sum; the workspace when its stamp is newer.
std::vector<AgentContentWant> agent_content_wants(const ClusterState& state, const std::vector<AgentRecord>& incoming);
// After applying elided upserts from `peer`: one request for whatever content is missing.
boost::asio::awaitable<void> pull_agent_content(std::shared_ptr<ClusterNode> node, std::vector<AgentRecord> agents,
                                                Uuid peer);
// The answer to a peer's request: each wanted agent it may see, one message each on the bulk
// lane; the first failed send ends the answer.
boost::asio::awaitable<void> answer_agent_content_pull(std::shared_ptr<ClusterNode> node, Uuid peer,
                                                       std::vector<AgentContentWant> wants);
// A workspace change from `peer` left this node's copy older than the change's stamp (its
// base did not match): asks that peer for the agent's whole workspace, at most once every
// 30 s per agent. A failed request also waits out the 30 s.
boost::asio::awaitable<void> pull_agent_workspace(std::shared_ptr<ClusterNode> node, Uuid peer, Uuid agent_id,
                                                  Timestamp updated_at);

// The agent as an answer carries it: whole with its workspace, else without the workspace
// entries and with the transcript's digest.
AgentRecord agent_content_answer(AgentRecord agent, bool workspace);

}  // namespace wendro::cluster
