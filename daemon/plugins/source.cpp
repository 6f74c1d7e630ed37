/*
 * Runs git, rm and mkdir as child processes under a given account and turns each outcome into a
 * value or an error text. All git work passes through run_plugin_git, which may first list
 * configuration, then builds guards from it and runs the real command. inspect_git_source chains
 * the rest: it checks its inputs, makes the plugins root, clones, resolves the reference to a
 * commit, checks that commit out and reads the manifest. Calls share no mutable state in memory,
 * and each inspection works in a folder with its own random name.
 */
#include "daemon/plugins/source.hpp"

#include <system_error>

#include <fmt/format.h>

#include "daemon/plugins/manifest_file.hpp"
#include "daemon/plugins/plugin_command.hpp"
#include "daemon/plugins/plugin_log_target.hpp"
#include "daemon/small_operations/plugin_checks.hpp"
#include "util/git/config_programs.hpp"
#include "util/platform/process/captured_run.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"
#include "util/text/utf8.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::plugins {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string>& plugin_git_env() {
  // Built once and then only read. GIT_TERMINAL_PROMPT=0 makes git fail instead of waiting for
  // credentials, LC_ALL=C keeps its messages untranslated, and GIT_ALLOW_PROTOCOL makes git refuse
  // a transport outside the list, such as `ext::`.
  static const std::map<std::string, std::string> env{
      {"GIT_ALLOW_PROTOCOL", "file:git:http:https:ssh"}, {"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}};
  return env;
}

// Adds no configuration guards and does not judge the exit code: a git that ran and failed is
// still a value here. Callers must look at `exit_code` themselves.
asio::awaitable<Result<platform::CapturedOutput>> run_git_raw(const Account& account, const fs::path& working_dir,
                                                              std::vector<std::string> args) {
  auto command = plugin_command(account, "git", std::move(args), working_dir, plugin_git_env());
  if (!command) co_return std::unexpected(command.error());
  co_return co_await platform::run_captured(std::move(*command), "", kPluginGitTimeout);
}

// The account's home, the working folder of every git run.
Result<fs::path> home_of(const Account& account) {
  // Without an account the daemon's own user is looked up. An empty home is refused as well, since
  // it could not serve as a working folder.
  auto who = account ? platform::lookup_account(*account) : platform::current_account();
  if (!who || who->home.empty()) return fail("cannot find the run-as account's home directory");
  return who->home;
}

}  // namespace

asio::awaitable<Result<std::string>> run_plugin_git(const Account& account, const fs::path& working_dir,
                                                    std::vector<std::string> args) {
  std::string configured;
  // Some commands need to know what is configured before they can be guarded. When no lookup is
  // called for, `configured` stays empty and the guards come from the arguments alone.
  if (auto lookup = git_config::config_lookup(args)) {
    // The listing is itself a git run, made before the configuration is known, so the general
    // neutralising options go in front of it.
    std::vector<std::string> listing = git_config::neutralising_config_options();
    listing.insert(listing.end(), lookup->begin(), lookup->end());
    auto listed = co_await run_git_raw(account, working_dir, std::move(listing));
    if (!listed) co_return std::unexpected(listed.error());
    // A run without an exit code is a failure. Otherwise config_lookup_succeeded decides, so a
    // nonzero code can still count as a usable listing.
    if (!listed->exit_code || !git_config::config_lookup_succeeded(*listed->exit_code))
      co_return fail(platform::command_failure_text("git", *listed));
    configured = std::move(listed->out);
  }
  std::vector<std::string> guarded = git_config::guarded_arguments(configured, args);
  auto ran = co_await run_git_raw(account, working_dir, std::move(guarded));
  if (!ran) co_return std::unexpected(ran.error());
  // `exit_code` is optional, and an empty one also compares unequal to 0, so a run that left no
  // code is reported as failed too.
  if (ran->exit_code != 0) co_return fail(platform::command_failure_text("git", *ran));
  std::string out;
  text::append_lossy_utf8(out, ran->out, false);
  co_return std::string(text::trim_space(out));
}

asio::awaitable<Result<void>> remove_checkout_dir(const Account& account, const fs::path& dir) {
  std::error_code ec;
  // rm runs from the parent so that it does not stand in the folder it removes. A bare name such
  // as `x` has no parent part and stands in for it.
  const fs::path parent = dir.has_parent_path() ? dir.parent_path() : dir;
  if (!fs::exists(fs::symlink_status(parent, ec)) || ec) co_return Result<void>{};
  // symlink_status looks at the link, not its target, so a dangling link still counts as present
  // and is removed.
  if (!fs::exists(fs::symlink_status(dir, ec)) || ec) co_return Result<void>{};
  // rm removes links themselves and never follows one out of the folder; it runs as the owner
  // of the checkout, so it can remove nothing that account could not.
  auto command = plugin_command(account, "/bin/rm", {"-rf", "--one-file-system", "--", dir.string()}, parent, {});
  if (!command) co_return std::unexpected(command.error());
  auto ran = co_await platform::run_captured(std::move(*command), "", kPluginGitTimeout);
  if (!ran) co_return std::unexpected(ran.error());
  if (ran->exit_code != 0) co_return fail(platform::command_failure_text("removing the old checkout", *ran));
  co_return Result<void>{};
}

asio::awaitable<Result<std::string>> read_head_commit(const Account& account, const fs::path& working_dir,
                                                      const fs::path& checkout) {
  // `-C` moves git into the checkout after it starts, so the process itself can still begin in
  // `working_dir`.
  std::vector<std::string> args{"-C", checkout.string(), "rev-parse", "HEAD"};
  co_return co_await run_plugin_git(account, working_dir, std::move(args));
}

asio::awaitable<Result<std::string>> resolve_plugin_commit(const Account& account, const fs::path& working_dir,
                                                           const fs::path& clone, const std::optional<std::string>& ref) {
  // A fresh clone has a local branch only for the remote's default one; the others exist as
  // `origin/<name>`. For `dev` the tries are `dev`, then `origin/dev`, so a tag or local branch of
  // that name wins over the remote branch.
  std::vector<std::string> candidates = ref ? std::vector<std::string>{*ref, "origin/" + *ref} : std::vector<std::string>{"HEAD"};
  for (const auto& candidate : candidates) {
    // `^{commit}` follows an annotated tag to its commit and makes git check that the object
    // exists and is a commit; without it a full-length hash would be echoed back unchecked.
    std::vector<std::string> args{"-C", clone.string(), "rev-parse", "--verify", "--quiet", candidate + "^{commit}"};
    auto found = co_await run_plugin_git(account, working_dir, std::move(args));
    if (found && !found->empty()) co_return std::move(*found);
  }
  co_return failf("'{}' is not a branch, tag or commit of this repository", ref.value_or("HEAD"));
}

asio::awaitable<Result<std::pair<std::string, PluginManifest>>> inspect_git_source(const Account& account,
                                                                                   const fs::path& plugins_root,
                                                                                   const std::string& url,
                                                                                   const std::optional<std::string>& ref) {
  // Both inputs are checked before anything is created on disk.
  if (auto bad = small_operations::check_git_url(url)) co_return fail(std::move(*bad));
  if (ref)
    if (auto bad = check_git_ref(*ref)) co_return fail(std::move(*bad));
  auto home = home_of(account);
  if (!home) co_return std::unexpected(home.error());
  // This must come before the clone: git runs as the account and needs a root it can write to.
  if (auto made = co_await make_account_dir(account, plugins_root); !made) co_return std::unexpected(made.error());
  // The random part keeps two inspections under the same root from sharing a folder.
  const fs::path scratch = plugins_root / (".inspect-" + Uuid::v4().to_string());

  // The steps sit in their own coroutine so that each early error return still reaches the removal
  // below. It captures by reference, which holds because it is awaited while this frame is alive.
  auto inner = [&]() -> asio::awaitable<Result<std::pair<std::string, PluginManifest>>> {
    // No files are written until the commit is known, and `--` keeps the url from being read as an
    // option.
    std::vector<std::string> clone{"clone", "--quiet", "--no-checkout", "--", url, scratch.string()};
    auto cloned = co_await run_plugin_git(account, *home, std::move(clone));
    if (!cloned) co_return std::unexpected(cloned.error());
    auto commit = co_await resolve_plugin_commit(account, *home, scratch, ref);
    if (!commit) co_return std::unexpected(commit.error());
    // Detaching at the resolved hash treats a branch, a tag and a plain commit alike.
    std::vector<std::string> checkout{"-C", scratch.string(), "checkout", "--quiet", "--detach", *commit};
    auto checked = co_await run_plugin_git(account, *home, std::move(checkout));
    if (!checked) co_return std::unexpected(checked.error());
    auto manifest = read_plugin_manifest(scratch);
    if (!manifest) co_return std::unexpected(manifest.error());
    co_return std::pair{std::move(*commit), std::move(*manifest)};
  };
  auto result = co_await inner();
  // A failed removal is only logged; the caller still gets the manifest or the original error.
  if (auto removed = co_await remove_checkout_dir(account, scratch); !removed)
    source_log().warn("failed to remove plugin scratch clone",
                      {log::kv("dir", scratch.string()), log::kv("error", removed.error().message())});
  co_return result;
}

asio::awaitable<Result<void>> make_account_dir(const Account& account, const fs::path& dir) {
  std::error_code ec;
  // An existing folder is accepted as it stands, with its owner and mode unchanged. For a new one,
  // `-m` sets the mode of the last folder only; missing parents get the default mode.
  if (fs::is_directory(dir, ec)) co_return Result<void>{};
  // The folder itself is the account's alone: another account's plugins cannot read it.
  auto command = plugin_command(account, "/bin/mkdir", {"-p", "-m", "700", "--", dir.string()}, "/", {});
  if (!command) co_return std::unexpected(command.error());
  auto ran = co_await platform::run_captured(std::move(*command), "", kPluginGitTimeout);
  if (!ran) co_return std::unexpected(ran.error());
  if (ran->exit_code != 0) co_return fail(platform::command_failure_text(fmt::format("creating {}", dir.string()), *ran));
  co_return Result<void>{};
}

// The result is the error text, so nullopt means accepted. A leading `-` is refused because the
// reference is passed to rev-parse where an option could stand. Characters of git's revision
// syntax are outside the set: `feature/x-1` passes, `HEAD~1` does not.
std::optional<std::string> check_git_ref(std::string_view ref) {
  bool ok = !ref.empty() && ref.size() <= 255 && !ref.starts_with('-');
  for (char c : ref)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_')) ok = false;
  if (ok) return std::nullopt;
  return fmt::format("invalid git ref '{}'", ref);
}

}  // namespace wendro::daemon::plugins
