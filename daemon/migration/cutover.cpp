#include "daemon/migration/cutover.hpp"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <system_error>

#include "daemon/core/logging.hpp"
#include "daemon/migration/former_service.hpp"
#include "util/text/unicode.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::migration");
  return l;
}

bool all_hex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A UUID in any of its usual text forms: hyphenated, 32 plain digits, braced or URN.
bool is_uuid_text(std::string_view s) {
  if (s.size() == 45 && (s.starts_with("urn:uuid:") || s.starts_with("URN:UUID:"))) s.remove_prefix(9);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() == 32) return all_hex(s);
  if (s.size() != 36) return false;
  for (std::size_t dash : {8u, 13u, 18u, 23u})
    if (s[dash] != '-') return false;
  std::string digits;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) digits += s[i];
  return all_hex(digits);
}

bool is_record_name(std::string_view name) {
  constexpr std::string_view kPrefix = "record-", kSuffix = ".json";
  if (!text::is_valid_utf8(name) || name.size() < 12 || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (middle.find('-') != 20) return false;
  std::string_view generation = middle.substr(0, 20);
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
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
    return failf("failed to read journal directory {}", records_dir.string());
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return failf("failed to inspect journal directory {}", records_dir.string());
    auto type = it->symlink_status(ec).type();
    if (ec) return failf("failed to inspect journal entry {}", it->path().string());
    if (type == fs::file_type::regular && is_record_name(it->path().filename().native())) return true;
  }
  if (ec) return failf("failed to inspect journal directory {}", records_dir.string());
  return false;
}

Result<bool> a0_backup_ready(const MigrationPaths& paths) {
  fs::path records = paths.journal_dir / "records";
  auto exists = journal_exists(records);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return false;
  return failf("the migration journal in {} cannot be verified by this build", records.string());
}

std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths) {
  return automatic_cutover_blocker(paths, running_executable());
}

std::optional<std::string> automatic_cutover_blocker(const MigrationPaths& paths, const std::optional<fs::path>& exe) {
  auto ready = a0_backup_ready(paths);
  if (!ready) return fmt::format("rollback backup is invalid: {}", ready.error().to_string());
  if (!*ready)
    return fmt::format("no verified rollback backup in {} (missing, not prepared, or recorded for other paths)",
                       paths.journal_dir.string());
  // A verified backup is only ever found in a journal, which a0_backup_ready refuses above; the
  // checks below stand for the day it does not.
  const std::pair<const fs::path*, const fs::path*> pairs[] = {
      {&paths.old.config_path, &paths.current.config_path}, {&paths.old.data_dir, &paths.current.data_dir},
      {&paths.old.attachments_dir, &paths.current.attachments_dir}, {&paths.old.daemon_path, &paths.current.daemon_path},
      {&paths.old.cli_path, &paths.current.cli_path}};
  for (auto [old_path, new_path] : pairs) {
    if (check_collision("automatic_cutover", *old_path, *new_path).collision)
      return fmt::format("both {} and {} exist", old_path->string(), new_path->string());
  }
  auto disposition = layout_disposition(paths, false, exe);
  if (disposition != LayoutDisposition::legacy_install)
    return fmt::format("layout is {}, not a legacy install", disposition_display(disposition));
  return std::nullopt;
}

Result<bool> layout_cutover() { return layout_cutover(running_executable()); }

Result<bool> layout_cutover(const std::optional<fs::path>& exe) {
  if (exe && is_wendrod_executable(*exe)) return false;
  auto paths = resolve_layout_for(std::nullopt, exe);
  if (!paths) return std::unexpected(paths.error());
  // Binaries of an earlier attempt are only moved aside under a verified rollback backup.
  if (executable_named_like(exe, paths->old.daemon_path)) {
    if (auto ready = a0_backup_ready(*paths); !ready)
      log().warn("cannot move stale Wendro-layout binaries aside", {daemon::kv("error", ready.error().to_string())});
  }
  auto reason = automatic_cutover_blocker(*paths, exe);
  if (!reason) return fail("the layout migration handoff is not available in this build");
  if (&active_layout(*paths, exe) == &paths->old)
    log().warn("Wendro layout cutover skipped; this node stays on the Zaph layout",
               {daemon::kv("reason", *reason), daemon::kv("journal", paths->journal_dir)});
  return false;
}

Result<void> stage_rollback_backup_at_start() { return stage_rollback_backup_at_start(running_executable()); }

Result<void> stage_rollback_backup_at_start(const std::optional<fs::path>& exe) {
  auto paths = resolve_layout_for(std::nullopt, exe);
  if (!paths) return std::unexpected(paths.error());
  if (!executable_named_like(exe, paths->old.daemon_path)) {
    if (&active_layout(*paths, exe) == &paths->old)
      log().warn(
          "Wendro layout cutover cannot start: the daemon runs on the Zaph layout from an unexpected executable name",
          {daemon::kv("executable", exe ? exe->string() : std::string()),
           daemon::kv("expected", paths->old.daemon_path)});
    return {};
  }
  return fail("staging the rollback backup is not available in this build");
}

AutomaticCutoverStatus automatic_cutover_status() { return automatic_cutover_status(running_executable()); }

AutomaticCutoverStatus automatic_cutover_status(const std::optional<fs::path>& exe) {
  using Kind = AutomaticCutoverStatus::Kind;
  if (exe && is_wendrod_executable(*exe)) return {Kind::not_applicable, {}};
  auto paths = resolve_layout_for(std::nullopt, exe);
  if (!paths) return {Kind::blocked, paths.error().to_string()};
  if (&active_layout(*paths, exe) == &paths->current) return {Kind::not_applicable, {}};
  if (!executable_named_like(exe, paths->old.daemon_path))
    return {Kind::blocked, fmt::format("the daemon runs from an unexpected executable name instead of {}",
                                       paths->old.daemon_path.string())};
  if (auto reason = automatic_cutover_blocker(*paths, exe)) return {Kind::blocked, std::move(*reason)};
  return {Kind::ready, {}};
}

}  // namespace wendro::migration
