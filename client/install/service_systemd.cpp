#include "client/install/service_systemd.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/platform/process/process.hpp"
#include "util/self_replace/guarded_swap.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::install {
namespace fs = std::filesystem;

Result<fs::path> unit_path(bool user_install) {
  if (!user_install) return fs::path("/etc/systemd/system") / "wendrod.service";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (xdg && *xdg == '/') base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = fs::path(home) / ".config";
  else return fail("could not determine the home directory");
  return base / "systemd" / "user" / "wendrod.service";
}

std::string unit_text(const fs::path& daemon, const std::optional<fs::path>& config, bool user_install) {
  // A path with a space, quote, backslash or specifier is quoted (systemd splits ExecStart at
  // spaces); a plain one is written as it is, which is what `daemon status` reads back.
  auto quoted = [](const fs::path& p) {
    if (p.string().find_first_of(" \t\"'\\%") == std::string::npos) return p.string();
    std::string out = "\"";
    for (char c : p.string()) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '%') out += '%';  // a specifier otherwise
      out += c;
    }
    return out + "\"";
  };
  return fmt::format(
      "[Unit]\nDescription=Wendro daemon - manages coding-agent sessions remotely\nAfter=network-online.target\n"
      "Wants=network-online.target\nStartLimitIntervalSec=60\nStartLimitBurst=3\n\n"
      "[Service]\nExecStart={}{}\nRestart=on-failure\nRestartSec=5\nKillMode=process\n"
      "SuccessExitStatus={}\nRestartForceExitStatus={}\n\n"
      "[Install]\nWantedBy={}\n",
      // An update exits with this status once the new build is in place, to be started again.
      quoted(daemon), config ? " --config " + quoted(*config) : std::string(), self_replace::kRestartIntoUpdateStatus, self_replace::kRestartIntoUpdateStatus,
      user_install ? "default.target" : "multi-user.target");
}

namespace {
bool reporting_mode() {
  const char* mode = std::getenv("WENDRO_SERVICE_MANAGER");
  return mode && std::string_view(mode) == "report";
}
}  // namespace

ServiceLayer ServiceLayer::from_environment(const Console& console) { return ServiceLayer(&console, reporting_mode()); }
ServiceLayer ServiceLayer::from_environment() { return ServiceLayer(nullptr, reporting_mode()); }

std::vector<std::string> ServiceLayer::argv(bool user_install, std::vector<std::string> args) const {
  std::vector<std::string> out;
  if (user_install) out.push_back("--user");
  for (auto& a : args) out.push_back(std::move(a));
  return out;
}

Result<platform::RunOutput> ServiceLayer::run(bool user_install, std::vector<std::string> args,
                                              std::chrono::seconds limit) const {
  auto full = argv(user_install, std::move(args));
  if (reporting_) {
    const std::string line = fmt::format("would run: systemctl {}\n", fmt::join(full, " "));
    if (console_) console_->eprint(line);
    else std::fwrite(line.data(), 1, line.size(), stderr);
    return platform::RunOutput{.status = {.code = 0, .signal = 0}, .out = {}, .err = {}, .timed_out = false};
  }
  auto program = platform::find_on_path("systemctl");
  if (!program) return fail("systemctl was not found on PATH (is this a systemd host?)");
  platform::ProcessOptions options;
  options.program = *program;
  options.args = full;
  auto ran = platform::run(std::move(options), "", limit);
  if (!ran) return std::unexpected(std::move(ran.error()).context(fmt::format("systemctl {}", fmt::join(full, " "))));
  return ran;
}

Result<void> ServiceLayer::systemctl(bool user_install, std::vector<std::string> args) const {
  const std::string shown = fmt::format("{}", fmt::join(argv(user_install, args), " "));
  auto ran = run(user_install, std::move(args), std::chrono::seconds(60));
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->timed_out) return failf("systemctl {} did not finish within 60 s", shown);
  if (!ran->status.success())
    return failf("systemctl {} failed ({}): {}", shown, ran->status.describe(), text::trim_space(ran->err));
  return {};
}

bool ServiceLayer::unit_exists(bool user_install) const {
  if (reporting_) return false;
  auto ran = run(user_install, {"show", "-p", "LoadState", "--value", std::string(kServiceName)}, std::chrono::seconds(30));
  return ran && ran->status.success() && text::trim_space(ran->out) == "loaded";
}

}  // namespace wendro::client::install
