#pragma once
// The one layer through which the install and the local daemon commands touch systemd: the
// unit text, the unit file's place, and `systemctl` run with argument lists (never a shell).
// In reporting mode (WENDRO_SERVICE_MANAGER=report) nothing is run: each command is written
// to standard error as "would run: systemctl ...", so an install can be checked on a machine
// without systemd or without touching the machine's services.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/console.hpp"
#include "util/error.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::client::install {

inline constexpr std::string_view kServiceName = "wendrod";

// "/etc/systemd/system/wendrod.service" for a system install, else
// "${XDG_CONFIG_HOME:-~/.config}/systemd/user/wendrod.service".
Result<std::filesystem::path> unit_path(bool user_install);

// The unit: restarts on failure, and stops only the daemon's own process so that terminal
// holders survive a daemon restart. Without `config` the daemon reads its default one and
// keeps its data in its default folder, where the client looks for it; a `--config` path
// puts the data beside that file.
std::string unit_text(const std::filesystem::path& daemon, const std::optional<std::filesystem::path>& config,
                      bool user_install);

class ServiceLayer {
 public:
  // The mode comes from the environment once; reports go to `console`'s error stream.
  static ServiceLayer from_environment(const Console& console);
  static ServiceLayer from_environment();  // reports to standard error

  bool reporting() const { return reporting_; }
  // "systemctl [--user] ARGS..."; in reporting mode only written out. Fails with the
  // program's own error text when it exits with another code.
  Result<void> systemctl(bool user_install, std::vector<std::string> args) const;
  // The run itself, for callers that read systemctl's output; in reporting mode a success
  // with no output.
  Result<platform::RunOutput> run(bool user_install, std::vector<std::string> args,
                                  std::chrono::seconds limit = std::chrono::seconds(90)) const;
  // Whether the unit is loaded (false in reporting mode or without systemd).
  bool unit_exists(bool user_install) const;

 private:
  ServiceLayer(const Console* console, bool reporting) : console_(console), reporting_(reporting) {}
  std::vector<std::string> argv(bool user_install, std::vector<std::string> args) const;
  const Console* console_;
  bool reporting_;
};

}  // namespace wendro::client::install
