#pragma once
// `wendro factory team list|backlog|message|wake|pause|resume`, through the team tools' rules.

#include "client/commands/factory.hpp"
#include "client/factory/requests.hpp"

namespace wendro::client {

Task<Result<void>> run_factory_team_command(const FactoryTeamCommand& command, factory::FactoryLink& link,
                                            const Console& console);

}  // namespace wendro::client
