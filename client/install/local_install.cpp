#include "client/install/local_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/json/parser.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::install {
namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

std::optional<fs::path> xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

bool working_phase(std::string_view phase) {
  for (std::string_view p : {"staged", "staging", "executing", "failed", "rolling_back", "helper_launched"})
    if (phase == p) return true;
  return false;
}

const CutoverJournal* read_journal(const LocalInstallState& s) { return std::get_if<CutoverJournal>(&s.journal); }

bool program_missing(const ServiceInfo& s) { return s.program && !path_exists(*s.program); }

std::string_view state_word(const ServiceInfo& s) {
  switch (s.state) {
    case ServiceState::Missing: return "not installed";
    case ServiceState::Stopped: return "stopped";
    case ServiceState::Running: return "running";
    case ServiceState::Other: return s.other;
  }
  return "";
}

std::string explanation(const LocalInstallState& s, LocalVerdict v) {
  const CutoverJournal* j = read_journal(s);
  const std::string phase = j ? j->phase : std::string();
  const std::string target = j && j->target_version ? *j->target_version : "unknown";
  const std::string last_error = j && j->last_error ? *j->last_error : "no error recorded";
  const bool legacy_running = s.legacy_service.state == ServiceState::Running;
  switch (v) {
    case LocalVerdict::NoDaemon: return "No Wendro daemon is installed on this machine. Run `wendro install` to set one up.";
    case LocalVerdict::DaemonRunning:
      return s.legacy_service.state == ServiceState::Missing
                 ? "wendrod is running."
                 : "wendrod is running. The old zaphd service stays registered but disabled until the rollback window "
                   "ends.";
    case LocalVerdict::DaemonStopped: return "The wendrod service is installed but not running.";
    case LocalVerdict::LegacyRunningBeside:
      return "The old zaphd daemon is running although wendrod is installed. Only wendrod may run on a node.";
    case LocalVerdict::CutoverInProgress:
      return fmt::format("The Zaph to Wendro cutover is in progress (journal phase `{}`). It finishes on its own, and a "
                         "cutover cut short by a reboot resumes at the next boot. Check again in a minute.",
                         phase);
    case LocalVerdict::CutoverStalled:
      return fmt::format("The Zaph to Wendro cutover stopped part-way (journal phase `{}`: {}) and will not finish on "
                         "its own; {}.",
                         phase, last_error, legacy_running ? "zaphd keeps the node running" : "the node is down");
    case LocalVerdict::CutoverRolledBack:
      return fmt::format("This is a Zaph-era node. Its cutover to Wendro v{} failed and was rolled back: {}. The node "
                         "keeps working as zaphd, and each newer daemon version retries the cutover once.",
                         target, last_error);
    case LocalVerdict::LegacyProgramMissing:
      return fmt::format("The zaphd service is registered, but its program {} no longer exists.",
                         s.legacy_service.program ? s.legacy_service.program->string() : std::string());
    case LocalVerdict::LegacyStopped:
      return "This is a Zaph-era node: the zaphd service is installed but stopped. It holds this node's sessions, token "
             "and cluster identity, so it is upgraded in place rather than replaced.";
    case LocalVerdict::LegacyRunning:
      return "This is a Zaph-era node still running as zaphd. It is upgraded in place: the update moves its data to the "
             "Wendro layout and replaces zaphd with wendrod.";
    case LocalVerdict::LegacyDataOnly:
      return "Zaph data is on this machine, but no daemon service uses it. To keep that node, reinstall the Zaph daemon it "
             "came from and update it. Otherwise move the paths listed above somewhere else (nothing is deleted for "
             "you), then run `wendro install`.";
  }
  return "";
}

void row(std::string& out, std::string_view status, std::string_view label, std::string_view detail) {
  out += fmt::format("  [{}] {} - {}\n", status, label, detail);
}

}  // namespace

fs::path cutover_journal_dir() {
  if (const char* pd = std::getenv("PROGRAMDATA"); pd && *pd) return fs::path(pd) / "Wendro" / "migration";
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  return (data ? *data / "wendro" : fs::path("wendro")) / "Wendro" / "migration";
}

JournalState read_cutover_journal(const fs::path& journal_dir) {
  const fs::path records = journal_dir / "records";
  std::error_code ec;
  fs::directory_iterator it(records, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::monostate{};
    return JournalUnreadable{ec.message()};
  }
  std::optional<fs::path> newest;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !name.starts_with("record-") || !name.ends_with(".json")) continue;
    if (!newest || name > newest->filename().string()) newest = it->path();
  }
  if (!newest) return std::monostate{};
  CutoverJournal j;
  if (struct stat st{}; ::stat(newest->c_str(), &st) == 0) {
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    const auto now = Clock::real().now_system();
    if (modified <= now) j.age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
  }
  auto text = platform::read_file(*newest);
  if (!text) return JournalUnreadable{fmt::format("{}: {}", newest->string(), text.error().to_string())};
  auto doc = json::parse(*text);
  if (!doc) return JournalUnreadable{fmt::format("{}: {}", newest->string(), doc.error().message)};
  const json::Value* payload = doc->is_object() ? doc->find("payload") : nullptr;
  const json::Value* phase = payload && payload->is_object() ? payload->find("phase") : nullptr;
  if (!phase || !phase->is_string()) return JournalUnreadable{newest->string() + " has no phase"};
  j.phase = phase->as_string();
  if (const auto* t = payload->find("target_version"); t && t->is_string()) j.target_version = t->as_string();
  if (const auto* e = payload->find("last_error"); e && e->is_string()) {
    j.last_error = e->as_string();
  } else if (const auto* actions = payload->find("actions"); actions && actions->is_array()) {
    const auto& list = actions->as_array();
    for (auto a = list.rbegin(); a != list.rend(); ++a)
      if (const auto* le = a->is_object() ? a->find("last_error") : nullptr; le && le->is_string()) {
        j.last_error = le->as_string();
        break;
      }
  }
  return j;
}

std::vector<fs::path> find_former_install_paths(const ServiceInfo& legacy) {
  std::vector<fs::path> candidates;
  if (legacy.config) candidates.push_back(*legacy.config);
  if (auto config = xdg_dir("XDG_CONFIG_HOME", ".config")) candidates.push_back(*config / "zaph" / "config.toml");
  if (auto data = xdg_dir("XDG_DATA_HOME", ".local/share")) candidates.push_back(*data / "zaph");
  candidates.push_back("/opt/zaph/bin/zaphd");
  candidates.push_back("/usr/local/bin/zaphd");
  std::vector<fs::path> out;
  for (auto& c : candidates)
    if (path_exists(c) && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
  return out;
}

void read_unit_exec(std::string_view unit_text, ServiceInfo& info) {
  std::istringstream lines{std::string(unit_text)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view l = text::trim_space(line);
    if (!l.starts_with("ExecStart=")) continue;
    l.remove_prefix(10);
    // A leading "-", "@", "+" or "!" is a systemd prefix, not part of the program.
    while (!l.empty() && (l.front() == '-' || l.front() == '@' || l.front() == '+' || l.front() == '!')) l.remove_prefix(1);
    std::vector<std::string> words;
    std::istringstream split{std::string(l)};
    for (std::string w; split >> w;) {
      if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
      words.push_back(std::move(w));
    }
    if (words.empty()) continue;
    info.program = fs::path(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "--config" && i + 1 < words.size()) info.config = fs::path(words[i + 1]);
      else if (words[i].starts_with("--config=")) info.config = fs::path(words[i].substr(9));
    }
  }
}

ServiceInfo query_service(std::string_view name, const ServiceLayer& services) {
  ServiceInfo info;
  std::vector<std::pair<fs::path, bool>> units;
  if (auto config = xdg_dir("XDG_CONFIG_HOME", ".config"))
    units.push_back({*config / "systemd" / "user" / fmt::format("{}.service", name), true});
  for (const char* dir : {"/etc/systemd/system", "/lib/systemd/system", "/usr/lib/systemd/system"})
    units.push_back({fs::path(dir) / fmt::format("{}.service", name), false});
  std::optional<std::string> text;
  for (const auto& [unit, user] : units) {
    auto read = platform::read_file(unit, 1 << 20);
    if (!read) continue;
    text = std::move(*read);
    info.user_unit = user;
    break;
  }
  if (!text) return info;
  read_unit_exec(*text, info);
  if (!path_exists("/run/systemd/system")) {
    // No service manager runs the units: the former one is not registered anywhere that
    // matters, and ours cannot be running under systemd.
    if (name == kLegacyServiceName) return ServiceInfo{};
    info.state = ServiceState::Stopped;
    return info;
  }
  info.state = ServiceState::Stopped;
  auto ran = services.run(info.user_unit, {"is-active", std::string(name)}, std::chrono::seconds(30));
  if (!ran) return info;
  const std::string word(text::trim_space(ran->out));
  if (word == "active" || word == "reloading") info.state = ServiceState::Running;
  else if (word.empty() || word == "inactive" || word == "failed") info.state = ServiceState::Stopped;
  else {
    info.state = ServiceState::Other;
    info.other = word;
  }
  return info;
}

LocalInstallState gather_local_install_state(const ServiceLayer& services) {
  LocalInstallState s;
  s.daemon_service = query_service(kServiceName, services);
  s.legacy_service = query_service(kLegacyServiceName, services);
  s.former_paths = find_former_install_paths(s.legacy_service);
  s.journal = read_cutover_journal(cutover_journal_dir());
  return s;
}

LocalVerdict classify_local_install(const LocalInstallState& s) {
  const CutoverJournal* j = read_journal(s);
  const bool legacy_running = s.legacy_service.state == ServiceState::Running;
  if (j && working_phase(j->phase)) {
    if ((j->age && *j->age >= std::chrono::seconds(600)) || legacy_running) return LocalVerdict::CutoverStalled;
    return LocalVerdict::CutoverInProgress;
  }
  const bool rolled_back = j && j->phase == "rolled_back";
  const bool daemon_counts = s.daemon_service.state != ServiceState::Missing &&
                             (!rolled_back || s.daemon_service.state == ServiceState::Running);
  if (daemon_counts) {
    if (legacy_running) return LocalVerdict::LegacyRunningBeside;
    if (s.daemon_service.state == ServiceState::Running) return LocalVerdict::DaemonRunning;
    return LocalVerdict::DaemonStopped;
  }
  if (s.legacy_service.state == ServiceState::Missing)
    return s.former_paths.empty() ? LocalVerdict::NoDaemon : LocalVerdict::LegacyDataOnly;
  if (program_missing(s.legacy_service)) return LocalVerdict::LegacyProgramMissing;
  if (rolled_back) return LocalVerdict::CutoverRolledBack;
  return legacy_running ? LocalVerdict::LegacyRunning : LocalVerdict::LegacyStopped;
}

std::string describe_service(const ServiceInfo& s) {
  if (s.state == ServiceState::Missing) return "not installed";
  std::string out(state_word(s));
  if (s.program) {
    out += ", " + s.program->string();
    if (!path_exists(*s.program)) out += " (missing)";
  }
  if (s.config) out += ", config " + s.config->string();
  return out;
}

std::string render_local_install_report(const LocalInstallState& s, LocalVerdict v) {
  std::string out = "Local install\n";
  const ServiceState d = s.daemon_service.state;
  row(out,
      d == ServiceState::Running                                   ? "ok  "
      : d == ServiceState::Missing && v == LocalVerdict::NoDaemon ? "MISS"
      : d == ServiceState::Missing                                 ? "n/a "
                                                                   : "FAIL",
      "wendrod service", describe_service(s.daemon_service));
  if (s.legacy_service.state != ServiceState::Missing) {
    const bool beside = v == LocalVerdict::LegacyRunningBeside && s.legacy_service.state == ServiceState::Running;
    row(out, v == LocalVerdict::DaemonRunning ? "ok  " : beside ? "FAIL" : "warn", "zaphd service (Zaph)",
        describe_service(s.legacy_service));
  }
  for (const auto& p : s.former_paths) {
    const std::string last = p.filename().string();
    row(out, "info", last == "zaphd" ? "Zaph program" : "Zaph state", p.string());
  }
  if (const auto* u = std::get_if<JournalUnreadable>(&s.journal)) {
    row(out, "warn", "cutover journal", fmt::format("unreadable ({}); run as root to see it", u->message));
  } else if (const auto* j = read_journal(s)) {
    std::string detail = "phase " + j->phase;
    if (j->target_version) detail += ", target v" + *j->target_version;
    if (j->last_error) detail += ", last error: " + *j->last_error;
    row(out, "info", "cutover journal", detail);
  }
  out += "\n" + explanation(s, v) + "\n";
  return out;
}

std::vector<RepairAction> plan_local_repairs(LocalVerdict v, const LocalInstallState& s) {
  using K = RepairAction::Kind;
  const bool journal = read_journal(s) != nullptr;
  std::vector<RepairAction> plan;
  switch (v) {
    case LocalVerdict::DaemonStopped: plan.push_back({K::StartService, std::string(kServiceName)}); break;
    case LocalVerdict::LegacyRunningBeside:
      plan.push_back({K::StopDisableLegacy, {}});
      if (s.daemon_service.state != ServiceState::Running) plan.push_back({K::StartService, std::string(kServiceName)});
      break;
    case LocalVerdict::CutoverStalled:
      if (s.legacy_service.program) plan = {{K::RollBackCutover, {}}, {K::ReplaceLegacyProgram, {}}};
      break;
    case LocalVerdict::CutoverRolledBack:
      if (s.daemon_service.state != ServiceState::Missing) plan.push_back({K::RemoveLeftoverDaemonService, {}});
      plan.push_back({K::ReplaceLegacyProgram, {}});
      break;
    case LocalVerdict::LegacyProgramMissing: plan.push_back({K::RemoveLegacyService, {}}); break;
    case LocalVerdict::LegacyStopped:
      if (journal) plan.push_back({K::ReplaceLegacyProgram, {}});
      else plan = {{K::StartService, std::string(kLegacyServiceName)}, {K::UpdateNode, {}}};
      break;
    case LocalVerdict::LegacyRunning:
      plan.push_back({journal ? K::ReplaceLegacyProgram : K::UpdateNode, {}});
      break;
    default: break;
  }
  return plan;
}

std::string action_description(const RepairAction& a) {
  using K = RepairAction::Kind;
  switch (a.kind) {
    case K::StartService: return fmt::format("start the {} service", a.service);
    case K::StopDisableLegacy: return "stop and disable the old zaphd service";
    case K::UpdateNode:
      return "update the node to this release, which replaces zaphd with wendrod and keeps its data, token and sessions";
    case K::ReplaceLegacyProgram:
      return "install this release's daemon in place of the zaphd program and restart it, which runs the cutover to "
             "wendrod with this release's code";
    case K::RollBackCutover:
      return "roll the stopped cutover back with this release's daemon, which returns the node to zaphd with its data, "
             "token and sessions";
    case K::RemoveLegacyService: return "remove the zaphd service registration";
    case K::RemoveLeftoverDaemonService: return "remove the wendrod service the rolled-back cutover left registered";
  }
  return "";
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::string out(text);
  // Every description starts with an ASCII letter; other first characters are kept.
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace wendro::client::install
