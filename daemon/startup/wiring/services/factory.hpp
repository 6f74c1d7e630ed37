#pragma once
// The factory as this start builds it: the engine over the node database, the folder "factory"
// in the data directory and this node's id; its request services; and its start (the loop and
// the board publisher, the feature flags, the board broadcast to clients).

#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/startup/server_state.hpp"

namespace wendro::factory {
struct FactoryRequestServices;
}
namespace wendro::daemon::project {
struct ProjectServices;
}

namespace wendro::daemon {

std::shared_ptr<factory::FactoryEngine> make_factory_engine(const std::shared_ptr<ServerState>& state,
                                                            const std::filesystem::path& data_dir);
// `projects`: the project table an owner's checkout is registered in (none: not registered).
std::shared_ptr<const factory::FactoryRequestServices> factory_request_services(
    const std::shared_ptr<ServerState>& state, std::shared_ptr<const project::ProjectServices> projects = nullptr);
void start_factory_engine(const std::shared_ptr<ServerState>& state, const boost::asio::any_io_executor& executor);

}  // namespace wendro::daemon
