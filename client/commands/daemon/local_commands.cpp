#include "client/commands/daemon/local_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "client/config/dir.hpp"
#include "client/commands/daemon/control.hpp"
#include "client/config/local_daemon.hpp"
#include "protocol/session/credential.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/platform/host.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/process/process.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"
#include "util/version.hpp"

namespace wendro::client {
namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

// What tells one daemon binary from another without running it: the file's device, inode, size
// and change time. None when it cannot be read.
std::optional<std::string> binary_fingerprint(const fs::path& binary) {
  struct stat st {};
  if (::stat(binary.c_str(), &st) != 0) return std::nullopt;
  return fmt::format("{} {} {} {} {}.{:09}", binary.string(), st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec);
}

// The daemon's `--version` text, trimmed; none when it cannot run or prints only blanks.
Result<std::optional<std::string>> run_daemon_version(const fs::path& binary);

// The same, remembered in the client's cache folder for the binary it came from: a daemon is
// started only for a binary not asked before (or changed since), since starting it costs the
// command most of its time. Nothing is remembered of a binary that printed only blanks.
Result<std::optional<std::string>> daemon_version_text(const fs::path& binary) {
  const auto fingerprint = binary_fingerprint(binary);
  const auto cache = client_cache_dir();
  const auto cache_file = cache ? std::optional<fs::path>(*cache / "daemon-version") : std::nullopt;
  if (fingerprint && cache_file) {
    if (auto text = platform::read_file(*cache_file, 64 * 1024)) {
      const auto tab = text->find('\t');
      if (tab != std::string::npos && text->substr(0, tab) == *fingerprint) {
        auto version = std::string(text::trim_space(std::string_view(*text).substr(tab + 1)));
        if (!version.empty()) return std::optional<std::string>(std::move(version));
      }
    }
  }
  auto version = run_daemon_version(binary);
  if (version && *version && fingerprint && cache_file && platform::ensure_private_dir(*cache))
    (void)platform::write_private_file(*cache_file, *fingerprint + "\t" + **version + "\n");
  return version;
}

Result<std::optional<std::string>> run_daemon_version(const fs::path& binary) {
  platform::ProcessOptions options{.program = binary, .args = {"--version"}};
  auto ran = platform::run(std::move(options), "", std::chrono::seconds(10));
  if (!ran) return std::unexpected(std::move(ran.error()));
  auto text = std::string(text::trim_space(text::lossy_utf8(ran->out)));
  if (text.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(text);
}

}  // namespace

ServiceStatus query_daemon_service() {
  ServiceStatus status;
  std::vector<std::pair<fs::path, bool>> units{{"/etc/systemd/system/wendrod.service", false}};
  if (auto dir = client_config_dir()) units.insert(units.begin(), {dir->parent_path() / "systemd/user/wendrod.service", true});
  for (const auto& [unit, user] : units) {
    auto text = platform::read_file(unit, 1 << 20);
    if (!text) continue;
    status.installed = true;
    status.user_install = user;
    // ExecStart=<binary> --config <path>
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("ExecStart=")) continue;
      std::istringstream split(line.substr(10));
      std::vector<std::string> words{std::istream_iterator<std::string>(split), std::istream_iterator<std::string>()};
      // A quoted word (a path with a space is written so) counts without its quotes.
      for (auto& w : words)
        if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
      if (!words.empty()) status.binary = std::string(words[0]);
      for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "--config") status.config = std::string(words[i + 1]);
    }
    break;
  }
  return status;
}

namespace {

std::optional<std::string> read_link(const fs::path& p) {
  std::error_code ec;
  auto target = fs::read_symlink(p, ec);
  if (ec) return std::nullopt;
  return target.string();
}

}  // namespace

std::optional<fs::path> find_installed_daemon() {
  std::vector<fs::path> candidates;
  // The daemon that runs for this account, then the one beside this client, the service's, the
  // one on the PATH, then the install folders.
  if (auto data = daemon_data_dir())
    if (auto pid = running_daemon_pid(*data))
      if (auto running = read_link(fmt::format("/proc/{}/exe", *pid))) candidates.push_back(*running);
  if (auto self = read_link("/proc/self/exe")) candidates.push_back(fs::path(*self).parent_path() / "wendrod");
  if (auto service = query_daemon_service().binary) candidates.push_back(*service);
  if (auto on_path = platform::resolve_program("wendrod")) candidates.push_back(*on_path);
  candidates.push_back(home_dir() / ".local/lib/wendro/wendrod");
  candidates.push_back("/opt/wendro/bin/wendrod");
  for (const auto& c : candidates)
    if (regular_file(c)) return c;
  return std::nullopt;
}

fs::path default_daemon_path() { return home_dir() / ".local/lib/wendro/wendrod"; }

bool daemon_process_running() {
  auto data = daemon_data_dir();
  return data && running_daemon_pid(*data).has_value();
}

Result<void> run_daemon_command(const cli::Matches& command, const Console& console) {
  auto config_path = local_daemon_config_path();
  if (!config_path) return std::unexpected(std::move(config_path.error()));
  const std::string sub = command.path.size() > 1 ? command.path[1] : "";
  if (sub == "get-token") {
    auto token = local_daemon_token();
    if (!token)
      return failf("no daemon token found: the running daemon has not written its access file for this account and "
                   "{} has no token",
                   config_path->string());
    console.print(*token + "\n");
    if (is_session_credential_text(*token))
      console.eprint(
          "note: this is a limited session credential, not the node admin token. The admin token is the `token` in the "
          "daemon's own config.toml: run `wendro daemon get-token` as the daemon's account (sudo for a root service; on "
          "Windows read the config `wendro doctor` shows for the wendrod service).\n");
    return {};
  }
  if (sub == "get-config") {
    auto text = platform::read_file(*config_path);
    if (!text) return std::unexpected(std::move(text.error()).context("reading " + config_path->string()));
    console.print(*text);
    return {};
  }
  if (sub == "status" && command.flag("json")) {
    auto service = query_daemon_service();
    std::string state = !service.installed ? "missing" : daemon_process_running() ? "running" : "stopped";
    json::Writer w;
    w.begin_object();
    w.key("binary");
    service.binary ? w.string(*service.binary) : w.null();
    w.key("config");
    service.config ? w.string(*service.config) : w.null();
    w.key("installed");
    w.boolean(service.installed);
    w.key("state");
    w.string(state);
    w.key("user_install");
    w.boolean(service.user_install);
    w.end_object();
    console.print(w.take() + "\n");
    return {};
  }
  if (sub == "status") {
    auto binary = find_installed_daemon().value_or(default_daemon_path());
    const bool exists = regular_file(binary);
    std::string out = fmt::format("{:<14}{}\n", "Installed:", exists ? "yes" : "no");
    if (exists) {
      out += fmt::format("{:<14}{}\n", "Binary:", binary.string());
      if (auto version = daemon_version_text(binary); version && *version)
        out += fmt::format("{:<14}{}\n", "Version:", **version);
    }
    std::error_code ec;
    out += fmt::format("{:<14}{}\n", "Config:", fs::exists(*config_path, ec) ? config_path->string() : "not found");
    out += fmt::format("{:<14}{}\n", "Running:", daemon_process_running() ? "yes" : "no");
    console.print(out);
    return {};
  }
  if (sub == "start" || sub == "stop" || sub == "restart") {
    const auto action = sub == "start" ? DaemonAction::start : sub == "stop" ? DaemonAction::stop : DaemonAction::restart;
    if (auto done = control_daemon(action); !done) return done;
    console.print(sub == "start" ? "wendrod is running.\n" : sub == "stop" ? "wendrod is stopped.\n" : "wendrod restarted.\n");
    return {};
  }
  return fail("internal error: entered unreachable code: `daemon link` is dispatched in async_main");
}

Result<void> print_version(const Console& console) {
  std::string out = fmt::format("wendro (CLI):  v{}\nplatform:      {}\n", kVersion, platform::kPlatformId);
  auto binary = find_installed_daemon().value_or(default_daemon_path());
  if (regular_file(binary)) {
    auto version = daemon_version_text(binary);
    if (!version)
      log::Log("wendro").debug("could not read local wendrod version", {log::kv("error", version.error().to_string())});
    else if (*version)
      out += "wendrod (local): " + **version + "\n";
  }
  console.print(out);
  return {};
}

}  // namespace wendro::client
