#pragma once
// `wendro factory share list|create|accept|update|revoke`, through the share tools' operations.

#include "client/commands/factory.hpp"
#include "client/factory/requests.hpp"

namespace wendro::client {

Task<Result<void>> run_factory_share_command(const FactoryShareCommand& command, factory::FactoryLink& link,
                                             const Console& console);

}  // namespace wendro::client
