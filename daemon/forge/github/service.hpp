#pragma once
// What builds the service of this node's GitHub accounts: its dependencies and its factory.
// The service itself (daemon/forge/github/service_state.hpp) is for the files that call it; start-up and
// the files that only hold it by pointer take this header.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "util/error.hpp"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace wendro {
struct ServerMessage;
}  // namespace wendro

namespace wendro::config {
struct DaemonConfig;
class SharedConfig;
}  // namespace wendro::config

namespace wendro::forge {

struct GithubServiceDeps {
  std::shared_ptr<config::SharedConfig> config;
  // Saves the configuration (called with the configuration's writer lock held).
  std::function<Result<void>(const config::DaemonConfig&)> save_config;
  ForgeEndpoints endpoints;
  boost::asio::thread_pool* blocking = nullptr;
  audit::AuditLog audit;
  std::filesystem::path data_dir;  // cursors go to <data_dir>/github
  db::DatabaseHandle db;           // raised notices are stored here; empty: none are kept
  // Sends a server message to every connected client that may see forge events.
  std::function<void(const ServerMessage&)> broadcast;
  std::function<std::optional<std::string>()> default_session_user;
  std::chrono::milliseconds gh_timeout{30000};
  std::string search_path;  // where gh is looked for; empty: the process's PATH
};

class GithubService;

// The service of this node's GitHub accounts; its poller is started separately.
std::shared_ptr<GithubService> new_github_service_state(GithubServiceDeps deps);

}  // namespace wendro::forge
