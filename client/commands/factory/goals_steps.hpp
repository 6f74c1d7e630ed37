#pragma once
// `wendro factory goal` and `wendro factory step show|run`.

#include "client/commands/factory.hpp"
#include "client/factory/requests.hpp"

namespace wendro::client {

Task<Result<void>> run_factory_goal(const FactoryCommand::Goal& command, factory::FactoryLink& link, const Console& console);
Task<Result<void>> run_factory_step_command(const FactoryStepCommand& command, factory::FactoryLink& link,
                                            const Console& console);

}  // namespace wendro::client
