#pragma once
// `wendro file`: one project-file request per run (list, read, write from standard input,
// touch, mkdir, move, copy, delete) and the daemon's answer printed.

#include <functional>
#include <string>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/daemon_connection.hpp"
#include "protocol/fs/fs_entry.hpp"

namespace wendro::client {

bool is_file_command(const cli::Matches& command);

// One line per entry (kind, a file's size right-aligned, the path and "/" for a folder or a
// link), or "<path>: empty" ("/" for the root).
std::string file_listing_text(const std::string& path, const std::vector<FsEntry>& entries);

// Standard input is read only by `write`, before anything is sent.
using InputReader = std::function<Result<std::string>()>;
Result<std::string> read_stdin_text();

Task<Result<void>> run_file_command(const cli::Matches& command, DaemonConnection& connection, const Console& console,
                                    InputReader read_input = read_stdin_text);

}  // namespace wendro::client
