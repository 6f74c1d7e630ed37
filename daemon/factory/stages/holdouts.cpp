#include "daemon/factory/stages/holdouts.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "daemon/factory/briefs/follow_ups.hpp"
#include "daemon/config/programs/sandbox_registry.hpp"
#include "daemon/db/factory/factory_items.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/engine/store_records.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/folder_mirror.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/projects/holdouts.hpp"
#include "daemon/factory/stages/folder_run.hpp"
#include "daemon/factory/stages/review.hpp"
#include "daemon/factory/stages/run_place.hpp"
#include "protocol/rec/rec.hpp"
#include "util/platform/programs/helper_program.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using log::kv;
using S = FactoryState;
using Outcome = StepOutcome;

constexpr std::string_view kStage = "holdouts";
constexpr std::string_view kWork = "/root/holdout";

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

// Where `incus` is looked for: the system's search path, or a test build's own folder list.
std::optional<fs::path> incus_program() {
#ifdef WENDRO_TEST_HOOKS
  if (const char* path = ::getenv("WENDRO_TEST_FACTORY_PROGRAM_PATH"); path && *path) return platform::find_trusted_program("incus", path);
#endif
  return platform::find_trusted_program("incus");
}

// The last bytes of a text, cut forward to a character boundary.
std::string last_bytes(std::string text, std::size_t n) {
  if (text.size() <= n) return text;
  std::size_t at = text.size() - n;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return text.substr(at);
}

struct ScenarioRun {
  std::string name;
  bool passed = false;
  std::string output;
};

// Steps inside the container, from the copy to the last scenario. The container is removed by
// the caller whatever this answers.
boost::asio::awaitable<Result<std::vector<ScenarioRun>>> run_in_container(const std::string& container, const std::string& sandbox,
                                                                          const fs::path& bundle, const std::string& branch,
                                                                          const std::string& setup,
                                                                          const std::vector<FactoryHoldout>& scenarios) {
  const std::string snapshot = fmt::format("{}/{}", sandbox, "clean");
  std::vector<std::string> copy = {"copy", snapshot, container, "--ephemeral"};
  if (auto copied = co_await incus_checked(std::move(copy), kIncusTimeout); !copied) {
    Error e = std::move(copied.error());
    co_return std::unexpected(std::move(e).context(fmt::format("could not copy {}; does the factory machine have a `{}` snapshot?", snapshot, "clean")));
  }
  const std::string work(kWork), no_input;
  const std::string scenario_dir = fmt::format("{}/scenarios", work);
  const std::string repo = fmt::format("{}/repo", work);
  const std::vector<std::vector<std::string>> steps = {
      {"config", "device", "remove", container, "home"},
      {"start", container},
      {"exec", container, "--", "mkdir", "-p", scenario_dir},
      {"file", "push", bundle.string(), fmt::format("{}{}/change.bundle", container, work)}};
  for (std::vector<std::string> args : steps)
    if (auto ran = co_await incus_checked(std::move(args), kIncusTimeout); !ran) co_return std::unexpected(std::move(ran.error()));
  const std::string prepare = fmt::format("cd {} && git clone --quiet --branch {} change.bundle repo && cd repo && {}", work, branch, setup);
  std::vector<std::string> clone = {"exec", container, "--cwd", work, "--", "sh", "-c", prepare};
  auto prepared = co_await incus_output(std::move(clone), kIncusTimeout, no_input);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  if (!prepared->ok) co_return failf("the holdout clone or `{}` failed: {}", setup, trimmed(prepared->output));

  std::vector<ScenarioRun> runs;
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    const std::string path = fmt::format("{}/scenarios/{}.sh", work, i);
    std::vector<std::string> push = {"file", "push", "--mode", "0700", "-", container + path};
    std::string script = scenarios[i].script;
    auto pushed = co_await incus_output(std::move(push), kIncusTimeout, std::move(script));
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    if (!pushed->ok) co_return failf("could not push holdout scenario: {}", trimmed(pushed->output));
    std::vector<std::string> exec = {"exec", container, "--cwd", repo, "--env", "CI=1", "--", "sh", path};
    auto ran = co_await incus_output(std::move(exec), kIncusTimeout, no_input);
    if (ran) runs.push_back({scenarios[i].name, ran->ok, std::move(ran->output)});
    else runs.push_back({scenarios[i].name, false, ran.error().to_string()});
  }
  co_return runs;
}

Result<std::vector<FactoryHoldout>> project_scenarios(const FactoryEngine& engine, const Uuid& project_id) {
  auto db = engine.store();
  if (!db) return std::unexpected(std::move(db.error()));
  auto rows = db::load_factory_holdouts(**db, project_id.to_string());
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<FactoryHoldout> out;
  for (const auto& row : *rows) {
    auto holdout = rec::read<FactoryHoldout>(row);
    if (!holdout) return std::unexpected(std::move(holdout.error()));
    out.push_back(std::move(*holdout));
  }
  return out;
}

}  // namespace

boost::asio::awaitable<Result<IncusRun>> incus_output(std::vector<std::string> args, std::chrono::seconds timeout, std::string input) {
  const auto program = incus_program();
  if (!program) co_return fail("failed to start the command: `incus` is not installed on this node");
  platform::ProcessOptions options;
  options.program = *program;
  options.args = std::move(args);
  options.env = platform::Environment::inherited();
  options.env.add("LC_ALL", "C");
  auto ran = co_await platform::run_captured(std::move(options), std::move(input), timeout);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  co_return IncusRun{last_bytes(ran->out, kIncusOutputBytes) + ran->err, ran->exit_code == 0};
}

boost::asio::awaitable<Result<void>> incus_checked(std::vector<std::string> args, std::chrono::seconds timeout) {
  const std::string shown = joined(args), no_input;
  auto ran = co_await incus_output(std::move(args), timeout, no_input);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (!ran->ok) co_return failf("incus {} failed: {}", shown, trimmed(ran->output));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<StepOutcome>> run_holdouts(const FactoryEngine& engine, FactoryItem& item, Internal& internal) {
  auto scenarios = project_scenarios(engine, item.project_id);
  if (!scenarios) co_return std::unexpected(std::move(scenarios.error()));
  if (!internal.pushed_sha) co_return fail("the factory never pushed this item");
  if (scenarios->empty()) {
    internal.holdouts_sha = internal.pushed_sha;
    named_entry(item, kStage).status = FactoryStageStatus::Skipped;
    co_return co_await folder_ready(engine, item, internal);
  }
  const std::string account = internal.run_as.value_or("wendro-factory");
  const auto sandbox = config::sandbox_for_user(account);
  if (!sandbox)
    co_return Outcome{Outcome::WaitOwner{fmt::format(
        "{} has holdout scenarios, which run only on a factory machine: add a [sandboxes] entry for {} on this node", item.repo, account)}};
  auto project = load_item_project(engine, item);
  if (!project) co_return std::unexpected(std::move(project.error()));
  auto place = run_place(item, internal);
  if (!place) co_return std::unexpected(std::move(place.error()));
  auto rules = co_await run_rules(engine, *project, *place);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  if (!item.branch) co_return fail("the item has no branch yet");
  const std::string branch = *item.branch;
  const std::string item_id = item.id.to_string();

  const fs::path scratch = engine.factory_dir() / "scratch";
  std::error_code ec;
  fs::create_directories(scratch, ec);
  if (ec) co_return failf("could not create {}: {}", scratch.string(), ec.message());
  const fs::path bundle = scratch / fmt::format("holdout-{}.bundle", item_id);
  // The delivered branch as the project's mirror holds it: the daemon's own, never the clone's.
  std::vector<std::string> make = {"bundle", "create", "--quiet", bundle.string(), "refs/heads/" + branch};
  auto mirror_path = item_mirror(engine, item);
  if (!mirror_path) co_return std::unexpected(std::move(mirror_path.error()));
  const fs::path mirror = *mirror_path;
  if (auto bundled = co_await run_git_checked(mirror, std::move(make), kIncusTimeout); !bundled) {
    fs::remove(bundle, ec);
    co_return std::unexpected(std::move(bundled.error()));
  }

  Result<std::vector<ScenarioRun>> runs = failf("'{}' is not a factory branch name", branch);
  if (holdout_branch_name_ok(branch)) {
    const std::string container = holdout_run_id(item.id);
    // A container left by an earlier attempt (a daemon that stopped half way) goes first.
    const std::string no_input;
    std::vector<std::string> stale = {"delete", "--force", container};
    (void)co_await incus_output(std::move(stale), kIncusTimeout, no_input);
    runs = co_await run_in_container(container, *sandbox, bundle, branch, rules->setup, *scenarios);
    std::vector<std::string> remove = {"delete", "--force", container};
    if (auto removed = co_await incus_checked(std::move(remove), kIncusTimeout); !removed)
      factory_log().warn("could not remove a holdout container", {kv("container", container), kv("error", removed.error().to_string())});
  }
  if (fs::remove(bundle, ec); ec)
    factory_log().warn("could not remove the holdout bundle", {kv("item_id", item_id), kv("error", ec.message())});
  if (!runs) co_return std::unexpected(std::move(runs.error()));

  std::vector<HoldoutOutcome> outcomes;
  std::vector<HoldoutFailure> failures;
  for (const auto& r : *runs) {
    outcomes.push_back({r.name, r.passed});
    if (!r.passed) failures.push_back({r.name, r.output});
  }
  const FactoryHoldoutResult result = holdout_result(outcomes, Timestamp::now());
  internal.holdouts_sha = internal.pushed_sha;
  item.holdouts = result;
  factory_log().info("holdout scenarios ran", {kv("item_id", item_id), kv("passed", std::to_string(result.passed)),
                                               kv("total", std::to_string(result.total))});
  if (holdouts_pass(result, rules->holdout_pass_rate)) {
    named_entry(item, kStage).status = FactoryStageStatus::Passed;
    co_return co_await folder_ready(engine, item, internal);
  }
  named_entry(item, kStage).status = FactoryStageStatus::Failed;
  if (internal.ci_budget_used >= rules->max_ci_fix_attempts)
    co_return Outcome{Outcome::StopAtLimit{holdout_failure_report(rules->max_ci_fix_attempts, failures),
                                           FactoryLimit{FactoryLimit::CiFixAttempts{rules->max_ci_fix_attempts}}}};
  internal.ci_budget_used += 1;
  item.ci_fix_attempts += 1;
  std::string brief = holdouts_failed_message(result.failed, result.total);
  auto sent = co_await send_item_turn(engine, item, internal, std::move(brief));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  internal.fix_trigger = FixTrigger::Holdouts;
  co_return Outcome{Outcome::SetState{S::CiFixing}};
}

}  // namespace wendro::factory
