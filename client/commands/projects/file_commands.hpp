#pragma once
// `wendro file`: one project-file request per run (list, read, write from standard input,
// touch, mkdir, move, copy, delete) and the daemon's answer printed.

#include <functional>
#include <string>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/fs/fs_entry.hpp"

namespace wendro::client {

bool is_file_command(const cli::Matches& command);

// One `file` subcommand: `ls` and `read`, `touch`, `mkdir`, `rm` use `path`; `write` also
// `force`; `mv` and `cp` use `from` and `to`.
struct FileCommand {
  std::string sub;
  Uuid project_id;
  std::string path, from, to;
  bool force = false;
};
// The parser's matches of `file <sub>` as the record, with the parser's own error texts.
Result<FileCommand> read_file_command(const cli::Matches& matches);

// One line per entry (kind, a file's size right-aligned, the path and "/" for a folder or a
// link), or "<path>: empty" ("/" for the root).
std::string file_listing_text(const std::string& path, const std::vector<FsEntry>& entries);

// Standard input is read only by `write`, before anything is sent.
using InputReader = std::function<Result<std::string>()>;
Result<std::string> read_stdin_text();

Task<Result<void>> run_file_command(const cli::Matches& command, DaemonConnection& connection, const Console& console,
                                    InputReader read_input = read_stdin_text);

}  // namespace wendro::client
