/*
 * Checks the machine for an existing node, reports what it finds and can repair it. Both entry
 * points take the same path: gather the state, classify it, render the report, plan repairs, run
 * them, then gather and classify again. `doctor_node` serves `wendro doctor` and repairs only when
 * asked; `check_existing_node` decides whether an install may go ahead.
 */
#include "client/install/node_doctor.hpp"

#include <fmt/format.h>

#include "client/install/local_install.hpp"
#include "client/install/node_repair.hpp"
#include "client/install/prompts.hpp"

namespace wendro::client::install {

namespace {

// Builds the end of a sentence: descriptions A and B give "A, then B". An empty plan gives an
// empty string, so callers check for that first.
std::string joined_descriptions(const std::vector<RepairAction>& plan) {
  std::string out;
  for (const auto& a : plan) out += (out.empty() ? "" : ", then ") + action_description(a);
  return out;
}

// The context holds a pointer to `console`, not a copy, so the console must outlive the repair
// task.
RepairContext repair_context(const Console& console, const NodeCheckIo& io) {
  return RepairContext{.services = io.services, .console = &console, .root = io.root};
}

}  // namespace

// Succeeds when there is nothing to repair and also when repairs are merely suggested. After a
// repair, success means the plan ran; how the node stands is in the second report. `console` is a
// reference held across a suspension, so it must live until the task ends.
Task<Result<void>> doctor_node(bool fix, const Console& console, NodeCheckIo io) {
  auto state = gather_local_install_state(*io.services);
  auto verdict = classify_local_install(state);
  console.print(render_local_install_report(state, verdict));
  auto plan = plan_local_repairs(verdict, state);
  if (plan.empty()) co_return Result<void>{};
  if (!fix) {
    console.print(fmt::format("\nRun `wendro doctor --fix` as root to {}.\n", joined_descriptions(plan)));
    co_return Result<void>{};
  }
  console.print("\n");
  auto repair_context_arg = repair_context(console, io);
  auto repaired = co_await run_repair_plan(std::move(plan), state, std::move(repair_context_arg));
  if (!repaired) co_return repaired;
  // The repair changed services or files, so the earlier state and verdict no longer describe the
  // machine.
  state = gather_local_install_state(*io.services);
  verdict = classify_local_install(state);
  console.print("\n" + render_local_install_report(state, verdict));
  co_return Result<void>{};
}

// `GoOn` lets the install continue, `Done` means there is nothing left to install, and an error
// stops it.
Task<Result<ExistingNode>> check_existing_node(ExistingNodeFlags f, const Console& console, NodeCheckIo io) {
  // A user install sets up no system service and leaves those of the machine alone.
  if (f.user) co_return ExistingNode::GoOn;
  auto state = gather_local_install_state(*io.services);
  auto verdict = classify_local_install(state);
  if (verdict == LocalVerdict::NoDaemon) co_return ExistingNode::GoOn;
  const std::string report = render_local_install_report(state, verdict);
  if (verdict == LocalVerdict::DaemonRunning || verdict == LocalVerdict::DaemonStopped) {
    // Tested before the unattended modes, so `--reinstall` also works where no question can be
    // asked.
    if (f.reinstall) co_return ExistingNode::GoOn;
    if (f.non_interactive || f.json)
      co_return fail(
          "wendrod is already installed here. Pass --reinstall to replace its config (new token, cluster settings "
          "reset), or check it with `wendro doctor`");
    console.eprint(report);
    auto yes = confirm_yes_no(
        "\nReinstall and replace its config? This makes a new token and resets its cluster settings. [y/N]: ", false,
        console, *io.in);
    if (!yes) co_return std::unexpected(std::move(yes.error()));
    if (*yes) co_return ExistingNode::GoOn;
    console.print("Kept the existing install. `wendro update-node` updates it and `wendro doctor` checks it.\n");
    co_return ExistingNode::Done;
  }
  // The other eight verdicts arrive here, and `--reinstall` has no effect on them.
  console.eprint(report);
  // JSON mode refuses even when a plan exists.
  auto plan = plan_local_repairs(verdict, state);
  if (plan.empty() || f.json)
    co_return fail(
        "an existing node is on this machine, so `wendro install` will not create a second one. Resolve the state "
        "above, then check it with `wendro doctor`");
  console.eprint(fmt::format("\nTo repair it, wendro will {}.\n", joined_descriptions(plan)));
  // A non-interactive install repairs without asking; otherwise a declined question ends in an
  // error.
  if (!f.non_interactive) {
    auto yes = confirm_yes_no("Repair the existing node now? [Y/n]: ", true, console, *io.in);
    if (!yes) co_return std::unexpected(std::move(yes.error()));
    if (!*yes)
      co_return fail("install cancelled. Run `wendro doctor --fix` as root to repair the existing node");
  }
  auto repair_context_arg = repair_context(console, io);
  auto repaired = co_await run_repair_plan(std::move(plan), state, std::move(repair_context_arg));
  if (!repaired) co_return std::unexpected(std::move(repaired.error()));
  state = gather_local_install_state(*io.services);
  verdict = classify_local_install(state);
  // The repair may have left no daemon, in which case the install proceeds. Anything but a running
  // daemon, including a stopped one, is an error.
  if (verdict == LocalVerdict::NoDaemon) co_return ExistingNode::GoOn;
  if (verdict == LocalVerdict::DaemonRunning) {
    console.print("\nThis node now runs wendrod with its existing config, token and sessions. Nothing else to install.\n");
    co_return ExistingNode::Done;
  }
  console.eprint("\n" + render_local_install_report(state, verdict));
  co_return fail("the existing node still needs attention; see `wendro doctor`");
}

}  // namespace wendro::client::install
