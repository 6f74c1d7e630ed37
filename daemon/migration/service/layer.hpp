#pragma once
// The one layer through which the layout migration reaches systemd: its queries (those of the
// former service's capture) and the commands it runs ("systemctl ...", "systemd-run ...").
// In reporting mode nothing runs: every command is appended, one line each, to
// <state>/commands.log and acted out on a small model of systemd kept in the same folder (a
// unit is loaded while its file is in the unit folder; "<unit>.enabled" and "<unit>.active"
// mark its state), so a whole migration can be carried out and checked without systemd.
// WENDRO_SERVICE_MANAGER=report:<folder> selects it for a process; "report" alone, as for the
// client's installer, knows no unit and writes each command to standard error.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/migration/service/backup.hpp"
#include "util/error.hpp"

namespace wendro::migration {

struct ServiceLayer {
  SystemdQueries query;
  // `program` ("systemctl" or "systemd-run") with `args`; fails with
  // "{program} {args} failed: {output}" when it does not exit 0.
  std::function<Result<void>(std::string_view program, const std::vector<std::string>& args)> run;
  bool reporting = false;
};

// The machine's systemd; systemctl runs with --user when this process is not root.
ServiceLayer real_service_layer();
// The model in `state_dir`; units live in `unit_dir`. An empty `state_dir` models nothing.
ServiceLayer reporting_service_layer(const std::filesystem::path& state_dir, const std::filesystem::path& unit_dir);
// Reporting when WENDRO_SERVICE_MANAGER is "report:<folder>" (its units in "<folder>/units"),
// else the real one.
ServiceLayer service_layer_from_environment();

// The recorded commands of a reporting layer's folder, in order.
std::vector<std::string> reported_commands(const std::filesystem::path& state_dir);

}  // namespace wendro::migration
