/*
 * Lays out a self-contained node folder, then moves that node between being run by the application
 * and running on its own. The mode is kept in `config.toml`: `managed_by_app = true` marks an
 * application-run node, and a config without it counts as promoted. Setup refreshes the programs
 * and writes the config when none exists. Promote and demote parse that config, edit the tree,
 * write it back and add or remove a systemd user unit, so config and unit have to change together.
 * Failures travel up as `Result` errors with context added on the way.
 */
#include "client/install/local_node.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "client/install/install.hpp"
#include "util/clock.hpp"
#include "util/json/writer.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"
#include "util/toml/parser.hpp"
#include "util/toml/writer.hpp"
#include "util/version.hpp"

namespace wendro::client::install {

namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument, so a caller can save errno first and report it after
// later calls such as close have run.
Error sys_error(int err, std::string context) { return Error(std::strerror(err)).context(std::move(context)); }

// Creates or truncates `path` with `bytes`, mode 0755, never through a link.
Result<void> write_program_file(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the link's
  // target is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return std::unexpected(sys_error(errno, fmt::format("writing {}", path.string())));
  int err = 0;
  // write may accept fewer bytes than asked: with 10 bytes and a first write of 4, `done` becomes
  // 4 and the next call offers the remaining 6. EINTR repeats the call with `done` unchanged, and
  // another error ends the loop through `err`.
  for (std::size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<std::size_t>(n);
  }
  // The mode given to open is cut by the umask and ignored for a file that already exists. Under
  // umask 077 a new file would get 0700, so the mode is set again on the descriptor.
  if (err == 0 && ::fchmod(fd, 0755) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed on failure too, and a close error counts only if nothing failed
  // earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(sys_error(err, fmt::format("writing {}", path.string())));
  return {};
}

Result<std::string> read_whole(const fs::path& path) {
  auto text = platform::read_file(path, std::size_t{1} << 30);
  if (!text) return std::unexpected(std::move(text.error()).context(fmt::format("reading {}", path.string())));
  return text;
}

Result<toml::Node> parse_local_config(std::string_view text) {
  auto doc = toml::parse(text);
  if (!doc) return std::unexpected(doc.error().to_error().context("the local node config is not valid TOML"));
  return std::move(*doc);
}

void remove_key(toml::Table& table, std::string_view key) {
  std::erase_if(table, [&](const toml::Entry& e) { return e.key == key; });
}

// Replaces the value of an existing key in place, so its position stays and no duplicate key
// arises; a missing key is appended. Appending may relocate other entries, so look up pointers
// into the table after this call.
void set_key(toml::Table& table, std::string_view key, toml::Node value) {
  for (auto& e : table)
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  toml::Entry entry;
  entry.key = std::string(key);
  entry.value = std::move(value);
  table.push_back(std::move(entry));
}

Result<std::string> serialized(const toml::Node& doc) {
  auto text = toml::write_sorted(doc);
  if (!text) return std::unexpected(std::move(text.error()).context("serializing the local node config"));
  return text;
}

// Programs moved aside by earlier replacements; one still in use stays.
void sweep_moved_aside(const fs::path& bin, const Console& console) {
  // An error while opening or advancing the listing ends the sweep quietly, and setup goes on. A
  // file such as `wendrod.old-1234` that cannot be removed for lack of permission or because it is
  // busy stays without a warning; other failures are printed but do not stop setup either.
  std::error_code ec;
  for (fs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = text::lossy_utf8(it->path().filename().string());
    if (name.find(".old-") == std::string::npos) continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
    if (removed && removed != std::errc::permission_denied && removed != std::errc::text_file_busy)
      console.eprint(fmt::format("warning: could not remove {}: {}\n", it->path().string(), removed.message()));
  }
}

// Decides whether setup may skip copying the programs. The stamp alone is not enough: if `wendrod`
// is gone although the version matches, the result is false and the programs are written again.
// Whitespace around the stamp is ignored.
bool stamp_matches(const fs::path& bin, std::string_view version) {
  auto stamp = platform::read_file(bin / "version", 4096);
  if (!stamp || text::trim_unicode_space(*stamp) != version) return false;
  std::error_code ec;
  return fs::is_regular_file(bin / "wendrod", ec);
}

// Compares the paths with links resolved. `canonical` fails for a path that does not exist, so on
// a first setup, with no client copy yet, the answer is false and the copy is made.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  const fs::path ca = fs::canonical(a, ec1), cb = fs::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

}  // namespace

// `config_written` is true for a new config and for an existing one that gained a pairing section,
// and false when the file was left alone. The line break is added by the caller.
std::string local_node_setup_json(const LocalNodeSetup& s) {
  json::Object o{{"daemon", json::Value(s.daemon.string())},
                 {"config", json::Value(s.config.string())},
                 {"version", json::Value(s.version)},
                 {"config_written", json::Value(s.config_written)}};
  return json::to_compact(json::Value(std::move(o)));
}

std::string local_node_promotion_json(const LocalNodePromotion& p) {
  json::Object o{{"autostart", json::Value(p.autostart)}, {"started", json::Value(p.started)}};
  return json::to_compact(json::Value(std::move(o)));
}

Result<void> write_daemon_payload(const fs::path& target, std::string_view bytes) {
  // The new program is written and synced in full under the staging name before `target` is
  // touched, so a failed or short write leaves the installed program in place.
  fs::path staging = target;
  staging += ".new";
  if (auto written = write_program_file(staging, bytes); !written) return written;
  std::error_code ec;
  // `symlink_status` looks at the name itself, so even a link pointing nowhere counts as present
  // and is moved aside.
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::path aside = target;
    aside += fmt::format(".old-{}", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::real().now_system().time_since_epoch()).count());
    if (::rename(target.c_str(), aside.c_str()) != 0)
      return std::unexpected(sys_error(errno, fmt::format("moving {} aside", target.string())));
  }
  // Staging and target share a folder, so this rename stays within one directory and copies no
  // data.
  if (::rename(staging.c_str(), target.c_str()) != 0)
    return std::unexpected(sys_error(errno, fmt::format("moving {} into place", staging.string())));
  return {};
}

// A missing config is not promoted, which lets setup create one. In an existing file only the
// boolean `true` counts as the mark: `false`, a string or no key at all gives a promoted node.
// Unreadable or invalid files are errors, not a guess at the mode.
Result<bool> is_promoted_config(const fs::path& config) {
  std::error_code ec;
  if (!fs::exists(config, ec)) return false;
  auto text = read_whole(config);
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = parse_local_config(*text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const toml::Node* mark = doc->find("managed_by_app");
  return !(mark && mark->is_bool() && mark->as_bool());
}

Result<std::string> render_local_node_config(const std::string& display_name, std::uint16_t port,
                                             const std::string& claude_bin, const std::optional<NewPairing>& pairing) {
  // Each call makes a new token, which is why setup calls this only when there is no config:
  // rendering again would replace the token of an existing node.
  auto token = generate_auth_token();
  if (!token) return std::unexpected(std::move(token.error()));
  // A top-level TOML key has to come before the first table header; placed further down, the mark
  // would belong to whichever table was open, and `is_promoted_config` would not find it.
  std::string text = "managed_by_app = true\n";
  text += render_daemon_config(display_name, "127.0.0.1", port, *token, claude_bin, pairing);
  // The header closes whatever table the rendered text ended in. TOML forbids defining a table
  // twice, so the text before it must not contain its own `[update]`.
  text += "\n[update]\nauto_check = false\n";
  return text;
}

Result<LocalNodeSources> local_node_sources() {
  auto exe = platform::self_exe();
  if (!exe) return std::unexpected(std::move(exe.error()).context("cannot resolve the wendro executable"));
  auto daemon = daemon_payload();
  if (!daemon) return fail("no wendrod build beside this client to set the local node up with (it belongs in the same folder as `wendro`)");
  return LocalNodeSources{.daemon = *daemon, .client = *exe, .version = std::string(kVersion)};
}

// Can be run repeatedly: programs are copied only when the stamp or daemon does not fit, and an
// existing config keeps its content except for a pairing section that was asked for. `port`
// therefore matters only when the config is first written.
Result<LocalNodeSetup> setup_local_node(const fs::path& dir, std::uint16_t port,
                                        const std::optional<fs::path>& pairing_code_file, const LocalNodeSources& sources,
                                        const Console& console) {
  const fs::path bin = dir / "bin", config_dir = dir / "config";
  for (const auto& folder : {bin, config_dir}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("creating {}", folder.string())));
  }
  sweep_moved_aside(bin, console);

  const fs::path daemon = bin / "wendrod", client = bin / "wendro", config = config_dir / "config.toml";
  // The stamp goes last. If a refresh stops after the daemon but before the client, the old stamp
  // is still there, the next setup sees a mismatch and writes both again.
  if (!stamp_matches(bin, sources.version)) {
    auto carried = read_whole(sources.daemon);
    if (!carried) return std::unexpected(std::move(carried.error()));
    if (auto w = write_daemon_payload(daemon, *carried); !w) return std::unexpected(std::move(w.error()));
    // When this command is itself running from `bin/wendro`, source and destination are the same
    // file and there is nothing to copy.
    if (!same_file(sources.client, client)) {
      auto self = read_whole(sources.client);
      if (!self) return std::unexpected(std::move(self.error()));
      if (auto w = write_daemon_payload(client, *self); !w) return std::unexpected(std::move(w.error()));
    }
    if (auto stamp = platform::write_private_file(bin / "version", sources.version); !stamp)
      return std::unexpected(std::move(stamp.error()).context(fmt::format("writing the version stamp in {}", bin.string())));
  }

  auto promoted = is_promoted_config(config);
  if (!promoted) return std::unexpected(std::move(promoted.error()));
  if (*promoted)
    return failf("the local node in {} runs on its own (promoted) and updates itself; run `wendro local-node demote` first",
                 dir.string());

  std::optional<NewPairing> pairing;
  if (pairing_code_file) {
    auto read = read_pairing_code_file(*pairing_code_file, console);
    if (!read) return std::unexpected(std::move(read.error()));
    pairing = std::move(*read);
  }

  LocalNodeSetup result{.daemon = daemon, .config = config, .version = sources.version};
  std::error_code ec;
  if (!fs::exists(config, ec)) {
    // Without a located program the bare name `claude` goes into the config instead of a path.
    const auto claude = find_claude_bin();
    auto text = render_local_node_config(host_display_name(), port, claude ? claude->string() : "claude", pairing);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto w = write_config_file(config, *text); !w)
      return std::unexpected(std::move(w.error()).context(fmt::format("writing {}", config.string())));
    result.config_written = true;
  } else if (pairing) {
    // The section is inserted into the existing text rather than into a newly rendered config, so
    // no new token is generated.
    auto text = read_whole(config);
    if (!text) return std::unexpected(std::move(text.error()));
    auto with_pairing = insert_pairing_section(*text, *pairing);
    if (!with_pairing) return std::unexpected(std::move(with_pairing.error()));
    if (auto w = write_config_file(config, *with_pairing); !w)
      return std::unexpected(std::move(w.error()).context(fmt::format("writing {}", config.string())));
    result.config_written = true;
  }
  return result;
}

// Takes only the folder from the ordinary user unit's path and puts its own name in it, so
// `wendrod-local.service` lies beside that unit without replacing it.
Result<fs::path> local_node_unit_path() {
  auto user_unit = unit_path(true);
  if (!user_unit) return std::unexpected(std::move(user_unit.error()));
  return user_unit->parent_path() / (std::string(kLocalNodeUnit) + ".service");
}

std::string local_node_unit_text(const fs::path& daemon, const fs::path& config) {
  return unit_text(daemon, config, true);
}

namespace {

// The user unit written and enabled, so that the node starts with the user's session.
Result<void> add_autostart(const fs::path& daemon, const fs::path& config, const ServiceLayer& services) {
  // The unit file has to exist before `systemctl enable` can link it. A failure at that step
  // leaves the file behind, which is why `promote_local_node` answers an error with
  // `remove_autostart`.
  auto path = local_node_unit_path();
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("creating {}", path->parent_path().string())));
  if (auto w = platform::write_private_file(*path, local_node_unit_text(daemon, config)); !w)
    return std::unexpected(std::move(w.error()).context("adding the daemon to the user's systemd units"));
  auto enabled = services.systemctl(true, {"enable", std::string(kLocalNodeUnit) + ".service"});
  if (!enabled) return std::unexpected(std::move(enabled.error()).context("adding the daemon to the user's systemd units"));
  return {};
}

// Does nothing and succeeds when there is no unit file, so demoting a node that has no autostart
// works. The unit is disabled while its file still exists, because systemctl needs the file to do
// it. Disabling does not stop a running daemon.
Result<void> remove_autostart(const ServiceLayer& services) {
  auto path = local_node_unit_path();
  if (!path) return std::unexpected(std::move(path.error()));
  std::error_code ec;
  if (fs::exists(*path, ec)) {
    auto disabled = services.systemctl(true, {"disable", std::string(kLocalNodeUnit) + ".service"});
    if (!disabled)
      return std::unexpected(std::move(disabled.error()).context("removing the daemon from the user's systemd units"));
    fs::remove(*path, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("removing the daemon from the user's systemd units"));
  }
  return {};
}

}  // namespace

// Changes the config first and adds the autostart second, undoing both if the second step fails.
// The pairing code is read before either, so a bad code file changes nothing.
Result<LocalNodePromotion> promote_local_node(const fs::path& dir, bool network,
                                             const std::optional<fs::path>& pairing_code_file,
                                             const ServiceLayer& services, const Console& console) {
  const fs::path config = dir / "config" / "config.toml", daemon = dir / "bin" / "wendrod";
  std::error_code ec1, ec2;
  if (!fs::is_regular_file(config, ec1) || !fs::is_regular_file(daemon, ec2))
    return failf("no local node is set up in {}", dir.string());
  std::optional<NewPairing> pairing;
  if (pairing_code_file) {
    auto read = read_pairing_code_file(*pairing_code_file, console);
    if (!read) return std::unexpected(std::move(read.error()));
    pairing = std::move(*read);
  }
  // The original text is kept for the whole call, since the rollback writes it back unchanged
  // instead of reversing the edits.
  auto before = read_whole(config);
  if (!before) return std::unexpected(std::move(before.error()));
  auto doc = parse_local_config(*before);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto& table = doc->as_table();
  remove_key(table, "managed_by_app");
  // Drops the switch that setup turned off. An `[update]` holding only `auto_check` disappears
  // entirely, while one with other keys stays. `update` points into `table`, so it must not be
  // used after the removal.
  if (toml::Node* update = doc->find("update"); update && update->is_table()) {
    remove_key(update->as_table(), "auto_check");
    if (update->as_table().empty()) remove_key(table, "update");
  }
  if (network) set_key(table, "bind", toml::Node("0.0.0.0"));
  auto text = serialized(*doc);
  if (!text) return std::unexpected(std::move(text.error()));
  // Pairing works on text, not on the parsed tree, so it has to follow serialization.
  if (pairing) {
    text = insert_pairing_section(*text, *pairing);
    if (!text) return std::unexpected(std::move(text.error()));
  }
  if (auto w = write_config_file(config, *text); !w)
    return std::unexpected(std::move(w.error()).context(fmt::format("writing {}", config.string())));

  // `started` is false on success because the unit is only enabled, not started.
  auto added = add_autostart(daemon, config, services);
  if (added) return LocalNodePromotion{.autostart = "starts when you sign in (systemd user unit)", .started = false};
  if (auto removed = remove_autostart(services); !removed)
    console.eprint(fmt::format("warning: could not remove the autostart: {}\n", removed.error().to_string()));
  // The config is restored even if the unit could not be removed, which is only a warning. The
  // caller gets the autostart error, or the write error if restoring fails.
  if (auto restored = write_config_file(config, *before); !restored)
    return std::unexpected(std::move(restored.error()).context(fmt::format("writing {}", config.string())));
  return std::unexpected(std::move(added.error()));
}

// Everything that can be refused is checked and the new text is ready before the unit or file is
// touched. Autostart goes first: if that fails, the config still says promoted. If the later write
// fails, demote can be repeated, since a missing unit is no error.
Result<void> demote_local_node(const fs::path& dir, const ServiceLayer& services) {
  const fs::path config = dir / "config" / "config.toml";
  auto text = read_whole(config);
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = parse_local_config(*text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Either list with at least one entry blocks the demotion; empty lists or no `cluster` table let
  // it pass. The config is about to be bound to loopback, where other machines cannot reach it.
  if (const toml::Node* cluster = doc->find("cluster"); cluster && cluster->is_table()) {
    for (const char* key : {"peers", "peer_nodes"}) {
      const toml::Node* list = cluster->find(key);
      if (list && list->is_array() && !list->as_array().empty())
        return fail("this node is in a cluster: remove it from the cluster first");
    }
  }
  auto& table = doc->as_table();
  set_key(table, "managed_by_app", toml::Node(true));
  set_key(table, "bind", toml::Node("127.0.0.1"));
  // Looked up after the `set_key` calls, which may have moved the entries, and again after a new
  // table is added.
  toml::Node* update = doc->find("update");
  if (!update) {
    set_key(table, "update", toml::Node(toml::Table{}));
    update = doc->find("update");
  }
  // A scalar such as `update = 1` is refused rather than overwritten.
  if (!update->is_table()) return fail("the local node config has an `update` key that is not a table");
  set_key(update->as_table(), "auto_check", toml::Node(false));
  auto out = serialized(*doc);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto removed = remove_autostart(services); !removed) return removed;
  if (auto w = write_config_file(config, *out); !w)
    return std::unexpected(std::move(w.error()).context(fmt::format("writing {}", config.string())));
  return {};
}

bool is_local_node_command(const cli::Matches& c) { return c.is({"local-node"}); }

// Setup and promote print their result as one JSON line; demote prints nothing. Setup returns
// before the service layer is created, since it touches no units. Whatever is neither setup nor
// promote ends in demote, so a new subcommand needs its branch above the last line.
Result<void> run_local_node_command(const cli::Matches& c, const Console& console) {
  const fs::path dir(c.one("dir").value_or("."));
  std::optional<fs::path> code_file;
  if (auto f = c.one("pairing_code_file")) code_file = fs::path(*f);
  if (c.is({"local-node", "setup"})) {
    auto sources = local_node_sources();
    if (!sources) return std::unexpected(std::move(sources.error()));
    const auto port = static_cast<std::uint16_t>(std::stoul(c.one("port").value_or("9178")));
    auto setup = setup_local_node(dir, port, code_file, *sources, console);
    if (!setup) return std::unexpected(std::move(setup.error()));
    console.print(local_node_setup_json(*setup) + "\n");
    return {};
  }
  const ServiceLayer services = ServiceLayer::from_environment(console);
  if (c.is({"local-node", "promote"})) {
    auto promoted = promote_local_node(dir, c.flag("network"), code_file, services, console);
    if (!promoted) return std::unexpected(std::move(promoted.error()));
    console.print(local_node_promotion_json(*promoted) + "\n");
    return {};
  }
  return demote_local_node(dir, services);
}

}  // namespace wendro::client::install
