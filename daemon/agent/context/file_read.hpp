#pragma once
// An agent reading one file of its attached context: from this node's disk for a local
// attachment (confined to it), else from the owning node, keeping a copy in the context cache;
// while the owner cannot be reached the last copy answers, marked stale.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::daemon::agent {

struct ContextFileRead {
  std::string content;
  bool stale = false;                  // the cached copy: the owner did not answer
  std::optional<Timestamp> cached_at;  // none for a local file
};

// Errors: "<path> is not part of this agent's attached context", the local read's refusals,
// "<path> is unavailable: <fetch error>" when the owner failed and nothing is cached.
boost::asio::awaitable<Result<ContextFileRead>> serve_context_file_read(const AgentServices& s, const db::AgentInfoRow& agent,
                                                                        const std::string& path,
                                                                        const std::optional<Uuid>& node_id);

}  // namespace wendro::daemon::agent
