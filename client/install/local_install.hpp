#pragma once
// The local half of `wendro doctor` and the install's check for a node already on this
// machine: the systemd units "wendrod" and "zaphd" (the former product's daemon), the former
// product's leftovers on disk and the layout migration journal, classified into one of eleven
// situations, the "Local install" report and the repairs each situation calls for.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/install/service_systemd.hpp"

namespace wendro::client::install {

inline constexpr std::string_view kLegacyServiceName = "zaphd";

enum class ServiceState { Missing, Stopped, Running, Other };

struct ServiceInfo {
  ServiceState state = ServiceState::Missing;
  std::string other;  // the state word systemd printed, for Other
  std::optional<std::filesystem::path> program, config;  // from the unit's ExecStart
  bool user_unit = false;
};

struct CutoverJournal {
  std::string phase;
  std::optional<std::string> target_version, last_error;
  std::optional<std::chrono::seconds> age;
};
struct JournalUnreadable {
  std::string message;
};
using JournalState = std::variant<std::monostate, JournalUnreadable, CutoverJournal>;

struct LocalInstallState {
  std::vector<std::filesystem::path> former_paths;
  ServiceInfo daemon_service, legacy_service;
  JournalState journal;
};

enum class LocalVerdict {
  NoDaemon,
  DaemonRunning,
  DaemonStopped,
  LegacyRunningBeside,
  CutoverInProgress,
  CutoverStalled,
  CutoverRolledBack,
  LegacyProgramMissing,
  LegacyStopped,
  LegacyRunning,
  LegacyDataOnly,
};

struct RepairAction {
  enum class Kind {
    StartService,
    StopDisableLegacy,
    UpdateNode,
    ReplaceLegacyProgram,
    RollBackCutover,
    RemoveLegacyService,
    RemoveLeftoverDaemonService,
  };
  Kind kind;
  std::string service;  // StartService only
  bool operator==(const RepairAction&) const = default;
};

// PROGRAMDATA/Wendro/migration when set, else the same folder below the daemon's data folder
// (${XDG_DATA_HOME:-~/.local/share}/wendro), where the daemon keeps it.
std::filesystem::path cutover_journal_dir();
// The newest "record-*.json" of <dir>/records.
JournalState read_cutover_journal(const std::filesystem::path& journal_dir);
// The former product's files that exist: the former unit's config, its per-user config file
// and data folder, and its usual program places.
std::vector<std::filesystem::path> find_former_install_paths(const ServiceInfo& legacy);

// The unit file of `name` (the user unit first, then the system units) read for its program and
// config; its state from systemd. Without a running systemd (/run/systemd/system missing) the
// former unit counts as not registered and an installed daemon unit as stopped.
ServiceInfo query_service(std::string_view name, const ServiceLayer& services);
// ExecStart's program and the value after --config, from a unit file's text.
void read_unit_exec(std::string_view unit_text, ServiceInfo& info);

LocalInstallState gather_local_install_state(const ServiceLayer& services);
LocalVerdict classify_local_install(const LocalInstallState& state);
std::string describe_service(const ServiceInfo& service);
std::string render_local_install_report(const LocalInstallState& state, LocalVerdict verdict);
std::vector<RepairAction> plan_local_repairs(LocalVerdict verdict, const LocalInstallState& state);
std::string action_description(const RepairAction& action);
std::string capitalize_first(std::string_view text);

}  // namespace wendro::client::install
