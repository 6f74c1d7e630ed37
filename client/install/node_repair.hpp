#pragma once
// Performing a node's repair plan on its own machine: systemd actions on the units "wendrod"
// and "zaphd" (through the one service layer), the former daemon asked to update itself, and
// this release's daemon (the `wendrod` beside this client) written over the former program.
// Several actions end by waiting until the node's own cutover from zaphd to wendrod finished.

#include <chrono>
#include <vector>

#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "client/install/local_install.hpp"
#include "util/error.hpp"

namespace wendro::client::install {

struct RepairContext {
  const ServiceLayer* services = nullptr;
  const Console* console = nullptr;
  bool root = false;  // the plan needs root unless it only asks the running daemon to update
  std::chrono::seconds poll = std::chrono::seconds(2);
};

// Runs the actions in order, each announced as "==> Description"; the first error ends it.
Task<Result<void>> run_repair_plan(std::vector<RepairAction> plan, LocalInstallState state, RepairContext context);

// Until "wendrod" runs and "zaphd" does not, at most `limit`.
Task<Result<void>> wait_for_cutover(std::chrono::seconds limit, RepairContext context);

// Why a daemon program would not cut over on its own (its `migrate-layout --dry-run --json`),
// or the dry run's own failure as text; none when it cannot run or names no blocker.
std::optional<std::string> cutover_dry_run_blocker(const ServiceInfo& service);
// The dry run's answer read: the exit status, standard error and standard output.
std::optional<std::string> read_cutover_dry_run(int exit_code, std::string_view out, std::string_view err);

// This release's daemon (`payload`) written over `target` through "<target stem>.wendro-new"
// beside it and a rename; a failed rename leaves the target as it was.
Result<void> stage_daemon_payload(const std::filesystem::path& target, const std::filesystem::path& payload);

// The "version" member of an /identify answer (status 200, JSON body).
std::optional<std::string> identify_reply_version(std::string_view answer);

}  // namespace wendro::client::install
