/*
 * Locates the per-account factory folder and deletes a run's clone from it. remove_run_clone does
 * the quick checks on the caller's thread and then spawns removal_task, which awaits remove_clone
 * and turns a failure into a log entry. The deletion itself is a shell command run as the clone's
 * account, so it needs the account's name as well as the path.
 */
#include "daemon/factory/runs/clones.hpp"

#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "daemon/factory/engine/tasks.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/log.hpp"
#include "util/text/unicode.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::factory {

using log::kv;

namespace {
constexpr std::chrono::seconds kCloneRemovalTimeout{300};
}  // namespace

Result<std::filesystem::path> factory_user_dir_path(std::string_view account) {
  auto found = platform::lookup_account(account);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->home.empty()) return failf("the OS user '{}' has no home directory", account);
  return found->home / (account == kFactoryAccount ? "factory" : ".wendro-factory");
}

Result<std::filesystem::path> join_display(std::string_view account, std::string_view name) {
  auto folder = factory_user_dir_path(account);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return *folder / std::string(name);
}

// For a clone at /home/u/.wendro-factory/ID this runs "rm -rf -- ID" (quoted) inside
// /home/u/.wendro-factory. symlink_status does not follow links, so a dangling link still counts
// as present and gets removed.
boost::asio::awaitable<Result<void>> remove_clone(std::string account, std::filesystem::path clone) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(clone, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) co_return Result<void>{};
  if (!clone.has_parent_path()) co_return fail("the clone has no parent folder");
  // A path ending in a slash has no filename, and the command would then be left with an empty
  // name.
  if (!clone.has_filename()) co_return fail("the clone has no name");
  const std::filesystem::path parent = clone.parent_path();
  const std::string script = "rm -rf -- " + sh_quote(text::lossy_utf8(clone.filename().string()));
  auto ran = co_await run_script_as(account, parent, script, kCloneRemovalTimeout);
  // Two separate failures: the script could not be run at all, or it ran and exited non-zero, in
  // which case its output becomes the error text.
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->exit_code != 0)
    co_return failf("could not remove {}: {}", clone.string(), text::trim_unicode_space(ran->out + ran->err));
  co_return Result<void>{};
}

namespace {

// The parameters are taken by value because the coroutine outlives the call that spawned it;
// references would dangle.
boost::asio::awaitable<void> removal_task(Uuid run_id, std::string account, std::filesystem::path clone) {
  auto removed = co_await remove_clone(account, clone);
  if (!removed)
    factory_log().warn("could not remove a finished factory clone",
                       {kv("item_id", run_id.to_string()), kv("error", removed.error().to_string())});
}

}  // namespace

// An account without a usable folder is logged at debug level only, since there is then no clone
// to find. A clone that exists while the engine has no executor stays on disk, with a warning.
void remove_run_clone(const FactoryEngine& engine, const Uuid& run_id, std::string_view account) {
  auto folder = join_display(account, run_id.to_string());
  if (!folder) {
    factory_log().debug("no clone to clean up", {kv("item_id", run_id.to_string()), kv("error", folder.error().to_string())});
    return;
  }
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(*folder, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return;
  auto executor = engine.executor();
  if (!executor) {
    factory_log().warn("could not remove a finished factory clone",
                       {kv("item_id", run_id.to_string()), kv("error", "the factory is not running on this node")});
    return;
  }
  // Counted, and run even while the engine stops: the stop waits for it rather than leave the clone.
  factory_tasks(engine).spawn(*executor, removal_task(run_id, std::string(account), std::move(*folder)));
}

}  // namespace wendro::factory
