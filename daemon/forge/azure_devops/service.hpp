#pragma once
// What the service of this node's Azure DevOps accounts is built from. The service itself
// (daemon/forge/azure_devops/service_state.hpp) is for the files that call it; start-up and the files that only
// hold it by pointer take this header.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/forge/azure_devops/api/az_cli.hpp"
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

struct AzureDevopsServiceDeps {
  std::shared_ptr<config::SharedConfig> config;
  // Saves the configuration (called with the configuration's writer lock held).
  std::function<Result<void>(const config::DaemonConfig&)> save_config;
  ForgeEndpoints endpoints;
  boost::asio::thread_pool* blocking = nullptr;
  audit::AuditLog audit;
  std::function<void(const ServerMessage&)> broadcast;
  std::function<std::optional<std::string>()> default_session_user;
  AzCli az;  // the az program found at start
  std::filesystem::path data_dir;  // cursors go to <data_dir>/azure_devops
  db::DatabaseHandle db;           // raised notices are stored here; empty: none are kept
};

class AzureDevopsService;

}  // namespace wendro::forge
