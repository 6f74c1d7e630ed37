/*
 * Fetches agent transcripts and workspaces that arrived only as a summary, and serves the same
 * requests from peers. On the asking side, incoming records are compared with the held ones and
 * the differences go out as one request. On the answering side, each wanted agent is looked up,
 * checked for visibility to the asking peer, cut down if its workspace was not wanted, and sent in
 * a message of its own. Nothing here writes to the replicated state, and failed sends are logged,
 * not retried.
 */
#include "cluster/node/remote/agent_pulls.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;
namespace {

const log::Log kLog("wendro_cluster::node");

// Used for the log lines only.
std::size_t workspace_wants(const std::vector<AgentContentWant>& wants) {
  return static_cast<std::size_t>(std::count_if(wants.begin(), wants.end(), [](const auto& w) { return w.workspace; }));
}

}  // namespace

// Looks only at records that carry a digest and that this node already holds; the rest yield no
// want. The flag in a want says whether the workspace is needed too, so a want with false asks for
// the transcript alone.
std::vector<AgentContentWant> agent_content_wants(const ClusterState& state, const std::vector<AgentRecord>& incoming) {
  std::vector<AgentContentWant> wants;
  state.read([&](const StateRecords& records) {
    for (const auto& agent : incoming) {
      if (!agent.elided) continue;
      auto held = records.agents.find(agent.id.to_string());
      if (held == records.agents.end()) continue;
      const auto mine = agent_content_digest(held->second.transcript);
      // Fewer entries here, or as many with a different id sum, means the transcript has to be
      // fetched. Holding 10 against an announced 12 asks for it, as does 12 against 12 with
      // unequal sums; holding 12 against 10 does not, since this side has more.
      const bool transcript =
          mine.entries < agent.elided->entries || (mine.entries == agent.elided->entries && mine.id_sum != agent.elided->id_sum);
      // Strictly newer, so equal timestamps cause no transfer. A newer workspace alone is enough
      // for a want, even when the transcripts agree.
      const bool workspace = agent.workspace_updated_at > held->second.workspace_updated_at;
      if (transcript || workspace) wants.push_back(AgentContentWant{agent.id, workspace});
    }
  });
  return wants;
}

asio::awaitable<void> pull_agent_content(std::shared_ptr<ClusterNode> node, std::vector<AgentRecord> agents, Uuid peer) {
  if (agents.empty()) co_return;
  auto wants = agent_content_wants(node->state(), agents);
  // Keeps an empty request off the link when everything held is up to date.
  if (wants.empty()) co_return;
  kLog.info("pulling agent content", {log::kv("peer", peer.to_string()), log::kv("agents", wants.size()),
                                      log::kv("with_workspace", workspace_wants(wants))});
  PeerMessage request = PeerMessage::make(pm::AgentContentRequest{std::move(wants)});
  auto sent = co_await node->transport().send_critical(peer, std::move(request));
  if (!sent) {
    const std::string error = sent.error().message();
    kLog.warn("could not request agent content", {log::kv("peer", peer.to_string()), log::kv("error", error)});
  }
}

// For a single agent whose workspace is known to be behind: `updated_at` is the time of the change
// that should have been applied.
asio::awaitable<void> pull_agent_workspace(std::shared_ptr<ClusterNode> node, Uuid peer, Uuid agent_id,
                                           Timestamp updated_at) {
  const auto held = node->state().get_agent(agent_id);
  if (!held || !(held->workspace_updated_at < updated_at)) co_return;  // unknown, or the change applied
  // Asked only after the check above, so an agent that is up to date never gets a pull noted. A
  // false result ends the call without a request.
  if (!node->note_workspace_pull(agent_id)) co_return;
  kLog.info("agent workspace change did not apply here - pulling the whole workspace",
            {log::kv("peer", peer.to_string()), log::kv("agent_id", agent_id.to_string())});
  PeerMessage request = PeerMessage::make(pm::AgentContentRequest{{AgentContentWant{agent_id, true}}});
  auto sent = co_await node->transport().send_critical(peer, std::move(request));
  if (!sent) {
    const std::string error = sent.error().message();
    kLog.warn("could not request agent workspace",
              {log::kv("peer", peer.to_string()), log::kv("agent_id", agent_id.to_string()), log::kv("error", error)});
  }
}

// The transcript is sent in either case. Without the workspace, its entries are removed and a
// digest of the transcript is set, so empty entries in such an answer mean "left out", not "the
// workspace is empty". The parameter is a copy, so the held record keeps its entries.
AgentRecord agent_content_answer(AgentRecord agent, bool workspace) {
  if (workspace) return agent;
  agent.workspace_entries.clear();
  agent.elided = agent_content_digest(agent.transcript);
  return agent;
}

asio::awaitable<void> answer_agent_content_pull(std::shared_ptr<ClusterNode> node, Uuid peer,
                                                std::vector<AgentContentWant> wants) {
  kLog.info("answering agent content pull", {log::kv("peer", peer.to_string()), log::kv("agents", wants.size()),
                                             log::kv("with_workspace", workspace_wants(wants))});
  for (const auto& want : wants) {
    std::optional<AgentRecord> held;
    // The record is copied out, so that the sends below, which can suspend, happen outside the
    // read.
    node->state().read([&](const StateRecords& records) {
      auto it = records.agents.find(want.agent_id.to_string());
      if (it != records.agents.end()) held = it->second;
    });
    if (!held) continue;
    // Checked for each agent, because the ids come from the peer's request. A refusal skips only
    // that agent: of three wants with the second refused, the first and third are still sent.
    if (!node->state().agent_visible_to(*held, peer)) {
      kLog.warn("refusing content of an agent the peer may not see",
                {log::kv("peer", peer.to_string()), log::kv("agent_id", want.agent_id.to_string())});
      continue;
    }
    PeerMessage content = PeerMessage::make(pm::AgentContent{agent_content_answer(std::move(*held), want.workspace)});
    auto sent = co_await node->transport().send_bulk(peer, std::move(content));
    if (!sent) {
      const std::string error = sent.error().message();
      kLog.warn("could not send agent content", {log::kv("peer", peer.to_string()),
                                                 log::kv("agent_id", want.agent_id.to_string()), log::kv("error", error)});
      // A failed send ends the whole answer, unlike an unknown or refused agent: the remaining
      // wants would go to the same peer.
      co_return;
    }
  }
}

}  // namespace wendro::cluster
