/*
 * Lists and restores config versions and pre-update database copies by working directly on the
 * local files. Each subcommand first resolves the config path and the data folder, then looks up
 * the requested version by name. Both restores check for a running daemon before they change a
 * file. A config restore builds and parses the new text before writing it, while a database
 * restore moves the live files aside before copying. Problems come back as errors with context,
 * and the success text is printed last.
 */
#include "client/commands/history/offline.hpp"

#include <ctime>

#include <fmt/format.h>

#include "client/config/dir.hpp"
#include "client/config/file.hpp"
#include "client/commands/daemon/control.hpp"
#include "client/config/local_daemon.hpp"
#include "client/cli/output_forms.hpp"
#include "util/clock.hpp"
#include "util/history/config_history.hpp"
#include "util/toml/parser.hpp"

namespace wendro::client {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeedsOffline = "this command reads and writes the local files, not the daemon: pass --offline";

// The two locations the subcommands work from, resolved together so that the data folder can
// follow from the config path.
struct OfflinePaths {
  fs::path config;
  fs::path data_dir;
};

Result<fs::path> config_path_of(const cli::Matches& c) {
  if (auto given = c.one("config")) return fs::path(*given);
  return local_daemon_config_path();
}

// with_data_dir_option says whether the subcommand looks at the data_dir option: both restores
// pass true, and the listing passes false.
Result<OfflinePaths> offline_paths(const cli::Matches& c, bool with_data_dir_option) {
  auto config = config_path_of(c);
  if (!config) return std::unexpected(std::move(config.error()));
  std::optional<fs::path> data_dir;
  if (with_data_dir_option)
    if (auto given = c.one("data_dir")) data_dir = fs::path(*given);
  // The second argument tells whether the config path was typed, because *config is filled in
  // either way and cannot show it.
  auto data = resolve_daemon_data_dir(data_dir, c.one("config").has_value(), *config);
  if (!data) return std::unexpected(std::move(data.error()));
  return OfflinePaths{std::move(*config), std::move(*data)};
}

std::string local_minutes(std::int64_t at_ms) {
  // Integer division rounds toward zero, so a negative time with a remainder needs one second less
  // to round down: -1500 ms gives -1 with remainder -500, and so -2.
  const std::time_t seconds = static_cast<std::time_t>(at_ms / 1000 - (at_ms % 1000 < 0 ? 1 : 0));
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return "";
  char text[32];
  // strftime returns 0 when the text does not fit, in which case the buffer must not be read; the
  // result is then empty, as it is when localtime_r fails.
  return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) ? std::string(text) : std::string();
}

// Labels for the text listing only. The JSON listing uses history::version_action_text, so
// changing a word here leaves the JSON alone.
std::string_view action_label(history::VersionAction action) {
  switch (action) {
    case history::VersionAction::updated: return "Updated";
    case history::VersionAction::restored: return "Restored";
    case history::VersionAction::pre_update: return "PreUpdate";
  }
  // Reached only by a value that matches none of the cases above.
  return "Updated";
}

json::Value text_member(std::string_view text) { return json::Value(std::string(text)); }

// One version as JSON. The time stays the stored number of milliseconds, where the text listing
// shows local time to the minute.
json::Value config_version_row(const history::HistoryVersion& v) {
  return json::Value(json::Object{{"action", text_member(history::version_action_text(v.meta.action))},
                                  {"actor", text_member(v.meta.actor)},
                                  {"at", json::Value(v.meta.at)},
                                  {"id", text_member(v.meta.id)},
                                  {"name", text_member(v.name)},
                                  {"reason", text_member(v.meta.reason)},
                                  {"summary", text_member(v.meta.summary)}});
}

json::Value listing_json(const fs::path& config, const std::vector<history::HistoryVersion>& versions,
                         const std::vector<history::DatabaseSnapshot>& copies) {
  json::Array copy_list;
  for (const auto& copy : copies)
    copy_list.push_back(json::Value(json::Object{{"path", text_member(copy.path.string())}, {"version", text_member(copy.name)}}));
  json::Array version_list;
  for (const auto& v : versions) version_list.push_back(config_version_row(v));
  return json::Value(json::Object{{"config", text_member(config.string())},
                                  {"pre_update_databases", json::Value(std::move(copy_list))},
                                  {"versions", json::Value(std::move(version_list))}});
}

Result<void> list_history_files(const cli::Matches& c, const Console& console) {
  auto paths = offline_paths(c, false);
  if (!paths) return std::unexpected(std::move(paths.error()));
  const auto versions = history::list_config_versions_for(paths->config);
  const fs::path pre_update = paths->data_dir / "pre-update";
  const auto copies = history::list_database_snapshots(pre_update);
  if (c.flag("json")) {
    console.print(json_output(listing_json(paths->config, versions, copies)));
    return {};
  }
  std::string out = fmt::format("Config versions of {} (newest first):\n", paths->config.string());
  // An empty list still prints its heading and a line saying so, which tells the reader that the
  // folder was looked at.
  if (versions.empty()) out += "  none recorded\n";
  for (const auto& v : versions)
    out += fmt::format("  {}  {}  {} by {}  {}\n", v.name, local_minutes(v.meta.at), action_label(v.meta.action),
                       v.meta.actor, v.meta.summary);
  out += fmt::format("Pre-update databases in {}:\n", pre_update.string());
  if (copies.empty()) out += "  none\n";
  for (const auto& copy : copies) out += fmt::format("  {}\n", copy.name);
  console.print(out);
  return {};
}

// Separates a failed read from a file that is not there: read_config_file reports the second as an
// empty optional, which becomes an error here because the restore needs the current text.
Result<std::string> read_text_file(const fs::path& path) {
  auto text = read_config_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::unexpected(Error(fmt::format("No such file or directory: {}", path.string())).context(fmt::format("reading {}", path.string())));
  return std::move(**text);
}

Result<void> restore_config(const cli::Matches& c, const Console& console) {
  auto paths = offline_paths(c, true);
  if (!paths) return std::unexpected(std::move(paths.error()));
  // This check comes before any file is read or written. The force flag skips it here, while
  // restore_database has no such way round.
  if (running_daemon_pid(paths->data_dir) && !c.flag("force"))
    return fail("a daemon is running and may save over the restore: stop it first, or pass --force");
  const std::string wanted = c.one("version").value_or("");
  auto version = history::find_config_version(paths->config, wanted);
  if (!version) return failf("no config version {}; list them with `wendro history config --offline`", wanted);
  auto stored = history::read_config_version(*version);
  if (!stored) return std::unexpected(std::move(stored.error()).context(fmt::format("reading {}", version->path.string())));
  // The current text is needed twice: to build the restored text, which can keep current secret
  // values, and as the state recorded before the overwrite.
  auto current = read_text_file(paths->config);
  if (!current) return std::unexpected(std::move(current.error()));

  const fs::path key_path = history::history_key_path(paths->data_dir);
  auto key = history::load_history_key(key_path);
  if (!key) return std::unexpected(std::move(key.error()));
  // A missing key is not an error. The restore goes on with a warning, and a null key is passed
  // on.
  if (!*key)
    console.eprint(fmt::format("warning: no history key at {}: secrets keep their current values\n", key_path.string()));
  // The first dereference opens the Result and the second the optional. The pointer refers into
  // key, so key must outlive its uses below.
  const history::HistoryKey* sealing = *key ? &**key : nullptr;
  auto restored = history::restore_config_version(*stored, *current, sealing, c.flag("include_auth_tokens"));
  if (!restored) return std::unexpected(std::move(restored.error()));
  // Parsing comes before any write, so text that is not valid TOML leaves the config file as it
  // was.
  if (auto parsed = toml::parse(restored->text); !parsed)
    return std::unexpected(Error(parsed.error().message).context("the restored config is not valid TOML"));

  // One writer serves both the history record and the config itself, so both go through
  // write_config_file.
  const history::FileWriter write = [](const fs::path& path, std::string_view text) {
    return write_config_file(path, std::string(text), "config");
  };
  // Recording needs the key, so without one this step is skipped and only the overwrite below
  // happens. With a key it must come first: if recording fails, the function returns before that
  // overwrite.
  if (sealing) {
    const history::ChangeOrigin origin{.actor = "cli",
                                       .reason = fmt::format("offline restore of version {}", version->name),
                                       .action = history::VersionAction::restored};
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::real().now_system().time_since_epoch()).count();
    auto recorded = history::record_config_version(paths->config, *current, restored->text, origin, *sealing, now_ms, write);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
  }
  if (auto written = write(paths->config, restored->text); !written) return written;

  std::string out = fmt::format("Restored config version {} into {}\n", version->name, paths->config.string());
  // The restore has succeeded even when some secrets were not decrypted; their names are listed so
  // the user can check the values that stayed.
  if (!restored->unresolved.empty())
    out += fmt::format("These secrets could not be decrypted and kept their current value: {}\n",
                       fmt::join(restored->unresolved, ", "));
  out += "Start the daemon to apply it.\n";
  console.print(out);
  return {};
}

Result<void> restore_database(const cli::Matches& c, const Console& console) {
  auto paths = offline_paths(c, true);
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (running_daemon_pid(paths->data_dir)) return fail("the daemon is running: stop it before replacing its database");
  const std::string wanted = c.one("version").value_or("");
  const fs::path pre_update = paths->data_dir / "pre-update";
  std::optional<fs::path> copy;
  // The typed version must equal a listed name exactly; it is compared and never made into a path.
  // An empty version is looked up in the same way.
  for (const auto& snapshot : history::list_database_snapshots(pre_update))
    if (snapshot.name == wanted) {
      copy = snapshot.path;
      break;
    }
  if (!copy) return failf("no pre-update database {} in {}", wanted, pre_update.string());

  const fs::path live = paths->data_dir / "data.sqlite3";
  // SQLite keeps recent writes in the -wal file and its index in the -shm file. They belong to the
  // old database and must move with it, or SQLite could try to use them with the copied one.
  for (const fs::path& file : {live, fs::path(live.string() + "-wal"), fs::path(live.string() + "-shm")}) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and is moved. Files that do not exist are skipped, which is normal for -wal and -shm.
    if (!fs::exists(fs::symlink_status(file, ec))) continue;
    // Renaming replaces a file already at the target name, so data.sqlite3.before-restore holds
    // the database set aside by the latest restore.
    fs::rename(file, file.string() + ".before-restore", ec);
    if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("moving {} aside", file.string())));
  }
  std::error_code ec;
  // If this copy fails, the previous database is still in the folder under its .before-restore
  // name.
  fs::copy_file(*copy, live, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return std::unexpected(Error(ec.message()).context(fmt::format("copying {} to {}", copy->string(), live.string())));
  console.print(fmt::format("Restored the database from release {}. Start the daemon to use it.\n", wanted));
  return {};
}

}  // namespace

Result<fs::path> resolve_daemon_data_dir(const std::optional<fs::path>& data_dir, bool config_given,
                                         const fs::path& config_path) {
  if (data_dir) return *data_dir;
  if (config_given) return history::history_data_dir(config_path);
  // The standard folder is looked up last, so a machine where it cannot be determined still works
  // when either option is given.
  auto standard = daemon_data_dir();
  if (!standard) return fail("could not determine the Wendro data directory");
  return standard;
}

// Returning nullopt means the command is not handled here and the caller should go on; a contained
// Result means it was handled, even when it failed.
std::optional<Result<void>> run_history_offline(const cli::Matches& c, const Console& console) {
  if (!c.is({"history"}) || c.path.size() < 2) return std::nullopt;
  const std::string& sub = c.path[1];
  if (sub != "config" && sub != "restore-config" && sub != "restore-db") return std::nullopt;
  // Checked only after the subcommand has matched, so the other history subcommands pass through
  // without being asked for the flag.
  if (!c.flag("offline")) return Result<void>(fail(std::string(kNeedsOffline)));
  if (sub == "config") return list_history_files(c, console);
  if (sub == "restore-config") return restore_config(c, console);
  return restore_database(c, console);
}

}  // namespace wendro::client
