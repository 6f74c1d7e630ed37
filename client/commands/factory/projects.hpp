#pragma once
// `wendro factory projects` and `wendro factory project show|add|edit|dry-run|remove`.

#include "client/commands/factory.hpp"
#include "client/factory/requests.hpp"

namespace wendro::client {

Task<Result<void>> run_factory_projects(factory::FactoryLink& link, const Console& console);
Task<Result<void>> run_factory_project_command(const ProjectCommand& command, factory::FactoryLink& link,
                                               const Console& console);

// The project-create tool's arguments made of `project add`'s options (null for each left out).
json::Value project_add_args(const ProjectCommand::Add& add);

}  // namespace wendro::client
