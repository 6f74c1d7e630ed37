#pragma once
// The owner's deploy of a merged folder run: the repository's own `deploy` command, run as the
// run's account in a throw-away clone of the target branch made from the project's mirror
// (brought up to date from the folder first), its outcome recorded on the run.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/factory/project.hpp"
#include "util/error.hpp"

namespace wendro::factory {

// "Deployed", or "The deploy failed; see the item" for a command that failed (recorded too);
// an error when the clone or the command could not be run (nothing recorded).
boost::asio::awaitable<Result<std::string>> deploy_folder_item(const FactoryEngine& engine, FactoryProject project, FactoryItem item,
                                                               Internal internal, std::string command);

}  // namespace wendro::factory
