#pragma once
// POST /plugin/azure-devops: a running plugin program that declared the account kind calls the
// Azure DevOps REST API through the node's accounts, never seeing their credentials. Its
// bearer token (the run's API grant) names the plugin; the organization picks the account; the
// account's host node makes the call. The body is capped by the router's POST limit.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/plugins/registry.hpp"
#include "daemon/server/http/routes/router.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::plugins {

// What the route reaches of the node's Azure DevOps accounts.
struct AzureDevopsAccess {
  struct Account {
    Uuid id;
    std::vector<std::string> organizations;  // configured; empty: whatever it finds
    bool serves_plugins = true;              // false for a factory-only account
    std::vector<std::string> found;          // what its last poll found
  };
  std::function<std::vector<Account>()> accounts;
  // Runs an `azure_devops_plugin_request` on the account's host node.
  std::function<boost::asio::awaitable<ServerMessage>(ClientMessage)> call;
};

// The account that serves an organization for plugins, by the configured lists first.
std::optional<Uuid> choose_azure_devops_account(const std::vector<AzureDevopsAccess::Account>& accounts,
                                                std::string_view org);

server::Handler azure_devops_plugin_route(std::shared_ptr<PluginRegistry> registry, AzureDevopsAccess access);

}  // namespace wendro::daemon::plugins
