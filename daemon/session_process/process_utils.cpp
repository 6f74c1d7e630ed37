#include "daemon/session_process/process_utils.hpp"

#include <cstdlib>

#include "daemon/core/run_as_helper.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon::session_process {

Result<platform::ProcessOptions> hidden_command(const std::optional<std::string>& run_as_user, std::string program,
                                                std::vector<std::string> args, const std::filesystem::path& folder) {
  if (run_as_user) {
    auto wrapped = run_as_helper_command(*run_as_user, std::move(program), std::move(args), folder.string());
    if (!wrapped) return fail(wrapped.error().to_string());
    program = wrapped->program.string();
    args = std::move(wrapped->args);
  }
  platform::ProcessOptions options{.program = std::move(program),
                                   .args = std::move(args),
                                   .working_dir = folder,
                                   .env = platform::Environment::inherited()};
  options.in = platform::Stdio::pipe();
  options.out = platform::Stdio::pipe();
  options.err = platform::Stdio::pipe();
  options.new_process_group = true;
  return options;
}

std::optional<std::filesystem::path> user_home_dir(const std::optional<std::string>& name) {
  if (name) {
    if (name->empty()) return std::nullopt;
    auto account = platform::lookup_account(*name);
    if (!account) return std::nullopt;
    return account->home;
  }
  if (auto own = platform::current_account(); own && !own->home.empty()) return own->home;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  return std::nullopt;
}

std::pair<bool, std::int32_t> wait_child_end(platform::Child& child) {
  auto status = child.wait();
  if (!status) return {false, 0};
  return {true, status->signal ? 128 + status->signal : status->code};
}

std::pair<bool, std::int32_t> wait_child_end(std::future<std::optional<std::int32_t>>& reported) {
  try {
    auto code = reported.get();
    if (!code) return {false, 0};
    return {true, *code};
  } catch (const std::future_error&) {
    return {false, 0};
  }
}

bool cache_entry_fresh(const CacheEntry& entry, Timestamp now) {
  if (entry.state == 1 || entry.state == 2) return true;
  if (entry.state > 2) return false;
  const std::int64_t age_ms = std::max<std::int64_t>(0, now.unix_ms() - entry.at.unix_ms());
  return age_ms < 900'000;
}

}  // namespace wendro::daemon::session_process
