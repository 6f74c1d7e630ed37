#include "daemon/core/run_as_helper.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "util/platform/host.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon {
namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The node's spelling of `account`: an exact match first, else a match but for letter case.
std::optional<std::string> node_account(const std::vector<std::string>& accounts, std::string_view account) {
  if (account.empty()) return std::nullopt;
  if (std::find(accounts.begin(), accounts.end(), account) != accounts.end()) return std::string(account);
  auto it = std::find_if(accounts.begin(), accounts.end(), [&](const std::string& a) { return text::iequals_ascii(a, account); });
  if (it == accounts.end()) return std::nullopt;
  return *it;
}

bool is_product_variable(std::string_view name) { return name.starts_with("WENDRO_") || name.starts_with("ZAPH_"); }

}  // namespace

std::optional<fs::path> find_run_as_helper() {
  if (auto own = platform::find_own_program(kRunAsHelperName)) return own;
  return platform::find_on_path(kRunAsHelperName);
}

RunAsNode RunAsNode::current() {
  RunAsNode node;
  node.accounts = platform::account_names();
  node.host_name = platform::read_host_identity().hostname.value_or("this node");
  node.helper = find_run_as_helper();
  std::error_code ec;
  node.temp_folder = fs::temp_directory_path(ec);
  node.home_of = [](std::string_view account) -> std::optional<fs::path> {
    auto found = platform::lookup_account(account);
    if (!found || found->home.empty()) return std::nullopt;
    return found->home;
  };
  return node;
}

Result<HelperCommand> build_run_as_helper_command(const RunAsNode& node, std::string_view account, std::string program,
                                                  std::vector<std::string> args, std::string_view working_folder) {
  auto name = node_account(node.accounts, account);
  if (!name) {
    return failf(
        "run-as user '{}' does not exist on {}. Pick a user that exists on this node (Projects > Run as), or clear "
        "default_session_user in its config.",
        account, node.host_name);
  }
  if (!node.helper) {
    return fail("wendro-runas not found next to wendrod or on PATH - reinstall the daemon to deploy the run-as-user helper");
  }
  std::string folder(working_folder);
  if (!node.temp_folder.empty() && without_trailing_slashes(folder) == without_trailing_slashes(node.temp_folder.string())) {
    if (auto home = node.home_of ? node.home_of(*name) : std::nullopt; home && is_folder(*home)) folder = home->string();
  }
  HelperCommand command{*node.helper, {*name, std::move(folder), std::move(program)}};
  command.args.insert(command.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return command;
}

Result<HelperCommand> build_run_as_helper_command(std::string_view account, std::string program,
                                                  std::vector<std::string> args, std::string_view working_folder) {
  return build_run_as_helper_command(RunAsNode::current(), account, std::move(program), std::move(args), working_folder);
}

std::vector<std::string> run_as_deferred_names(bool run_as_spawn,
                                               const std::optional<std::map<std::string, std::string>>& session_env) {
  std::vector<std::string> names;
  if (!run_as_spawn || !session_env) return names;
  for (const auto& [name, value] : *session_env)
    if (!is_product_variable(name)) names.push_back(name);
  return names;
}

Result<void> defer_run_as_variables(std::map<std::string, std::string>& spawn_env, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string prefixed = std::string(kDeferredPrefix) + name;
    if (spawn_env.contains(prefixed)) {
      return failf("env name '{}' is reserved while '{}' is set: a run-as spawn carries '{}' under that name", prefixed,
                   name, name);
    }
  }
  for (const std::string& name : names) {
    auto it = spawn_env.find(name);
    if (it == spawn_env.end()) return failf("deferred run-as variable '{}' is missing from the spawn environment", name);
    std::string value = std::move(it->second);
    spawn_env.erase(it);
    spawn_env[std::string(kDeferredPrefix) + name] = std::move(value);
  }
  return {};
}

}  // namespace wendro::daemon
