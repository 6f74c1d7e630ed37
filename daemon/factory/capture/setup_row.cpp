/*
 * Builds the capture row by finding the OS accounts behind this node's projects, running the probe
 * script as each, and handing the results to `capture_check`. A project that can't be resolved
 * drops out alone, while a failure to list projects drops the whole row. A probe that fails still
 * yields a result with its error, so the row shows it. Shell and account lookup come in through
 * `CaptureRowOptions`, with the real ones filled in when empty.
 */
#include "daemon/factory/capture/setup_row.hpp"

#include <set>
#include <system_error>
#include <vector>

#include "daemon/factory/briefs/quoting.hpp"
#include "daemon/factory/cards/card_checks.hpp"
#include "daemon/factory/capture/capture_tools.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/runs/clones.hpp"
#include "daemon/factory/stages/folder_run.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;
using log::kv;

// The output prefixes must match `parse_capture_probe`. The `break` ends the browser search at the
// first hit, so at most one path is printed. "playwright" stands for a Chromium folder in
// Playwright's cache under `$HOME`, not a command on the path, which is why the result depends on
// the account.
const std::string_view kSetupCaptureProbe =
    "for t in google-chrome chromium chromium-browser ffmpeg xvfb-run vhs asciinema agg adb godot; do command -v \"$t\" >/dev/null "
    "2>&1 && echo \"tool:$t\"; done; for b in google-chrome chromium chromium-browser; do p=$(command -v \"$b\" 2>/dev/null) && { "
    "echo \"browser:$p\"; break; }; done; command -v npx >/dev/null 2>&1 && echo tool:npx; if ls \"$HOME/.cache/ms-playwright\" "
    "2>/dev/null | grep -q chromium; then echo tool:playwright; fi; true";

namespace {

// The account's factory folder when it is a folder, else the system's temporary folder.
fs::path probe_folder(std::string_view account) {
  // With an error code these calls don't throw: a folder that can't be examined counts as missing,
  // and a failed temporary folder lookup gives an empty path.
  std::error_code ec;
  if (auto folder = factory_user_dir_path(account); folder && fs::is_directory(*folder, ec)) return *folder;
  return fs::temp_directory_path(ec);
}

// `run_shell` is held by reference across the wait, so it must outlive this coroutine; the caller
// awaits it at once with the function in its own frame. `account` is taken by value for the same
// reason.
boost::asio::awaitable<RunnerCapture> probe_account(const AccountShell& run_shell, std::string account) {
  RunnerCapture result{account, std::nullopt, {}};
  const fs::path folder = probe_folder(account);
  std::string script(kSetupCaptureProbe);
  auto ran = co_await run_shell(account, folder, std::move(script), kSetupCaptureTimeout);
  if (!ran) {
    result.error = ran.error().to_string();
  } else if (ran->exit_code != 0) {
    // Uses whichever stream has text; when both do, standard output comes first and errors follow
    // on a new line.
    const std::string output = ran->err.empty() ? ran->out : ran->out.empty() ? ran->err : ran->out + "\n" + ran->err;
    result.error = clean_output_tail(output);
    // A failure that printed nothing still says how it ended.
    if (result.error.empty()) result.error = platform::command_failure_text("the probe", *ran);
  } else {
    result.probe = parse_capture_probe(ran->out);
  }
  co_return result;
}

}  // namespace

// `account_exists` is asked only for folder projects; the account of any other source is returned
// without that lookup.
Result<std::string> capture_account(const FactoryProject& project, const std::function<bool(std::string_view)>& account_exists) {
  if (!std::holds_alternative<FactoryProjectSource::Folder>(project.source.v)) return factory_os_user(project);
  auto account = folder_run_account(project);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!account_exists(*account)) return failf("the OS user '{}' does not exist on this node", *account);
  return account;
}

// `options` is taken by value, so the defaults set below live in the coroutine's frame through
// every probe. `engine` is a reference and must stay alive until the row is returned.
boost::asio::awaitable<std::optional<AiSetupCheck>> factory_capture_row(const FactoryEngine& engine, CaptureRowOptions options) {
  if (!engine.flag_on("factory.evidence")) co_return std::nullopt;
  if (!options.run_shell)
    options.run_shell = [](std::string account, fs::path folder, std::string script, std::chrono::seconds timeout) {
      return run_script_as(std::move(account), std::move(folder), std::move(script), timeout);
    };
  if (!options.account_exists) options.account_exists = [](std::string_view name) { return node_account(name).has_value(); };
  auto projects = load_parsed_projects(engine);
  if (!projects) {
    factory_log().warn("factory capture check could not list projects", {kv("error", projects.error().to_string())});
    co_return std::nullopt;
  }
  // Ascending by account name: the probes run in that order.
  std::set<std::string> accounts;
  for (const auto& parsed : *projects) {
    const FactoryProject& project = parsed->record;
    if (project.removed) continue;
    auto runner = project_runner_node(engine, project);
    if (!runner) {
      factory_log().debug("factory project has no runner", {kv("project_id", project.id.to_string()), kv("error", runner.error().to_string())});
      continue;
    }
    // Another node's project is skipped before its account is looked up, since that account need
    // not exist here.
    if (!engine.is_this_node(*runner)) continue;
    auto account = capture_account(project, options.account_exists);
    if (!account) {
      factory_log().debug("factory capture check skips a project",
                          {kv("project_id", project.id.to_string()), kv("error", account.error().to_string())});
      continue;
    }
    // Projects sharing an account are probed once: accounts b, a, b give two probes, a then b.
    accounts.insert(std::move(*account));
  }
  std::vector<RunnerCapture> results;
  for (const std::string& account : accounts) {
    // Each probe is awaited before the next starts, so the time limits add up: three accounts that
    // all run into the 20 seconds take about a minute.
    RunnerCapture result = co_await probe_account(options.run_shell, account);
    results.push_back(std::move(result));
  }
  // When no project qualifies this is still a row, Ok with no detail, unlike the empty results
  // above.
  co_return capture_check(results);
}

}  // namespace wendro::factory
