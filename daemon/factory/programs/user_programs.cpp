/*
 * Finds the agent programs of factory users and installs missing ones by running scripts as the
 * user concerned. A lookup resolves the OS account and searches a fixed list of folders;
 * check_user_program only reports a missing program, while ensure_factory_agent_cli installs it.
 * install_agent_program and ensure_factory_agent_cli take a lock per user and provider before they
 * call install_factory_agent_cli, which takes none itself. A finished install is proved by running
 * the program, and its version goes into a process-wide cache that installed_version reads.
 */
#include "daemon/factory/programs/user_programs.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "daemon/config/programs/sandbox_registry.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/programs/install_script.hpp"
#include "protocol/factory/factory_names.hpp"
#include "util/async/async_mutex.hpp"
#include "util/platform/process/captured_run.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using log::kv;

namespace {

using Key = std::pair<std::string, AgentProvider>;

// Generous because the installers download over the network; the version check only starts a local
// program.
constexpr std::chrono::seconds kInstallTimeout = 900s;
constexpr std::chrono::seconds kVersionTimeout = 30s;

std::mutex& versions_mutex() {
  static std::mutex m;
  return m;
}
// Read and written only with versions_mutex held. It lives in memory alone, so it is empty again
// after a restart.
std::map<Key, std::string>& version_cache() {
  static std::map<Key, std::string> m;
  return m;
}

// The install locks: a lock lives while an install holds or waits for it.
boost::asio::awaitable<async::AsyncLockGuard> install_guards(const Key& key) {
  // Guards the map below, not the installs. The map holds weak pointers, so it does not keep a
  // finished lock alive, and the next call clears the expired entry.
  static std::mutex guards_mutex;
  static std::map<Key, std::weak_ptr<async::AsyncMutex>> guards;
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<async::AsyncMutex> mutex;
  {
    // The executor is fetched before this point and the wait comes after the block, so no co_await
    // happens under a std::mutex, which must be unlocked by the thread that locked it.
    std::lock_guard held(guards_mutex);
    std::erase_if(guards, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = guards[key];
    // A new slot is an empty weak pointer and gives null here, so the first caller creates the
    // lock and later ones share it.
    mutex = slot.lock();
    if (!mutex) {
      mutex = std::make_shared<async::AsyncMutex>(executor);
      slot = mutex;
    }
  }
  co_return co_await async::AsyncLockGuard::acquire(mutex);
}

// "/opt/codex" and "./codex" are paths, "codex" is not. Callers let paths through unchecked, since
// the folder search is meant for bare names.
bool names_a_path(std::string_view program) { return program.find('/') != std::string_view::npos || program.find('\\') != std::string_view::npos; }

// A blank setting falls back to the provider's id, and " codex-beta " becomes "codex-beta". The
// provider must have a program, as the optional is dereferenced; both callers return early when it
// has none.
std::string program_name(AgentProvider provider, std::string_view configured) {
  const std::string_view trimmed = text::trim_unicode_space(configured);
  if (!trimmed.empty()) return std::string(trimmed);
  return std::string(agent_program(provider)->id);
}

// A script as the account with the install environment, its whole output under `timeout`.
boost::asio::awaitable<Result<platform::CapturedOutput>> run_for_user(const platform::Account& account, std::string script,
                                                                      std::chrono::seconds timeout) {
  platform::ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  std::error_code ec;
  // An account whose home is empty or missing runs in "/" instead.
  options.working_dir = !account.home.empty() && fs::is_directory(account.home, ec) ? account.home : fs::path("/");
  options.env = platform::account_environment(account);
  // Appended after the account's environment is assigned; the other way round, the assignment
  // would wipe these entries.
  for (const auto& [name, value] : install_environment()) options.env.set.emplace_back(name, value);
  // Has to succeed before the script starts; on failure the coroutine ends here rather than run
  // the script without the switch to the account.
  if (auto r = platform::run_as(options, account); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await platform::run_captured(std::move(options), "", timeout);
}

// The provider's install script; a test build may run the script in the file that
// WENDRO_TEST_FACTORY_INSTALL_SCRIPT names in its place, so that installs run without a network.
std::optional<std::string> script_for(AgentProvider provider) {
  auto script = install_script(provider);
#ifdef WENDRO_TEST_HOOKS
  // The `script` test keeps a provider without an installer at none even when the variable is set.
  if (const char* path = ::getenv("WENDRO_TEST_FACTORY_INSTALL_SCRIPT"); script && path && *path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves the stream failed, and the provider's own script is
    // used.
    if (in) return text.str();
  }
#endif
  return script;
}

}  // namespace

// Runs the installer, then the installed program with `--version`, and succeeds only when both
// work and a version can be read. Callers are expected to hold the install lock for this user and
// provider.
boost::asio::awaitable<Result<std::string>> install_factory_agent_cli(std::string user, AgentProvider provider) {
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };
  const std::string node = node_host_name();
  auto script = script_for(provider);
  if (!script)
    co_return fail("OpenRouter runs inside Wendro and has no CLI to install; a factory user's OpenRouter key is OpenCode's sign-in, so install OpenCode");
  // Dereferenced without a test because install_script and agent_program return none for the same
  // provider, which was turned away above.
  const auto program = *agent_program(provider);
#ifndef __linux__
  co_return failf("Wendro installs agent CLIs for factory users on Linux nodes; on {} install {} for '{}' by hand", node, program.display_name, user);
#endif
  auto account = platform::lookup_account(user);
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto ran = co_await run_for_user(*account, std::move(*script), kInstallTimeout);
  // Stays empty on success. Standard error is joined after standard output, so its last non-empty
  // line becomes the reason, and the script sends its own messages there.
  std::optional<std::string> reason;
  if (!ran) reason = "the installer " + ran.error().to_string();
  else if (ran->exit_code != 0) reason = install_failure_text(ran->out + ran->err, ran->exit_code);
  if (reason) {
    factory_log().warn("agent CLI install failed", {kv("user", user), kv("provider", program.id), kv("error", *reason), kv("elapsed_ms", elapsed())});
    co_return failf("could not install {} for '{}' on {}: {}", program.display_name, user, node, *reason);
  }

  // The program the install left, run from the user's own folders first.
  std::string check = fmt::format("PATH=\"$HOME/.local/bin:$HOME/bin:$PATH\" exec {} --version", program.id);
  // `exec` replaces the shell, so the exit code is the program's own. The id can go in unquoted
  // because it comes from the fixed table in agent_program.
  auto version_run = co_await run_for_user(*account, std::move(check), kVersionTimeout);
  std::optional<std::string> version;
  if (!version_run) reason = fmt::format("`{} --version` {}", program.id, version_run.error().to_string());
  else if (version_run->exit_code != 0)
    reason = fmt::format("`{} --version` {}", program.id, install_failure_text(version_run->err, version_run->exit_code));
  else if (!(version = first_version(version_run->out + "\n" + version_run->err)))
    reason = fmt::format("`{} --version` printed no version", program.id);
  // Worded apart from the failure above, because here the installer itself reported success.
  // Nothing is cached in this case.
  if (reason) co_return failf("{} was installed for '{}' on {}, but {}", program.display_name, user, node, *reason);
  {
    // Stored only after the check passed, and a later install overwrites the entry. The block
    // releases the lock before logging.
    std::lock_guard held(versions_mutex());
    version_cache()[Key{user, provider}] = *version;
  }
  factory_log().info("installed an agent CLI for a factory user",
                     {kv("user", user), kv("provider", program.id), kv("version", *version), kv("elapsed_ms", elapsed())});
  co_return *version;
}

namespace {

struct Found {
  std::optional<fs::path> path;
  std::optional<platform::Account> account;  // none: no such OS account
};

Found look_for(std::string_view user, std::string_view program) {
  auto account = platform::lookup_account(user);
  // An account without a home gives the same empty result as an unknown one, so callers treat both
  // as nothing to report.
  if (!account || account->home.empty()) return {};
  const bool sandboxed = config::sandbox_for_user(account->name).has_value();
  return {find_user_program(account->home, program, sandboxed), *account};
}

}  // namespace

std::string node_host_name() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is withheld from gethostname, so even a cut-off
  // name stays terminated.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this node";
  return name;
}

// Looks at the names alone, without touching accounts or the disk. A missing user, another kind of
// user and "openrouter" all give false.
bool needs_program_check(const std::optional<std::string>& user, std::string_view provider) {
  return user && is_factory_user_name(*user) && provider_from_name(provider).has_value();
}

std::optional<fs::path> find_user_program(const fs::path& home, std::string_view program, bool sandboxed) {
  // The user's own folders come first, in the same order as in the version check's PATH, so a
  // private copy wins over a system one. The system folders are left out for a sandboxed user.
  std::vector<fs::path> folders = {home / ".local" / "bin", home / "bin"};
  if (!sandboxed)
    for (const char* system : {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin"}) folders.emplace_back(system);
  for (const auto& folder : folders) {
    std::error_code ec;
    const fs::path candidate = folder / std::string(program);
    // Follows links, so a link to a regular file counts and a dangling one does not. Errors such
    // as an unreadable folder read as false, and the search goes on.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

Result<void> check_user_program(std::string_view user, AgentProvider provider, std::string_view configured) {
  const auto known = agent_program(provider);
  if (!is_factory_user_name(user) || !known) return {};
  const std::string program = program_name(provider, configured);
  const Found found = look_for(user, program);
  // Anything that cannot be judged here passes: an unknown account or a program configured as a
  // path is not reported as missing.
  if (!found.account || found.path || names_a_path(program)) return {};
  // The install script provides only the default program, so the hint to use Install is given for
  // that name alone.
  if (program == known->id)
    return failf("{} is not installed for the factory user '{}' on {}. Install it with Install in the factory's People settings, or run "
                 "`wendro factory users install {} --provider {}`",
                 known->display_name, user, node_host_name(), user, known->id);
  return failf("`{}` (this node's {} program) is not installed for the factory user '{}' on {}: install it for that user by hand", program,
               known->display_name, user, node_host_name());
}

std::optional<std::string> installed_version(std::string_view user, AgentProvider provider, const fs::path& program) {
  if (provider == AgentProvider::Claude) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(program, ec);
    if (!ec) {
      const std::string name = target.filename().string();
      // The whole name of the link's target must be a version: "versions/1.2.3" gives "1.2.3",
      // while "claude-1.2.3" falls through to the cache, as does a program that is no link.
      if (auto version = first_version(name); version && *version == name) return version;
    }
  }
  std::lock_guard held(versions_mutex());
  const auto it = version_cache().find(Key{std::string(user), provider});
  // The cache knows only what this process installed, so a program put there by other means has no
  // version here.
  if (it == version_cache().end()) return std::nullopt;
  return it->second;
}

boost::asio::awaitable<Result<std::string>> install_agent_program(std::string user, AgentProvider provider) {
  const Key key{user, provider};
  // The guard is a named local so that it lasts until the install has finished. There is no lookup
  // first, so a request reinstalls a program that is already present.
  auto held = co_await install_guards(key);
  co_return co_await install_factory_agent_cli(user, provider);
}

boost::asio::awaitable<Result<std::string>> install_agent_program_for(std::string user, AgentProvider provider) {
  co_return co_await install_agent_program(std::move(user), provider);
}

// Passes the same cases as check_user_program and refuses a missing program with a custom name,
// but installs the default one where the other only reports it.
boost::asio::awaitable<Result<void>> ensure_factory_agent_cli(std::string user, AgentProvider provider, std::string configured) {
  const auto known = agent_program(provider);
  if (!is_factory_user_name(user) || !known) co_return Result<void>{};
  const std::string program = program_name(provider, configured);
  const Found found = look_for(user, program);
  if (!found.account || found.path || names_a_path(program)) co_return Result<void>{};
  if (program != known->id)
    co_return failf("`{}` (this node's {} program) is not installed for the factory user '{}' on {}: install it for that user by hand",
                    program, known->display_name, user, node_host_name());
  factory_log().info("agent CLI missing for a factory user; installing it", {kv("user", user), kv("provider", known->id)});
  const Key key{user, provider};
  auto held = co_await install_guards(key);
  // Another agent's start may have installed it while this one waited.
  if (look_for(user, program).path) co_return Result<void>{};
  // Called directly, because install_agent_program would wait for the very lock this coroutine
  // already holds.
  auto installed = co_await install_factory_agent_cli(user, provider);
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_return Result<void>{};
}

}  // namespace wendro::factory
