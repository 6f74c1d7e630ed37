#pragma once
// The one entry of the factory's client requests: the router decides where a request is
// served (here, or forwarded to the node that owns what it names), then each kind runs its
// operation and the reply rule turns its result into the kind's reply: a `request_id` kind
// gets `factory_action_result` (or its own reply) with the request's ids, a kind without one a
// `factory_error`. Kinds whose work a later part of the factory builds answer with their
// refusal.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/cards/holds.hpp"
#include "daemon/factory/handlers/attachment_requests.hpp"
#include "daemon/factory/handlers/import_requests.hpp"
#include "daemon/factory/handlers/user_requests.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/server/identity.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::server {
class HandlerTable;
class PeerForwarder;
}  // namespace wendro::daemon::server

namespace wendro::factory {

struct FactoryRequestServices {
  std::shared_ptr<FactoryEngine> engine;
  std::shared_ptr<daemon::server::PeerForwarder> cluster;  // none: a standalone daemon
  std::function<std::optional<std::string>()> default_session_user;
  ProjectSaveChecks project_checks;
  FactoryUserServices users;
  // A forge account's repositories in this node's latest snapshot of it, without those the
  // snapshot marks as left out (archived, disabled); none without a snapshot.
  struct AccountRepos {
    std::vector<std::string> repos;
  };
  std::function<std::optional<AccountRepos>(const FactoryEngine::ForgeAccount&)> account_repos;
  // A linked repository's open issues, for an import (blocking, on `blocking`).
  OpenIssueLister open_issues;
  // GitHub's dependencies of an issue, for linking what an import filed (blocking, likewise).
  IssueDependencyReader issue_dependencies;
  boost::asio::thread_pool* blocking = nullptr;  // none: blocking work runs in the request
  // A forge account's factory credential, for the mirrors' git; unbound: none.
  ForgeCredentialLookup forge_credential;
  // Where an owner's checkout is registered as a project.
  CheckoutProjects checkout_projects;
  // Where card images are kept.
  AttachmentStore attachments;
  // Serves the factory share requests, checks a partner's requests against its share, and
  // forwards requests on projects shared in from a partner's node to that node; none: the
  // request is served here. `local_only`: the request came from a peer and is not forwarded
  // again. Unbound: nothing is shared.
  std::function<boost::asio::awaitable<std::optional<ServerMessage>>(const ClientMessage& request,
                                                                     const daemon::IdentityHandle& identity, bool local_only)>
      share_requests;
};

// The ids a factory request names: its reply carries them, and they decide which share covers it.
struct FactoryRequestScope {
  std::optional<std::string> request_id;
  std::optional<Uuid> account_id, project_id, card_id, item_id;
};
FactoryRequestScope factory_message_scope(const ClientMessage& request);

// Whether the kind is one of the factory's (the board through the company owner action).
bool is_factory_kind(ClientMessageKind kind);

boost::asio::awaitable<ServerMessage> handle_factory_request(std::shared_ptr<const FactoryRequestServices> services,
                                                             ClientMessage request);

// The reply of a result (a success text or an error) to `request`, by the reply rule.
ServerMessage factory_result_reply(const ClientMessage& request, const Result<std::string>& result);

// Without services every kind answers "factory storage is unavailable".
void add_factory_handlers(daemon::server::HandlerTable& table, std::shared_ptr<const FactoryRequestServices> services);

}  // namespace wendro::factory
