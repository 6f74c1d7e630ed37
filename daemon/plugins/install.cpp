/*
 * Makes the plugins on this node match the stored records. The loop runs a pass, the pass hands
 * each record to install_plugin, and that prepares a folder, clears out older checkouts, verifies
 * the manifest and only then registers the plugin. Results and entries live in the registry, which
 * later passes read to tell a new failure from a repeated one. Failed steps travel as Result
 * values up to install_plugin, which turns them into a status.
 */
#include "daemon/plugins/install.hpp"

#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "daemon/plugins/logs.hpp"
#include "daemon/plugins/manifest_file.hpp"
#include "daemon/plugins/plugin_log_target.hpp"
#include "daemon/plugins/source.hpp"
#include "daemon/small_operations/plugin_checks.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/version.hpp"

namespace wendro::daemon::plugins {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kReconcileInterval{600};

// The folder the install step settles on, or its failure text.
asio::awaitable<Result<fs::path>> prepare_folder(PluginRegistry& registry, const PluginRecord& record,
                                                 const std::optional<std::string>& account) {
  // A local plugin is used in place and its folder is not tested here; a missing one shows up when
  // verify_folder reads the manifest.
  if (const auto* local = std::get_if<PluginSource::Local>(&record.source.v)) co_return fs::path(local->path);
  // std::get throws if the source holds any other kind, so a new source kind needs its own branch
  // before this line.
  const auto& git = std::get<PluginSource::Git>(record.source.v);
  if (!record.commit) co_return fail("git plugin record has no pinned commit");
  const std::string& commit = *record.commit;
  auto root = registry.plugins_root(account);
  if (!root) co_return std::unexpected(root.error());
  // One folder per commit: plugin "demo" at commit "abc" lands in demo/abc under the root, so a
  // new commit is fetched beside the old one.
  const fs::path checkout = *root / record.id / commit;
  // The URL and the commit become git arguments below, so both are checked before any git command
  // runs.
  if (auto bad = small_operations::check_git_url(git.url)) co_return fail(std::move(*bad));
  if (auto bad = check_git_ref(commit)) co_return fail(std::move(*bad));
  auto who = account ? platform::lookup_account(*account) : platform::current_account();
  if (!who || who->home.empty()) co_return fail("cannot find the run-as account's home directory");
  const fs::path home = who->home;

  std::error_code ec;
  // With an error code, exists answers false instead of throwing, and the clone branch is taken.
  if (fs::exists(checkout, ec)) {
    auto head = co_await read_head_commit(account, home, checkout);
    // The usual case on repeated passes: the pinned commit is already in place and nothing is
    // fetched. An unreadable or different HEAD is repaired by the fetch and forced checkout below.
    if (head && *head == commit) co_return checkout;
    std::vector<std::string> fetch{"-C", checkout.string(), "fetch", "--quiet", "origin"};
    auto fetched = co_await run_plugin_git(account, home, std::move(fetch));
    if (!fetched) co_return std::unexpected(fetched.error());
  } else {
    const fs::path parent = checkout.parent_path();
    if (auto made = co_await make_account_dir(account, parent); !made) co_return std::unexpected(made.error());
    // No files are written yet, because the checkout below picks the commit. The "--" keeps git
    // from reading the URL as an option.
    std::vector<std::string> clone{"clone", "--quiet", "--no-checkout", "--", git.url, checkout.string()};
    auto cloned = co_await run_plugin_git(account, home, std::move(clone));
    if (!cloned) co_return std::unexpected(cloned.error());
  }
  std::vector<std::string> checkout_args{"-C", checkout.string(), "checkout", "--quiet", "--force", "--detach", commit};
  auto checked = co_await run_plugin_git(account, home, std::move(checkout_args));
  if (!checked) co_return std::unexpected(checked.error());
  // Git also accepts names that resolve to some other hash, so a successful checkout proves
  // little; HEAD read back must equal the pinned text exactly.
  auto head = co_await read_head_commit(account, home, checkout);
  if (!head) co_return std::unexpected(head.error());
  if (*head != commit) co_return failf("checkout ended at {}, expected {}", *head, commit);
  co_return checkout;
}

Result<void> verify_folder(const PluginRecord& record, const fs::path& folder) {
  auto manifest = read_plugin_manifest(folder);
  if (!manifest) return std::unexpected(manifest.error());
  // The hash comes first, so the minimum version tested next is the approved one. Editing a local
  // plugin's manifest after approval therefore fails the next pass.
  if (small_operations::plugin_manifest_hash(*manifest) != record.manifest_hash || manifest->id != record.id)
    return fail(std::string(kManifestDiffers));
  if (!version_satisfies(manifest->min_wendro, kVersion))
    return failf("plugin needs Wendro {} or newer", *manifest->min_wendro);
  return {};
}

}  // namespace

asio::awaitable<void> install_plugin(PluginRegistry& registry, const PluginRecord& record) {
  if (!record_targets_node(record, registry.node_id())) {
    // Cleanup uses the entry that was installed, not the new record, whose source or account may
    // differ. Once uninstalled, later passes find no entry and delete nothing.
    if (auto removed = registry.uninstall(record.id))
      co_await remove_old_checkouts(registry, removed->record, removed->run_as_user, std::nullopt);
    if (record.removed) {
      registry.remove_plugin_status(record.id);
      remove_plugin_logs(registry.logs_dir(), record.id);
    } else {
      registry.set_plugin_status(
          new_plugin_node_status(record.id, PluginInstallState::NotTargeted, std::nullopt, std::nullopt, std::nullopt));
    }
    co_return;
  }
  const auto account = record_run_as_user(record, registry.node_id(), registry.default_session_user());

  // Plugin programs never run as root: a root daemon needs an account to run this one as.
  Result<fs::path> folder = fail("");
  if (auto who = platform::workload_account(account ? std::optional<std::string_view>(*account) : std::nullopt); !who)
    folder = std::unexpected(who.error());
  else
    folder = co_await prepare_folder(registry, record, account);
  // Runs before verification, so older checkouts are gone even if the new manifest is then
  // refused. A failure to create the data folder only warns; the install continues.
  if (folder && record.commit) {
    co_await remove_old_checkouts(registry, record, account, record.commit);
    // The data folder beside the checkouts, private to the plugin's account.
    if (auto root = registry.plugins_root(account)) {
      const fs::path data = *root / record.id / "data";
      if (auto made = co_await make_account_dir(account, data); !made)
        plugins_log().warn("cannot create the plugin data folder", {log::kv("plugin", record.id), log::kv("error", made.error().message())});
    }
  }
  Result<void> verified = folder ? verify_folder(record, *folder) : Result<void>(std::unexpected(folder.error()));
  if (!verified) {
    const std::string error = verified.error().message();
    // Must be asked before the status is set below, or the error would match itself. A failure
    // that repeats each pass is thus logged once as a warning, then at debug level.
    if (registry.status_failed_with(record.id, error)) {
      plugins_log().debug("plugin install still failing", {log::kv("plugin", record.id), log::kv("error", error)});
    } else {
      plugins_log().warn("plugin install failed", {log::kv("plugin", record.id), log::kv("error", error)});
      append_plugin_log(registry.logs_dir(), record.id, "install", error);
    }
    // A version installed earlier stops being offered too; its files stay on disk.
    registry.uninstall(record.id);
    registry.set_plugin_status(new_plugin_node_status(record.id, PluginInstallState::Failed, record.commit, std::nullopt, error));
    co_return;
  }
  registry.set_plugin_status(new_plugin_node_status(record.id,
                                                    record.enabled ? PluginInstallState::Ready : PluginInstallState::Disabled,
                                                    record.commit, folder->string(), std::nullopt));
  // Disabled plugins are registered as well; the entry carries the record with its enabled flag.
  registry.install({record, *folder, account});
}

asio::awaitable<void> remove_old_checkouts(PluginRegistry& registry, const PluginRecord& record,
                                           const std::optional<std::string>& account,
                                           const std::optional<std::string>& keep) {
  // A local plugin's folder belongs to its owner and is not deleted.
  if (std::holds_alternative<PluginSource::Local>(record.source.v)) co_return;
  auto root = registry.plugins_root(account);
  if (!root) co_return;
  const fs::path folder = *root / record.id;
  std::optional<std::string> first_failure;
  if (!keep) {
    auto removed = co_await remove_checkout_dir(account, folder);
    if (!removed) first_failure = removed.error().message();
  } else {
    std::error_code ec;
    // Paths are collected first, so nothing is deleted while the folder is being iterated. With
    // "a1", "b2" and "data" present and keep "b2", only "a1" is listed.
    std::vector<fs::path> old;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name != *keep && name != "data") old.push_back(entry.path());
    }
    for (const auto& path : old) {
      auto removed = co_await remove_checkout_dir(account, path);
      // Later paths are still tried after a failure; only the first error reaches the log.
      if (!removed && !first_failure) first_failure = removed.error().message();
    }
  }
  if (first_failure)
    plugins_log().warn("failed to remove old plugin checkouts", {log::kv("plugin", record.id), log::kv("error", *first_failure)});
}

asio::awaitable<void> reconcile_plugins_once(PluginRegistry& registry) {
  const auto before = registry.list_mcp_plugins();
  auto records = registry.load_plugin_records();
  if (!records) {
    plugins_log().warn("plugin reconcile skipped", {log::kv("error", records.error().message())});
  } else {
    for (const auto& record : *records) co_await install_plugin(registry, record);
  }
  // The callback is optional, and runs once per pass however many plugins changed.
  if (registry.list_mcp_plugins() != before && registry.mcp_plugins_changed) registry.mcp_plugins_changed();
}

asio::awaitable<void> plugin_reconcile_loop(std::shared_ptr<PluginRegistry> registry) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    // Listening before the pass: a wake-up given during it makes one more pass.
    auto listener = registry->reconcile_wakeup().listen(executor);
    co_await reconcile_plugins_once(*registry);
    // The deadline counts from the end of the pass: after a 40-second pass, the next starts at
    // most 640 seconds after this one began.
    co_await listener.wait(std::chrono::steady_clock::now() + kReconcileInterval);
  }
}

void start_plugin_reconciler(const asio::any_io_executor& executor, std::shared_ptr<PluginRegistry> registry) {
  // The coroutine holds its own shared_ptr, keeping the registry alive while the loop runs. Each
  // call starts another loop.
  asio::co_spawn(executor, plugin_reconcile_loop(std::move(registry)), asio::detached);
}

}  // namespace wendro::daemon::plugins
