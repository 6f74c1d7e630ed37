#pragma once
// `wendro factory files list|read|write`: the config files of a Files tab, through the same
// operations as the file tools, printed for a terminal.

#include "client/commands/factory.hpp"
#include "client/factory/files.hpp"
#include "client/factory/requests.hpp"

namespace wendro::client {

Task<Result<void>> run_factory_files_command(const FilesCommand& command, factory::FactoryLink& link, const Console& console);

// The tab's files as a table, the repository and the daemon's note above it.
void print_factory_files(const Console& console, const factory::FilesListing& listing);
// `wendro_factory_file_write`'s arguments for `files write`: the target, then the new text, or
// a deletion when there is none (the command line takes exactly one of the two).
json::Value file_write_command_arguments(const TargetFlags& target, std::optional<std::string> text,
                                         const std::optional<std::string>& revision);

}  // namespace wendro::client
