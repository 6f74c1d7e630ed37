#pragma once
// The scope of factory requests as sharing sees it: the replies the share code gives (a plain
// success or failure with a text, in the reply kind the request's client waits for), and on the
// share's home the check that a partner's request stays inside what its share covers.

#include <optional>
#include <string>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/handlers/requests.hpp"
#include "daemon/server/identity.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/factory/project.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::factory_share {

using factory::factory_message_scope;

ServerMessage factory_reply(const ClientMessage& request, bool ok, std::string message);
inline ServerMessage factory_error_reply(const ClientMessage& request, std::string message) {
  return factory_reply(request, false, std::move(message));
}

// What a share's connection may reach.
struct FactoryShareGrant {
  std::vector<Uuid> account_ids;
  std::vector<Uuid> project_ids;
};
FactoryShareGrant grant_of(const daemon::FactoryShareIdentity& share);

// A project of this node's own, not removed, named by the share or of a shared forge account.
bool share_covers_project(const FactoryShareGrant& grant, const FactoryProject& project);

// Why a partner may not send this request over its share, or none: every project, card, run,
// board and account it names must lie inside the share; a project's settings keep its source,
// delivery, ops account and own-account consent, and it runs only as one of the share's partner
// users; a share stops only itself.
std::optional<std::string> share_request_refusal(const factory::FactoryEngine& engine, const daemon::FactoryShareIdentity& share,
                                                 const ClientMessage& request);

}  // namespace wendro::factory_share
