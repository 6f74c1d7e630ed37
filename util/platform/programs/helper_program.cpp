/*
 * Chooses helper programs by who owns them and who may write to them, builds the environment they
 * get, and runs one for its answer under a time limit. The search is a step for the caller:
 * run_helper takes the program path as given. Inside run_helper, a failed account look-up, switch
 * or start ends as not_started with its error, and a timeout is marked beside the output.
 */
#include "util/platform/programs/helper_program.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/platform/programs/lookup.hpp"

namespace wendro::platform {
namespace fs = std::filesystem;

namespace {

// Owned by root or us and not writable by group or others.
bool trusted_entry(const fs::path& p) {
  // stat follows links, so the owner and mode looked at are those of the target.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  // Mode 0755 passes; 0775 has the group's write bit and fails.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Both spellings of the proxy names are listed because programs differ in which one they read.
constexpr std::string_view kPassedThrough[] = {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                               "NO_PROXY", "TZ"};

}  // namespace

std::optional<fs::path> find_trusted_program(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  while (true) {
    auto colon = path_list.find(':');
    std::string_view dir = path_list.substr(0, colon);
    // The folder is checked as well as the file, since whoever can write to the folder can replace
    // a file in it whatever the file's own mode.
    if (!dir.empty() && dir.front() == '/' && trusted_entry(fs::path(dir))) {
      fs::path candidate = fs::path(dir) / name;
      if (is_executable_file(candidate) && trusted_entry(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_list.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> find_trusted_program(std::string_view name) { return find_trusted_program(name, search_path()); }

Environment helper_environment(const Account& account, const std::vector<std::pair<std::string, std::string>>& extra) {
  Environment env = account_environment(account);
  for (std::string_view name : kPassedThrough) {
    std::string n(name);
    if (const char* v = ::getenv(n.c_str())) env.add(n, v);
  }
  for (const auto& [k, v] : extra) env.add(k, v);
  return env;
}

HelperResult run_helper(const HelperRun& run) {
  HelperResult result;
  auto not_started = [&](Error e) {
    result.failure = HelperFailure::not_started;
    result.start_error = std::move(e);
    return result;
  };
  auto account = run.run_as ? lookup_account(*run.run_as) : current_account();
  if (!account) return not_started(account.error());
  ProcessOptions options{.program = run.program, .args = run.args, .working_dir = run.working_dir};
  // Built before the switch of account: this environment starts from an empty one, so
  // platform::run_as leaves it as it is.
  options.env = helper_environment(*account, run.env);
  options.new_session = true;
  // Another account: the child drops to it (or is refused by a daemon that is not root). Our own
  // needs no switch, also when that is root (an administrator's own sign-in lives there).
  if (account->uid != ::geteuid()) {
    if (auto ok = platform::run_as(options, *account); !ok) return not_started(ok.error());
  } else if (!options.working_dir) {
    // platform::run_as fills in a missing working folder itself; on this branch it is not called,
    // so the folder is set here.
    options.working_dir = "/";
  }
  auto ran = platform::run(std::move(options), "", run.timeout);
  if (!ran) return not_started(ran.error());
  result.output = std::move(*ran);
  if (result.output.timed_out) result.failure = HelperFailure::timed_out;
  return result;
}

}  // namespace wendro::platform
