#pragma once
// What the service of this node's GitLab accounts is built from. The service itself
// (daemon/forge/gitlab/service_state.hpp) is for the files that call it; start-up and the files that only hold
// it by pointer take this header.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

struct GitlabServiceDeps {
  std::shared_ptr<config::SharedConfig> config;
  // Saves the configuration (called with the configuration's writer lock held).
  std::function<Result<void>(const config::DaemonConfig&)> save_config;
  ForgeEndpoints endpoints;
  boost::asio::thread_pool* blocking = nullptr;
  audit::AuditLog audit;
  // Sends a server message to every connected client that may see forge events.
  std::function<void(const ServerMessage&)> broadcast;
};

class GitlabService;

}  // namespace wendro::forge
