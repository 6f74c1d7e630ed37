#include "client/commands/plugins/plugin_exec.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace wendro::client {

bool is_plugin_exec(const cli::Matches& command) { return command.is({"internal", "plugin-exec"}); }

int run_plugin_exec(const cli::Matches& command, const Console& console) {
  for (const auto& pair : command.many("env")) {
    const auto eq = pair.find('=');
    ::setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
  }
  std::vector<std::string> argv = command.many("argv");
  if (argv.empty()) {
    console.eprint("Error: no program to run\n");
    return 2;
  }
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  ::execvp(pointers[0], pointers.data());
  console.eprint(fmt::format("Error: cannot start {}: {}\n", argv[0], std::strerror(errno)));
  return 127;
}

}  // namespace wendro::client
