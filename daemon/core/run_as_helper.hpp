#pragma once
// Starting a program as another account of this node goes through the run-as helper
// `wendro-runas`: the daemon starts the helper with the account, the working folder, the
// program and its arguments, and the helper starts the program as that account with the
// account's own environment: of the helper's variables only the WENDRO_ and ZAPH_ ones pass, so
// any other variable the program needs travels as WENDRORUNAS_<name>.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace wendro::daemon {

inline constexpr std::string_view kRunAsHelperName = "wendro-runas";
inline constexpr std::string_view kDeferredPrefix = "WENDRORUNAS_";

struct HelperCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// What wrapping reads of this node; RunAsNode::current() reads the running system.
struct RunAsNode {
  std::vector<std::string> accounts;  // the node's account names
  std::string host_name;              // "this node" when it cannot be read
  std::optional<std::filesystem::path> helper;
  std::filesystem::path temp_folder;  // where the program runner falls back to
  std::function<std::optional<std::filesystem::path>(std::string_view account)> home_of;

  static RunAsNode current();
};

// The helper next to the daemon's executable, else "wendro-runas" on the search path.
std::optional<std::filesystem::path> find_run_as_helper();

// The helper command that starts `program` with `args` in `working_folder` as `account`. The
// account must be one of the node's (an exact name, else the one name that differs only in
// letter case, which the helper is given as the node spells it); a working folder that is the
// daemon's temporary folder, useless to another account, becomes the account's home.
Result<HelperCommand> build_run_as_helper_command(const RunAsNode& node, std::string_view account,
                                                  std::string program, std::vector<std::string> args,
                                                  std::string_view working_folder);
Result<HelperCommand> build_run_as_helper_command(std::string_view account, std::string program,
                                                  std::vector<std::string> args, std::string_view working_folder);
// The same wrapping under the name the agent program runner calls it by.
inline Result<HelperCommand> run_as_helper_command(std::string_view account, std::string program, std::vector<std::string> args,
                                                   std::string_view working_folder) {
  return build_run_as_helper_command(account, std::move(program), std::move(args), working_folder);
}

// The variables of a run-as spawn's session environment that must travel under the prefix: all
// but the WENDRO_ and ZAPH_ ones, which the helper passes itself. Empty for other spawns.
std::vector<std::string> run_as_deferred_names(bool run_as_spawn,
                                               const std::optional<std::map<std::string, std::string>>& session_env);

// Moves each named variable of `spawn_env` under its prefixed name. Refuses, changing nothing,
// when a prefixed name is already set; a named variable missing from `spawn_env` fails there.
Result<void> defer_run_as_variables(std::map<std::string, std::string>& spawn_env, const std::vector<std::string>& names);

}  // namespace wendro::daemon
