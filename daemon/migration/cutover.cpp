/*
 * Decides whether a node still on the former layout can move to the current one, and prepares that
 * move up to the launch of a detached helper. The steps are tied together by the journal under
 * paths.journal_dir: the backup step comes first, the blocker check refuses without a ready
 * backup, and staging works from the former service snapshot that the journal refers to. The
 * environment object carries the executable, version, service access and CLI callbacks, and the
 * overloads without one build the default and forward to the full version. Status queries run the
 * same checks but stage, move and launch nothing.
 */
#include "daemon/migration/cutover.hpp"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <variant>

#include "daemon/core/logging.hpp"
#include "daemon/migration/service/former_service.hpp"
#include "daemon/migration/service/helper_launch.hpp"
#include "daemon/migration/journal/state.hpp"
#include "daemon/migration/plan.hpp"
#include "daemon/migration/phases.hpp"
#include "daemon/migration/service/backup.hpp"
#include "daemon/migration/service/commands.hpp"
#include "daemon/migration/staging.hpp"
#include "daemon/migration/service/systemd.hpp"
#include "daemon/migration/service/unit_rewrite.hpp"
#include "util/clock.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/timestamp.hpp"
#include "util/update/release/version.hpp"
#include "util/version.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

// The static sits inside a function, so the logger is built on first use and does not depend on
// the order in which source files are initialised.
const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::migration");
  return l;
}

// An empty string passes, so callers must check the length first; is_uuid_text hands over exactly
// 32 characters. The cast matters because isxdigit is undefined for negative char values other
// than EOF.
bool all_hex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A UUID in any of its usual text forms: hyphenated, 32 plain digits, braced or URN.
bool is_uuid_text(std::string_view s) {
  // The lengths are 9 prefix characters plus 36 for the URN form, and 36 plus two braces for the
  // braced one. Both then go through the hyphenated check, so 32 plain digits inside braces or
  // after a prefix are refused.
  if (s.size() == 45 && (s.starts_with("urn:uuid:") || s.starts_with("URN:UUID:"))) s.remove_prefix(9);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() == 32) return all_hex(s);
  if (s.size() != 36) return false;
  // The positions follow from groups of 8, 4, 4, 4 and 12 digits: 8, then 8 + 1 + 4 = 13, then 18
  // and 23.
  for (std::size_t dash : {8u, 13u, 18u, 23u})
    if (s[dash] != '-') return false;
  std::string digits;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) digits += s[i];
  return all_hex(digits);
}

bool is_record_name(std::string_view name) {
  constexpr std::string_view kPrefix = "record-", kSuffix = ".json";
  // Twelve is the 7 characters of the prefix plus the 5 of the suffix, which keeps the subtraction
  // below from wrapping. The shortest name, "record-.json", leaves an empty middle and fails the
  // hyphen test.
  if (!text::is_valid_utf8(name) || name.size() < 12 || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // The first hyphen has to follow exactly 20 generation characters, so the UUID starts at offset
  // 21. With a hyphenated UUID the whole name is 7 + 20 + 1 + 36 + 5 = 69 characters long.
  if (middle.find('-') != 20) return false;
  std::string_view generation = middle.substr(0, 20);
  // A leading plus uses one of the 20 places, which leaves 19 digits to check.
  if (generation.front() == '+') generation.remove_prefix(1);
  if (generation.empty()) return false;
  for (char c : generation)
    if (c < '0' || c > '9') return false;
  // At most 20 digits always fit when the value is below 2^64; the largest 20-digit text does not.
  if (generation.size() == 20 && generation > "18446744073709551615") return false;
  return is_uuid_text(middle.substr(21));
}

}  // namespace

Result<bool> journal_exists(const fs::path& records_dir) {
  std::error_code ec;
  fs::directory_iterator it(records_dir, ec);
  if (ec) {
    // A path whose place is taken by a plain file also counts as holding no journal. Other
    // failures, such as missing permission, are returned as errors so that they are not mistaken
    // for an absent journal.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
    return failf("failed to read journal directory {}", records_dir.string());
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return failf("failed to inspect journal directory {}", records_dir.string());
    // symlink_status does not follow links, so a symlink with a record's name is not counted.
    auto type = it->symlink_status(ec).type();
    if (ec) return failf("failed to inspect journal entry {}", it->path().string());
    if (type == fs::file_type::regular && is_record_name(it->path().filename().native())) return true;
  }
  // A failed increment turns the iterator into the end iterator and the loop simply stops, so this
  // check is what separates a read error from a directory without records.
  if (ec) return failf("failed to inspect journal directory {}", records_dir.string());
  return false;
}

CutoverEnvironment default_cutover_environment() { return default_cutover_environment(running_executable()); }

// install_cli, cli_version and resolve stay empty; a caller that wants them sets them on the
// returned object.
CutoverEnvironment default_cutover_environment(const std::optional<fs::path>& exe) {
  CutoverEnvironment env;
  env.exe = exe;
  env.version = std::string(kVersion);
  env.services = service_layer_from_environment();
  env.find_cli = [] { return platform::find_cli_exe(); };
  return env;
}

namespace {

Result<MigrationPaths> resolve(const CutoverEnvironment& env) {
  if (env.resolve) return env.resolve();
  return resolve_layout_for(std::nullopt, env.exe);
}

bool named_like_former(const MigrationPaths& paths, const CutoverEnvironment& env) {
  return executable_named_like(env.exe, paths.old.daemon_path);
}

bool former_active(const MigrationPaths& paths, const CutoverEnvironment& env) {
  // This compares addresses, not contents: active_layout has to return a reference into the very
  // object passed here, so handing it a copy of paths would make the answer false.
  return &active_layout(paths, env.exe) == &paths.old;
}

// The stamp is 16 characters with whole seconds and no colons, so it can be appended to a file
// name and fits the 32-byte buffer with its terminator.
std::string utc_stamp() {
  const auto now = Clock::real().now_system();
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &tm);
  return out;
}

// Keeps the drop-in's own file name and changes only its directory: for unit dir/new.service,
// old.service.d/10-env.conf becomes dir/new.service.d/10-env.conf.
Result<std::string> rewrite_drop_in_target(const fs::path& unit, const fs::path& drop_in) {
  if (!drop_in.has_filename()) return fail("systemd drop-in has no file name");
  return (fs::path(unit.string() + ".d") / drop_in.filename()).string();
}

}  // namespace

std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths) {
  return automatic_cutover_blocker(paths, default_cutover_environment());
}

std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths, const std::optional<fs::path>& exe) {
  return automatic_cutover_blocker(paths, default_cutover_environment(exe));
}

// Returns the first reason found, or nullopt when the cutover may go ahead. The order matters: the
// backup conditions hold for every cutover, including a resumed one, while the checks for existing
// files and services apply only to one that has not begun.
std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths, const CutoverEnvironment& env) {
  auto ready = a0_backup_ready(paths);
  if (!ready) return fmt::format("rollback backup is invalid: {}", ready.error().to_string());
  if (!*ready)
    return fmt::format("no verified rollback backup in {} (missing, not prepared, or recorded for other paths)",
                       paths.journal_dir.string());
  if (auto notice = rolled_back_notice(paths); notice && *notice)
    return fmt::format("the cutover to {} failed and was rolled back ({}); a newer daemon version retries",
                       (*notice)->target_version, (*notice)->last_error.value_or("no error recorded"));
  if (!rollback_backup_is_managed(paths))
    return fmt::format("the rollback backup holds no managed `{}` service definition", paths.old.service_name);
  // A migration already under way may have created current-layout files or the new unit itself, so
  // the conflict checks below would block its own continuation. If this state cannot be read,
  // those checks still run.
  if (auto in_flight = migration_in_flight(paths); in_flight && *in_flight) return std::nullopt;
  if (paths.platform == LayoutPlatform::linux) {
    auto exists = service_exists(env.services, paths.current.service_name);
    // A failed query blocks as well, since it leaves open whether the unit exists.
    if (!exists) return fmt::format("cannot query the `{}` systemd unit: {}", paths.current.service_name, exists.error().to_string());
    if (*exists) return fmt::format("a `{}` systemd unit is already loaded", paths.current.service_name);
    if (paths.current.service_definition) {
      // systemd merges the files of a unit's .d directory into that unit, so leftovers there would
      // change the new service even with no unit file present.
      fs::path drop_ins = paths.current.service_definition->string() + ".d";
      if (is_present(path_kind(drop_ins))) return fmt::format("{} already exists", drop_ins.string());
    }
  }
  const std::pair<const fs::path*, const fs::path*> pairs[] = {
      {&paths.old.config_path, &paths.current.config_path}, {&paths.old.data_dir, &paths.current.data_dir},
      {&paths.old.attachments_dir, &paths.current.attachments_dir}, {&paths.old.daemon_path, &paths.current.daemon_path},
      {&paths.old.cli_path, &paths.current.cli_path}};
  // One pair with both sides present is enough to block, because the move would then meet
  // something already at its destination.
  for (auto [old_path, new_path] : pairs) {
    if (check_collision("automatic_cutover", *old_path, *new_path).collision)
      return fmt::format("both {} and {} exist", old_path->string(), new_path->string());
  }
  auto disposition = layout_disposition(paths, false, env.exe);
  if (disposition != LayoutDisposition::legacy_install)
    return fmt::format("layout is {}, not a legacy install", disposition_display(disposition));
  return std::nullopt;
}

// Clears the daemon and CLI collisions that automatic_cutover_blocker would otherwise report. An
// empty result means nothing was moved, whether because a condition did not hold or because there
// was no candidate.
Result<std::vector<fs::path>> move_stale_binaries_aside(const MigrationPaths& paths, const CutoverEnvironment& env) {
  std::vector<fs::path> moved;
  if (!named_like_former(paths, env)) return moved;
  auto ready = a0_backup_ready(paths);
  if (!ready) return std::unexpected(std::move(ready.error()));
  auto in_flight = migration_in_flight(paths);
  if (!in_flight) return std::unexpected(std::move(in_flight.error()));
  // Without a ready backup there is nothing to fall back on, and during a migration the
  // current-layout binaries may be the ones it has just put in place, so neither case may rename
  // them.
  if (!*ready || *in_flight) return moved;
  std::vector<fs::path> candidates;
  for (auto [former, current] : {std::pair{&paths.old.daemon_path, &paths.current.daemon_path},
                                 std::pair{&paths.old.cli_path, &paths.current.cli_path}}) {
    const PathKind kind = path_kind(*current);
    // The former binary must still be there, so the rename never takes away the only copy, and a
    // path shared by both layouts is left alone. Only file kinds qualify; a directory in that
    // place stays and keeps blocking.
    if (!same_path(*former, *current) && is_present(path_kind(*former)) &&
        (kind == PathKind::file || kind == PathKind::empty_file))
      candidates.push_back(*current);
  }
  if (candidates.empty()) return moved;
  auto exists = new_service_exists(paths, env.services);
  if (!exists) return std::unexpected(std::move(exists.error()));
  // An existing new service may be using these binaries, so they stay. Platforms other than Linux
  // also end here, because new_service_exists answers true for them.
  if (*exists) return moved;
  const std::string stamp = utc_stamp();
  for (const auto& from : candidates) {
    fs::path to = from.string() + ".stale-" + stamp;
    // Files are renamed one by one with no undo: if the second rename fails, the first file keeps
    // its new name and the caller gets only the error.
    if (::rename(from.c_str(), to.c_str()) != 0)
      return failf("moving the stale {} aside to {}: {}", from.string(), to.string(), std::strerror(errno));
    log().warn("moved a stale Wendro-layout binary aside; it blocked the layout cutover",
               {daemon::kv("from", from), daemon::kv("to", to)});
    moved.push_back(std::move(to));
  }
  return moved;
}

// Each failure along the way, from an unreadable journal to a snapshot that does not parse, gives
// false, so the blocker check reports it as a missing managed definition. A journal recorded for
// another layout does not count either.
bool rollback_backup_is_managed(const MigrationPaths& paths) {
  auto journal = read_journal(paths.journal_dir);
  if (!journal || !*journal || !same_layout((*journal)->paths, paths)) return false;
  const auto* service = find_artifact(**journal, ArtifactRole::old_service);
  if (!service) return false;
  auto bytes = read_all(service->stored_path);
  if (!bytes) return false;
  auto backup = read_service_backup(*bytes);
  return backup && !std::holds_alternative<StandaloneService>(*backup);
}

// Parses the snapshot, rewrites the main unit and each drop-in for the current paths, and
// serialises the result in the same backup format. One part that cannot be rewritten fails the
// whole call, so no partial definition is returned.
Result<std::string> build_new_service_definition(const MigrationPaths& paths, std::string_view snapshot) {
  auto backup = read_service_backup(snapshot);
  if (!backup) return std::unexpected(std::move(backup.error()).context("parsing old service backup"));
  const auto* old_unit = std::get_if<LinuxServiceBackup>(&*backup);
  if (!old_unit) return fail("automatic migration requires a managed zaphd service definition");
  if (!paths.current.service_definition) return fail("new systemd service path is missing");
  LinuxServiceBackup unit;
  // Set before the loop below, which derives the drop-in directory from this path.
  unit.fragment_path = *paths.current.service_definition;
  auto fragment = rewrite_systemd_unit(old_unit->fragment, paths);
  if (!fragment) return std::unexpected(std::move(fragment.error()));
  unit.fragment = std::move(*fragment);
  for (const auto& d : old_unit->drop_ins) {
    auto target = rewrite_drop_in_target(unit.fragment_path, d.path);
    if (!target) return std::unexpected(std::move(target.error()));
    auto contents = rewrite_systemd_unit(d.contents, paths);
    if (!contents) return std::unexpected(std::move(contents.error()));
    unit.drop_ins.push_back({*target, std::move(*contents)});
  }
  // The enabled and active flags are carried over unchanged, so a former service that was disabled
  // or stopped is recorded that way for the new one.
  unit.was_enabled = old_unit->was_enabled;
  unit.was_active = old_unit->was_active;
  auto text = write_service_backup(unit);
  if (!text) return std::unexpected(std::move(text.error()).context("serializing new service definition"));
  return text;
}

Result<HelperReceipt> new_helper_receipt(LayoutPlatform platform) {
  HelperReceipt r;
  if (platform == LayoutPlatform::linux) r.launcher = fmt::format("systemd-run:{}.service", kHelperUnit);
  else if (platform == LayoutPlatform::windows) r.launcher = "windows-task:WendroLayoutMigration";
  else return fail("detached migration helper is unsupported");
  const auto now = Clock::real().now_system();
  const auto since = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Subtracting the whole seconds leaves the fraction: 12.25 s after the epoch gives 12 seconds
  // and 250000000 nanoseconds.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  std::string text = Timestamp(seconds.count(), static_cast<std::uint32_t>(nanos.count())).to_rfc3339();
  // Both spellings mean UTC in RFC 3339; the receipt uses the numeric offset.
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  r.launched_at = std::move(text);
  return r;
}

// Outside Linux no query is made and the answer is true, which keeps move_stale_binaries_aside
// from renaming anything there.
Result<bool> new_service_exists(const MigrationPaths& paths, const ServiceLayer& services) {
  if (paths.platform != LayoutPlatform::linux) return true;
  return service_exists(services, paths.current.service_name);
}

Result<bool> layout_cutover() { return layout_cutover(default_cutover_environment()); }
Result<bool> layout_cutover(const std::optional<fs::path>& exe) {
  return layout_cutover(default_cutover_environment(exe));
}

// Runs from the checks through staging to the helper launch. False means that nothing was launched
// and the daemon goes on; an error means that the cutover was allowed but a step failed, or that
// paths or rollback state could not be handled.
Result<bool> layout_cutover(const CutoverEnvironment& env) {
  if (env.exe && is_wendrod_executable(*env.exe)) return false;
  auto paths = resolve(env);
  if (!paths) return std::unexpected(paths.error());
  // Comes before the blocker check, which refuses as long as a rolled-back notice is present.
  if (named_like_former(*paths, env)) {
    auto reset = reset_rolled_back_migration(*paths, env.version);
    if (!reset) return std::unexpected(std::move(reset.error()));
    if (*reset)
      log().info("retrying the Wendro layout cutover after an earlier rollback", {daemon::kv("version", env.version)});
  }
  // A failure is only logged, because a binary left in place still shows up as a collision in the
  // blocker check that follows.
  if (auto moved = move_stale_binaries_aside(*paths, env); !moved)
    log().warn("cannot move stale Wendro-layout binaries aside", {daemon::kv("error", moved.error().to_string())});
  if (auto reason = automatic_cutover_blocker(*paths, env)) {
    // The warning is limited to nodes on the former layout; elsewhere a blocker is the normal
    // state and would fill the log at each start.
    if (former_active(*paths, env))
      log().warn("Wendro layout cutover skipped; this node stays on the Zaph layout",
                 {daemon::kv("reason", *reason), daemon::kv("journal", paths->journal_dir)});
    return false;
  }
  // Installation precedes the lookup below, so the version check can see the client that was just
  // put in place.
  if (env.install_cli) {
    if (auto installed = env.install_cli(); !installed)
      return std::unexpected(std::move(installed.error()).context("installing the staged A1 CLI before layout migration"));
  }
  std::optional<std::string> cli_version;
  if (auto cli = env.find_cli ? env.find_cli() : std::nullopt; cli && env.cli_version) cli_version = env.cli_version(*cli);
  // With no CLI found or no cli_version callback there is no version, and order holds an error in
  // place of a comparison.
  auto order = cli_version ? update::compare_release_versions(*cli_version, kMinimumCutoverCli)
                           : Result<std::strong_ordering>(fail("no version"));
  // A missing or incomparable version is refused like an old one: 1.14.4 fails and 1.14.5 passes.
  // Since a missing version returns here, cli_version can be dereferenced afterwards.
  if (!order || *order == std::strong_ordering::less)
    return failf("layout migration requires CLI version {} or newer, found {}", kMinimumCutoverCli,
                 cli_version.value_or("none"));
  if (*cli_version != env.version)
    log().info("migrating with an older CLI; it is refreshed after the cutover",
               {daemon::kv("cli_version", *cli_version), daemon::kv("daemon_version", env.version)});

  auto journal = read_journal(paths->journal_dir);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (!*journal) return fail("A0 rollback journal is missing");
  const auto* service = find_artifact(**journal, ArtifactRole::old_service);
  if (!service) return failf("service artifact {} is missing", artifact_role_display(ArtifactRole::old_service));
  auto snapshot = read_all(service->stored_path);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto definition = build_new_service_definition(*paths, *snapshot);
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto staged = stage_a1(*paths, *definition, env.version, env.exe);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // A journal already in the executing phase gets no second receipt; its helper is just launched
  // again.
  if (staged->phase != MigrationPhase::executing) {
    auto receipt = new_helper_receipt(paths->platform);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    // The receipt is recorded before the launch, so the helper never starts without a journal
    // entry for it.
    if (auto recorded = record_helper_launch(*paths, *receipt); !recorded)
      return std::unexpected(std::move(recorded.error()));
  }
  if (auto launched = launch_migration_helper(*paths, env.services); !launched)
    return std::unexpected(std::move(launched.error()));
  return true;
}

Result<void> stage_rollback_backup_at_start() { return stage_rollback_backup_at_start(default_cutover_environment()); }
Result<void> stage_rollback_backup_at_start(const std::optional<fs::path>& exe) {
  return stage_rollback_backup_at_start(default_cutover_environment(exe));
}

// Can be repeated at each start: the former service is captured only while the journal lacks it,
// and the staging call then works from the existing journal.
Result<void> stage_rollback_backup_at_start(const CutoverEnvironment& env) {
  auto paths = resolve(env);
  if (!paths) return std::unexpected(paths.error());
  if (!named_like_former(*paths, env)) {
    // Returns success after the warning, since an unexpected executable name stops only the
    // cutover and not the daemon.
    if (former_active(*paths, env))
      log().warn(
          "Wendro layout cutover cannot start: the daemon runs on the Zaph layout from an unexpected executable name",
          {daemon::kv("executable", env.exe ? env.exe->string() : std::string()),
           daemon::kv("expected", paths->old.daemon_path)});
    return {};
  }
  auto journal = read_journal(paths->journal_dir);
  if (!journal) return std::unexpected(std::move(journal.error()));
  std::optional<std::string> capture;
  // The service is queried when there is no journal, or when a backup stopped in the preparing
  // phase before its service artifact was recorded. Otherwise capture stays empty and the snapshot
  // taken earlier remains the one in use.
  if (!*journal ||
      ((*journal)->phase == MigrationPhase::preparing && !find_artifact(**journal, ArtifactRole::old_service))) {
    auto captured = capture_former_service(paths->platform, env.services.query);
    if (!captured) return std::unexpected(std::move(captured.error()));
    capture = std::move(*captured);
  }
  auto staged = stage_a0_backup(*paths, capture, env.version, env.exe);
  if (!staged) return std::unexpected(std::move(staged.error()));
  return {};
}

AutomaticCutoverStatus automatic_cutover_status() { return automatic_cutover_status(default_cutover_environment()); }
AutomaticCutoverStatus automatic_cutover_status(const std::optional<fs::path>& exe) {
  return automatic_cutover_status(default_cutover_environment(exe));
}

// The order decides the answer: a node already on the current layout is not_applicable before its
// executable name is looked at, so a wrong name counts as blocked only on the former layout. Paths
// that cannot be resolved are reported as blocked with the error text.
AutomaticCutoverStatus automatic_cutover_status(const CutoverEnvironment& env) {
  using Kind = AutomaticCutoverStatus::Kind;
  if (env.exe && is_wendrod_executable(*env.exe)) return {Kind::not_applicable, {}};
  auto paths = resolve(env);
  if (!paths) return {Kind::blocked, paths.error().to_string()};
  if (!former_active(*paths, env)) return {Kind::not_applicable, {}};
  if (!named_like_former(*paths, env))
    return {Kind::blocked, fmt::format("the daemon runs from an unexpected executable name instead of {}",
                                       paths->old.daemon_path.string())};
  if (auto reason = automatic_cutover_blocker(*paths, env)) return {Kind::blocked, std::move(*reason)};
  return {Kind::ready, {}};
}

Result<bool> prepare_automatic_cutover(const CutoverEnvironment& env) {
  if (env.exe && is_wendrod_executable(*env.exe)) return false;
  auto paths = resolve(env);
  if (!paths) return std::unexpected(paths.error());
  if (!named_like_former(*paths, env)) return false;
  // Staging has to come first, because move_stale_binaries_aside does nothing until the backup is
  // ready.
  if (auto staged = stage_rollback_backup_at_start(env); !staged)
    return std::unexpected(std::move(staged.error()).context("staging the cutover rollback backup"));
  // Unlike in layout_cutover, a failed rename is returned to the caller here. The blocker is
  // evaluated last so that it sees the state after both steps.
  if (auto moved = move_stale_binaries_aside(*paths, env); !moved) return std::unexpected(std::move(moved.error()));
  return !automatic_cutover_blocker(*paths, env).has_value();
}

}  // namespace wendro::migration
