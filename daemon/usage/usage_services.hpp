#pragma once
// What usage tracking needs of the rest of the daemon, handed in by the start-up: the store, the
// blocking pool, this node's place in the cluster, where the accounts whose transcripts are read
// come from, the coding tools' sign-ins, the projects, and the factory's work items.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/usage/agent_ingest.hpp"
#include "daemon/usage/file_ingest.hpp"
#include "protocol/project/project.hpp"
#include "util/async/async_mutex.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::server {
class PeerForwarder;
}

namespace wendro::daemon::usage {

// What decides whose home folders are read (gathered fresh for every ingest).
struct AccountSources {
  bool acts_for_everyone = false;  // the daemon runs as root: it reads its users' homes, not its own
  std::optional<std::filesystem::path> own_home;
  std::optional<std::string> default_session_user;
  std::vector<std::string> session_run_as;  // run-as users of this node's sessions
  std::vector<std::string> member_os_users;  // the cluster members' accounts on this node
  // Agents that name no run-as user: the run-as account their project names on this node.
  std::function<std::optional<std::string>(const Uuid& project_id)> project_run_as;
  std::function<std::optional<std::filesystem::path>(const std::string& user)> home_of;
};

struct PeerNode {
  Uuid id;
  bool connected = false;
};

// A factory work item as the attribution needs it.
struct FactoryWorkItem {
  Uuid id;
  Uuid card_id;
  std::optional<Uuid> author_account;
};

struct UsageServices {
  db::DatabaseHandle db;  // none: every request answers "no database on this node"
  boost::asio::thread_pool* blocking = nullptr;
  std::optional<Uuid> node_id;  // none outside a cluster
  std::function<AccountSources()> account_sources;
  SignInReader sign_in;
  std::function<std::vector<Project>()> projects;
  std::function<std::vector<PeerNode>()> cluster_nodes;  // every known node but none standalone
  std::shared_ptr<server::PeerForwarder> forwarder;      // null: a standalone daemon
  std::function<Result<std::vector<FactoryWorkItem>>()> factory_items;  // null: no factory
  // One ingest at a time on this daemon: the background loop and every query wait for it
  // without holding a thread. Null: the ingests are not serialised (tests of one caller).
  std::shared_ptr<async::AsyncMutex> ingest_lock;
};

}  // namespace wendro::daemon::usage
