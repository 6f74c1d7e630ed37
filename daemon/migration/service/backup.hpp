#pragma once
// The snapshot of the former service taken before the migration changes anything, so that a
// rollback can register it again as it was: on Linux its systemd unit file, the unit's drop-ins
// and whether it was enabled and active; "standalone" when the former node ran without a
// service. Written as indented JSON among the rollback artifacts.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/core/layout.hpp"
#include "util/error.hpp"

namespace wendro::migration {

struct ServiceDropIn {
  std::filesystem::path path;
  std::string contents;
  bool operator==(const ServiceDropIn&) const = default;
};

struct LinuxServiceBackup {
  std::filesystem::path fragment_path;
  std::string fragment;
  std::vector<ServiceDropIn> drop_ins;
  bool was_enabled = false;
  bool was_active = false;
  bool operator==(const LinuxServiceBackup&) const = default;
};

struct StandaloneService {
  bool operator==(const StandaloneService&) const = default;
};

using ServiceBackup = std::variant<StandaloneService, LinuxServiceBackup>;

// The field a key of the Linux variant's object names, in its declared order (fragment_path,
// fragment, drop_ins, was_enabled, was_active), or kIgnoredBackupField: the key as a whole,
// byte for byte. The reader skips ignored keys, so a back-up with extra keys still reads.
inline constexpr std::size_t kIgnoredBackupField = 5;
std::size_t identify_linux_service_backup_field(std::string_view key);

// "platform" first, then the variant's fields; two spaces a level.
Result<std::string> write_service_backup(const ServiceBackup& backup);
Result<ServiceBackup> read_service_backup(std::string_view json_text);

// What the capture asks of systemd (the real ones run `systemctl` with argument lists).
struct SystemdQueries {
  // "systemctl show <unit> --property=<p> --value", trimmed; an error when it does not run or fails.
  std::function<Result<std::string>(std::string_view unit, std::string_view property)> show_value;
  // Whether "systemctl <verb> <unit>" exits 0; false when it cannot start.
  std::function<bool(std::string_view verb, std::string_view unit)> succeeds;
  // Whether systemd manages this machine; without it the former service counts as not
  // registered (a machine without systemd, such as a CI container).
  std::function<bool()> available;
  // Where a unit installed by hand would be.
  std::filesystem::path system_unit_dir = "/etc/systemd/system";
};
SystemdQueries real_systemd_queries();

// The snapshot of "zaphd" for `platform`, already written as JSON; nothing on the system changes.
Result<std::string> capture_former_service(LayoutPlatform platform, const SystemdQueries& systemd = real_systemd_queries());

}  // namespace wendro::migration
