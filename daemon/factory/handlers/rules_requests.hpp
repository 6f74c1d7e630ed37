#pragma once
// The repository's own rules of a project: what its default branch holds in
// `.wendro/factory/factory.toml`, and the project's rules kept in Wendro published into the
// repository (folded over what is there) the way every factory change lands.

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// `factory_repo_rules` with the file's text (none when the branch has no such file).
boost::asio::awaitable<Result<ServerMessage>> repo_rules_request(std::shared_ptr<FactoryEngine> engine, std::string request_id,
                                                                 Uuid project_id, ForgeCredentialLookup credentials);

// The publication's text, or why not.
boost::asio::awaitable<Result<std::string>> publish_rules_request(std::shared_ptr<FactoryEngine> engine, Uuid project_id);

}  // namespace wendro::factory
