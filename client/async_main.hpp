#pragma once
// The client's run: logging, the command line, the token and identity options, then the
// command. `client_main` is the process entry around it (the former variable names first, then
// the asynchronous runtime).

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/cli/matches.hpp"
#include "client/cli/parser.hpp"
#include "client/cli/root_options.hpp"

namespace wendro::client {

// Runs the parsed command and returns the exit status (`run_command` in the program).
using CommandRunner = std::function<boost::asio::awaitable<int>(const RootOptions&, const cli::Matches&)>;

// Parses `words` (the arguments after the program name) and hands the command to `run`;
// returns the exit status: 0 after help or the version, 2 when the line does not parse, 1 when
// the --identity value is not an identity, else what `run` returns. The arguments are copied
// into the coroutine, so temporaries may be passed. Help, the version and the
// parser's errors are written to `out` and `err`; so are the --token warning and the error.
boost::asio::awaitable<int> async_main(std::vector<std::string> words, cli::Environment env, CommandRunner run,
                                       std::ostream& out, std::ostream& err);

// Sets up the client's log on standard error: the filter from WENDRO_LOG, else "info"; colour
// on a terminal unless NO_COLOR is set to a non-empty value.
void setup_client_logging(const cli::Environment& env);

// The process entry: reconciles the former variable names, sets up logging, and does what
// async_main does: help, the version and the parser's errors without any runtime, a command on
// a small multi-threaded one (the main thread and at most three more). Returns the exit status.
int client_main(int argc, char** argv, const CommandRunner& run);

}  // namespace wendro::client
