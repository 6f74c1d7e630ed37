#pragma once
// `wendro factory files list|read|write`: the config files of a Files tab, through the same
// operations as the file tools, printed for a terminal.

#include "client/commands/factory.hpp"
#include "client/factory/requests.hpp"

namespace wendro::client {

Task<Result<void>> run_factory_files_command(const FilesCommand& command, factory::FactoryLink& link, const Console& console);

}  // namespace wendro::client
