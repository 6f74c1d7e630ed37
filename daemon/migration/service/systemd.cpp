#include "daemon/migration/service/systemd.hpp"

#include <unistd.h>

#include <chrono>
#include <system_error>
#include <vector>

#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {
constexpr std::chrono::seconds kSystemctlTimeout{15};
}

bool systemd_available(const fs::path& run_dir, std::string_view search_path) {
  std::error_code ec;
  if (!fs::is_directory(run_dir, ec)) return false;
  return platform::find_in_path_list("systemd-run", search_path).has_value() &&
         platform::find_in_path_list("systemctl", search_path).has_value();
}

bool systemd_available() { return systemd_available(fs::path(kSystemdRunDir), platform::search_path()); }

Result<std::string> systemctl_show_value(std::string_view unit, std::string_view property) {
  auto systemctl = platform::find_in_path_list("systemctl", platform::search_path());
  if (!systemctl) return failf("running systemctl show for {}: systemctl was not found", unit);
  platform::ProcessOptions o;
  o.program = *systemctl;
  if (::geteuid() != 0) o.args.push_back("--user");
  o.args.insert(o.args.end(), {"show", std::string(unit), fmt::format("--property={}", property), "--value"});
  auto ran = platform::run(std::move(o), {}, kSystemctlTimeout);
  if (!ran) return std::unexpected(std::move(ran.error()).context(fmt::format("running systemctl show for {}", unit)));
  if (ran->timed_out) return failf("running systemctl show for {}: timed out", unit);
  if (!ran->status.success())
    return failf("systemctl show {} {} failed: {}", unit, property,
                 text::trim_unicode_space(text::lossy_utf8(ran->err)));
  return std::string(text::trim_unicode_space(text::lossy_utf8(ran->out)));
}

Result<std::optional<std::string>> locate_systemd_unit(std::string_view unit) {
  auto load = systemctl_show_value(unit, "LoadState");
  if (!load) return std::unexpected(load.error());
  if (*load == "not-found") return std::optional<std::string>{};
  auto fragment = systemctl_show_value(unit, "FragmentPath");
  if (!fragment) return std::unexpected(fragment.error());
  if (fragment->empty()) return std::optional<std::string>(fmt::format("systemd:{}", unit));
  return std::optional<std::string>(std::move(*fragment));
}

}  // namespace wendro::migration
