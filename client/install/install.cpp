#include "client/install/install.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "client/config/dir.hpp"
#include "client/commands/daemon/control.hpp"
#include "client/install/identify_probe.hpp"
#include "client/install/node_doctor.hpp"
#include "client/install/pairing_summary.hpp"
#include "client/install/prompts.hpp"
#include "client/install/service_systemd.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/clock.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/json/writer.hpp"
#include "util/platform/files/ops.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"
#include "util/toml/writer.hpp"

namespace wendro::client::install {
namespace fs = std::filesystem;
namespace {

constexpr std::uint16_t kDefaultPort = 9178;
constexpr std::string_view kDefaultBind = "0.0.0.0";

bool port_free(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

Result<std::string> prompt_line(std::string_view question, const Console& console) {
  return install::prompt_line(question, console, std::cin);
}

Result<std::string> prompt_with_default(std::string_view question, const std::string& def, const Console& console) {
  auto answer = prompt_line(question, console);
  if (!answer) return answer;
  return answer->empty() ? def : *answer;
}

}  // namespace

Result<std::string> generate_auth_token() {
  auto bytes = crypto::random_array<32>();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return crypto::hex_encode(crypto::ByteView(bytes->data(), bytes->size()));
}

std::string host_display_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "my-node";
  return buf;
}

// The claude command line on PATH or in the usual per-user places.
std::optional<fs::path> find_claude_bin() {
  std::vector<fs::path> candidates;
  if (const char* home = std::getenv("HOME"); home && *home) {
    candidates.push_back(fs::path(home) / ".local" / "bin" / "claude");
    candidates.push_back(fs::path(home) / ".claude" / "local" / "claude");
  }
  if (auto on_path = platform::find_on_path("claude")) return on_path;
  for (const auto& c : candidates)
    if (::access(c.c_str(), X_OK) == 0) return c;
  return std::nullopt;
}


// Owner-only from its creation: the file holds the admin token.
Result<void> write_config_file(const fs::path& path, std::string_view text) {
  fs::path temp = path;
  temp += ".tmp";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  int err = 0;
  for (std::size_t done = 0; done < text.size() && err == 0;) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(std::strerror(err));
  }
  return {};
}


// A temporary file in the target's folder, synced and renamed over the target.
Result<void> write_executable(const fs::path& target, const fs::path& source) {
  std::ifstream in(source, std::ios::binary);
  std::optional<std::string> bytes;
  if (in) bytes = std::string(std::istreambuf_iterator<char>(in), {});
  if (!bytes || in.bad()) return failf("reading {} failed", source.string());
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return failf("creating install directory {}: {}", target.parent_path().string(), ec.message());
  fs::path temp = target;
  temp += fmt::format(".install-{}", ::getpid());
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return failf("writing {}: {}", temp.string(), std::strerror(errno));
  int err = 0;
  for (std::size_t done = 0; done < bytes->size() && err == 0;) {
    ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fchmod(fd, 0755) != 0) err = errno;  // the umask may have narrowed it
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return failf("writing {}: {}", target.string(), std::strerror(err));
  }
  return {};
}

Result<void> check_install_rights(bool user_install, uid_t euid) {
  if (user_install || euid == 0) return {};
  return fail("installing the wendrod service needs root.\n"
              "Run `sudo wendro install` to install it for the whole machine,\n"
              "or install it for your account only, without root:\n"
              "  wendro install --user");
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

Result<InstallOptions> install_options(const cli::Matches& c) {
  InstallOptions o;
  o.non_interactive = c.flag("non_interactive");
  o.name = c.one("name");
  o.json = c.flag("json");
  o.bind = c.one("bind");
  o.user = c.flag("user");
  o.reinstall = c.flag("reinstall");
  o.user_secret = c.one("user_secret");
  o.pairing_code = c.flag("pairing_code");
  if (auto file = c.one("pairing_code_file")) o.pairing_code_file = fs::path(*file);
  if (auto port = c.one("port")) {
    o.port = parse_port(*port);
    if (!o.port) return failf("invalid --port `{}`", *port);
  }
  return o;
}

std::optional<fs::path> daemon_payload() {
  auto exe = platform::self_exe();
  if (!exe) return std::nullopt;
  const fs::path folder = exe->parent_path();
  return platform::find_own_program("wendrod", std::span<const fs::path>(&folder, 1));
}

std::uint16_t default_client_port(const std::optional<std::string>& former) {
  if (former) {
    std::string_view rest = *former;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      line = text::trim_space(line);
      if (line.starts_with('[')) break;
      auto eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      if (text::trim_space(line.substr(0, eq)) != "port") continue;
      if (auto p = parse_port(text::trim_space(line.substr(eq + 1)))) return *p;
    }
  }
  for (unsigned p = 9178; p <= 9498; p += 2)
    if (port_free(static_cast<std::uint16_t>(p)) && port_free(static_cast<std::uint16_t>(p + 1)))
      return static_cast<std::uint16_t>(p);
  return kDefaultPort;
}

Result<fs::path> default_install_dir(bool user_install) {
  if (!user_install) return fs::path("/opt/wendro/bin");
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "wendro" / "bin";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("could not determine the home directory");
  return fs::path(home) / ".local" / "share" / "wendro" / "bin";
}

std::string render_daemon_config(const std::string& name, const std::string& bind, std::uint16_t port,
                                 const std::string& token, const std::string& claude_bin,
                                 const std::optional<NewPairing>& pairing) {
  std::string text = fmt::format("# Wendro daemon configuration, written by `wendro install`.\n"
                                 "display_name = {}\nbind = {}\nport = {}\ntoken = {}\nclaude_bin = {}\n",
                                 toml::quote_string(name), toml::quote_string(bind), port, toml::quote_string(token),
                                 toml::quote_string(claude_bin));
  if (pairing) text += "\n" + render_pairing_section(*pairing);
  return text;
}

Result<std::optional<NewPairing>> install_pairing(const InstallOptions& o, const Console& console) {
  using Values = std::optional<NewPairing>;
  if (o.pairing_code_file) {
    auto read = read_pairing_code_file(*o.pairing_code_file, console);
    if (!read) return std::unexpected(std::move(read.error()));
    return Values(std::move(*read));
  }
  if (o.user_secret) {
    auto password = pairing::validate_pairing_password(*o.user_secret);
    if (!password)
      return std::unexpected(
          std::move(password.error()).context("a pairing password needs at least 16 characters").context("--user-secret"));
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         Clock::real().now_system().time_since_epoch())
                         .count();
    auto made = new_pairing(true, *password, now);
    if (!made) return std::unexpected(std::move(made.error()).context("--user-secret"));
    return Values(std::move(*made));
  }
  bool create = o.pairing_code;
  if (!create && !o.non_interactive) {
    auto yes = confirm_yes_no("Create a pairing code so the app or another node can adopt this one? [Y/n]: ", true,
                              console, std::cin);
    if (!yes) return std::unexpected(std::move(yes.error()));
    create = *yes;
  }
  if (!create) return Values();
  auto code = pairing::generate_pairing_code();
  if (!code) return std::unexpected(std::move(code.error()));
  auto made = pairing_from_code(*code);
  if (!made) return std::unexpected(std::move(made.error()));
  return Values(std::move(*made));
}

Result<void> install_daemon(const InstallOptions& o, const Console& console) {
  if (auto allowed = check_install_rights(o.user, ::geteuid()); !allowed) return allowed;
  const ServiceLayer services = ServiceLayer::from_environment(console);
  if (!o.json) console.print("Wendro Daemon Installer\n==============================\n\n");
  const std::string default_name = host_display_name();
  std::string name;
  if (o.name) name = *o.name;
  else if (o.non_interactive) name = default_name;
  else {
    auto answer = prompt_line(fmt::format("Node display name [{}]: ", default_name), console);
    if (!answer) return std::unexpected(std::move(answer.error()));
    name = answer->empty() ? default_name : *answer;
  }
  auto config_file = o.user ? client_config_toml_path() : Result<fs::path>(fs::path("/etc/wendro/config.toml"));
  if (!config_file) return std::unexpected(std::move(config_file.error()));
  const fs::path config_path = *config_file;
  std::optional<std::string> former;
  if (auto text = platform::read_file(config_path)) former = std::move(*text);
  const std::uint16_t default_port = default_client_port(former);
  std::uint16_t port = default_port;
  if (o.port) port = *o.port;
  else if (!o.non_interactive) {
    auto answer = prompt_with_default(fmt::format("Port [{}]: ", default_port), std::to_string(default_port), console);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto parsed = parse_port(*answer);
    if (!parsed) return fail("invalid port number");
    port = *parsed;
  }
  std::string bind(kDefaultBind);
  if (o.bind) bind = *o.bind;
  else if (!o.non_interactive) {
    auto answer = prompt_with_default("Bind address [0.0.0.0]: ", bind, console);
    if (!answer) return std::unexpected(std::move(answer.error()));
    bind = *answer;
  }
  std::string token;
  if (!o.non_interactive) {
    auto answer = prompt_line("Auth token (blank to auto-generate): ", console);
    if (!answer) return std::unexpected(std::move(answer.error()));
    token = *answer;
  }
  if (token.empty()) {
    auto made = generate_auth_token();
    if (!made) return std::unexpected(std::move(made.error()));
    token = *made;
  }
  auto claude = find_claude_bin();
  if (!o.json) {
    if (claude) console.print(fmt::format("Found claude CLI: {}\n", claude->string()));
    else
      console.print("\nWARNING: claude CLI not found in PATH or common per-user locations.\n"
                    "  Claude sessions will fail to spawn until `claude_bin` in the daemon\n"
                    "  config points at a valid binary (e.g. /home/<user>/.local/bin/claude).\n\n");
  }
  auto pairing = install_pairing(o, console);
  if (!pairing) return std::unexpected(std::move(pairing.error()));
  auto install_dir = default_install_dir(o.user);
  if (!install_dir) return std::unexpected(std::move(install_dir.error()));
  fs::path dir = *install_dir;
  if (!o.non_interactive) {
    auto answer = prompt_with_default(fmt::format("Install directory [{}]: ", dir.string()), dir.string(), console);
    if (!answer) return std::unexpected(std::move(answer.error()));
    dir = *answer;
  }
  const fs::path daemon = dir / "wendrod";
  if (!o.json) console.print("\n");
  auto payload = daemon_payload();
  if (!payload) return fail("no wendrod build beside this client to install (it belongs in the same folder as `wendro`)");
  // A running daemon of this unit stops first; its terminal holders keep running.
  if (services.unit_exists(o.user))
    if (auto stopped = services.systemctl(o.user, {"stop", std::string(kServiceName)}); !stopped)
      return std::unexpected(std::move(stopped.error()).context("stopping the running daemon"));
  // One started by hand holds the port and the data folder's lock just the same.
  if (auto data = daemon_data_dir(); data && !services.reporting())
    if (auto stopped = stop_running_daemon(*data); !stopped)
      return std::unexpected(std::move(stopped.error()).context("stopping the running daemon"));
  if (!o.json) console.print(fmt::format("Installing daemon binary to {}...\n", daemon.string()));
  std::error_code same_ec;
  if (!fs::equivalent(*payload, daemon, same_ec))
    if (auto written = write_executable(daemon, *payload); !written) return written;
  if (!o.json) console.print(fmt::format("Writing config to {}...\n", config_path.string()));
  std::error_code ec;
  fs::create_directories(config_path.parent_path(), ec);
  if (ec) return failf("creating config directory {}: {}", config_path.parent_path().string(), ec.message());
  const std::string config_text =
      render_daemon_config(name, bind, port, token, claude ? claude->string() : "claude", *pairing);
  if (auto written = write_config_file(config_path, config_text); !written)
    return std::unexpected(std::move(written.error()).context(fmt::format("writing config to {}", config_path.string())));
  // The unit; a failure leaves a working install without autostart. A user install's config is
  // the daemon's default one: named, it would move the daemon's data folder next to it, away
  // from where the client and a daemon started by hand look.
  std::optional<fs::path> unit_config = config_path;
  if (o.user)
    if (auto standard = client_config_toml_path(); standard && *standard == config_path) unit_config.reset();
  bool registered = false;
  auto unit = unit_path(o.user);
  Result<void> unit_written = unit ? Result<void>{} : Result<void>(std::unexpected(unit.error()));
  if (unit) {
    fs::create_directories(unit->parent_path(), ec);
    unit_written = ec ? failf("creating {}: {}", unit->parent_path().string(), ec.message())
                      : platform::write_file_synced(*unit, unit_text(daemon, unit_config, o.user));
  }
  if (unit_written) unit_written = services.systemctl(o.user, {"daemon-reload"});
  if (unit_written) unit_written = services.systemctl(o.user, {"enable", std::string(kServiceName)});
  if (unit_written) {
    registered = true;
    if (!o.json)
      console.print(o.user ? fmt::format("Autostart: systemd user unit {} (starts when you log in)\n", unit->string())
                           : fmt::format("Registered systemd unit {} (starts automatically at boot)\n", unit->string()));
  } else if (!o.json) {
    console.print(fmt::format("Could not register the wendrod systemd unit: {}\n", unit_written.error().to_string()));
  }
  if (o.json) {
    json::Writer w;
    w.begin_object();
    w.key("binary");
    w.string(daemon.string());
    w.key("bind");
    w.string(bind);
    w.key("config");
    w.string(config_path.string());
    w.key("node_name");
    w.string(name);
    w.key("pairing_code");
    if (*pairing && (*pairing)->code) w.string(*(*pairing)->code);
    else w.null();
    w.key("pairing_expires_at");
    if (*pairing && (*pairing)->expires_at) w.signed_int(*(*pairing)->expires_at);
    else w.null();
    w.key("port");
    w.unsigned_int(port);
    w.key("token");
    w.string(token);
    w.key("user_install");
    w.boolean(o.user);
    w.end_object();
    console.print(w.take() + "\n");
    return {};
  }
  bool start = o.non_interactive;
  if (!o.non_interactive) {
    auto answer = confirm_yes_no("Start daemon now? [Y/n]: ", true, console, std::cin);
    if (!answer) return std::unexpected(std::move(answer.error()));
    start = *answer;
  }
  bool started = false;
  if (start && registered) {
    if (auto s = services.systemctl(o.user, {"start", std::string(kServiceName)}); s) {
      console.print("Daemon started (systemd unit wendrod).\n");
      started = true;
    } else {
      console.print(fmt::format("systemctl start wendrod failed: {}\n", s.error().to_string()));
    }
  }
  console.print(fmt::format("\nDone!\n  Node name:  {}\n  Address:    {}:{}\n  Token:      {}\n  Binary:     {}\n  Config:     {}\n",
                            name, bind, port, token, daemon.string(), config_path.string()));
  if (o.user) console.print("  Runs as:    your account (user install)\n");
  console.print("\nConnect with:\n  wendro ls\nThis node's CLI finds the token itself (`wendro daemon get-token` prints it).\n"
                "For scripts or other machines, set WENDRO_TOKEN rather than passing --token,\n"
                "which shows in shell history and the process list:\n  export WENDRO_TOKEN=$(wendro daemon get-token)\n");
  if (!started && start) console.print("\nThe daemon was not started; start it with `wendro daemon start`.\n");
  if (o.user) {
    console.print("\n");
    if (!registered)
      console.print("The daemon has no autostart, so it will not come back after a\n"
                    "reboot. Fix the error above and run `wendro install --user` again.\n");
    console.print("A user unit stops when you log out unless lingering is enabled for your account\n"
                  "(`loginctl enable-linger`, which this install does not change).\n"
                  "Sessions run as your account only; a user install cannot run them as\n"
                  "other OS users.\n");
  } else if (!registered) {
    console.print("\nThe daemon is not registered as a systemd unit, so it will not\n"
                  "start at boot. Fix the error above and run `wendro install` again.\n");
  }
  console.print(fmt::format("The host firewall is not changed: open port {} yourself if other machines connect.\n", port));
  if (*pairing) {
    const NewPairing& p = **pairing;
    if (p.from_file) {
      console.print("\nThe Wendro app connects to this node by itself.\n");
    } else {
      std::optional<std::string> identity;
      if (started) identity = fetch_daemon_identity(local_connect_host(bind), port);
      console.print("\n");
      print_pairing_summary(console, InstallPairing{p.code, p.expires_at}, identity, name, bind, port, host_display_name());
    }
  }
  return {};
}

Task<Result<void>> run_install_command(const cli::Matches& command, const Console& console) {
  auto options = install_options(command);
  if (!options) co_return std::unexpected(std::move(options.error()));
  if (auto allowed = check_install_rights(options->user, ::geteuid()); !allowed) co_return allowed;
  const ServiceLayer services = ServiceLayer::from_environment(console);
  NodeCheckIo io{.services = &services, .in = &std::cin, .root = ::geteuid() == 0};
  ExistingNodeFlags flags{.non_interactive = options->non_interactive,
                          .json = options->json,
                          .reinstall = options->reinstall,
                          .user = options->user};
  auto existing = co_await check_existing_node(flags, console, io);
  if (!existing) co_return std::unexpected(std::move(existing.error()));
  if (*existing == ExistingNode::Done) co_return Result<void>{};
  co_return install_daemon(*options, console);
}

}  // namespace wendro::client::install
