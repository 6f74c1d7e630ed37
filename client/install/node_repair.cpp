#include "client/install/node_repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "client/connection/connect_target.hpp"
#include "client/install/identify_probe.hpp"
#include "client/install/install.hpp"
#include "client/config/local_daemon.hpp"
#include "client/commands/update/node_update_commands.hpp"
#include "util/clock.hpp"
#include "util/json/parser.hpp"
#include "util/platform/process/process.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/update/release/version.hpp"
#include "util/version.hpp"

namespace wendro::client::install {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

using K = RepairAction::Kind;

Task<void> pause(std::chrono::seconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

bool running(std::string_view name, const RepairContext& c) {
  return query_service(name, *c.services).state == ServiceState::Running;
}

// The former daemon's config.toml: the one its unit names, else the former per-user one.
std::optional<fs::path> legacy_config(const ServiceInfo& legacy) {
  if (legacy.config) return legacy.config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg == '/') return fs::path(xdg) / "zaph" / "config.toml";
  if (home && *home) return fs::path(home) / ".config" / "zaph" / "config.toml";
  return std::nullopt;
}

std::uint16_t config_port(const toml::Node& config) {
  if (const auto* p = config.find("port"); p && p->is_integer() && p->as_integer() >= 0 && p->as_integer() <= 65535)
    return static_cast<std::uint16_t>(p->as_integer());
  return 9178;
}

bool older_than_this(const std::optional<std::string>& version) {
  if (!version) return true;
  auto order = update::compare_release_versions(*version, kVersion);
  return !order || *order == std::strong_ordering::less;
}

Result<void> stop_disable_legacy(const RepairContext& c, bool user) {
  if (auto s = c.services->systemctl(user, {"stop", std::string(kLegacyServiceName)}); !s) return s;
  return c.services->systemctl(user, {"disable", std::string(kLegacyServiceName)});
}

// Disables the unit, removes its file and has systemd forget it.
Result<void> remove_unit(const RepairContext& c, std::string_view name, bool user) {
  if (auto s = c.services->systemctl(user, {"disable", "--now", std::string(name)}); !s) return s;
  if (auto unit = user ? unit_path(true) : Result<fs::path>(fs::path("/etc/systemd/system/wendrod.service"))) {
    fs::path file = unit->parent_path() / fmt::format("{}.service", name);
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return failf("removing {}: {}", file.string(), ec.message());
  }
  return c.services->systemctl(user, {"daemon-reload"});
}

Task<Result<void>> update_node(const LocalInstallState& state, const RepairContext& c, bool started_legacy) {
  auto path = legacy_config(state.legacy_service);
  Result<toml::Node> config = path ? read_daemon_config(*path) : Result<toml::Node>(fail("no config"));
  if (!path || !config) co_return fail("cannot tell which config the zaphd service uses");
  const auto* token = config->find("token");
  if (!token || !token->is_string()) co_return failf("{} has no token", path->string());
  std::string host = "127.0.0.1";
  if (const auto* b = config->find("bind"); b && b->is_string()) {
    const std::string& bind = b->as_string();
    if (!bind.empty() && bind != "::" && bind != "[::]" && bind != "0.0.0.0") host = bind;
  }
  const std::uint16_t port = config_port(*config);
  const auto start = Clock::real().now_steady();
  std::optional<DaemonConnection> conn;
  for (;;) {
    if (running(kServiceName, c)) {
      c.console->print("  ok the node switched to wendrod\n");
      co_return Result<void>{};
    }
    const auto elapsed = Clock::real().now_steady() - start;
    bool retry = false;
    if (started_legacy) {
      if (elapsed < std::chrono::seconds(90)) retry = true;
      else if (elapsed < std::chrono::seconds(300))
        retry = classify_local_install(gather_local_install_state(*c.services)) == LocalVerdict::CutoverInProgress;
    }
    ConnectionTarget target;
    target.host = host;
    target.port = port;
    target.addressed = true;
    auto as_string_arg = token->as_string();
    auto connected = co_await connect_target(target, std::move(as_string_arg), *c.console);
    if (connected) {
      conn.emplace(std::move(*connected));
      break;
    }
    if (!retry)
      co_return std::unexpected(
          std::move(connected.error()).context(fmt::format("the zaphd daemon did not answer on {}:{}", host, port)));
    co_await pause(c.poll);
  }
  if (!older_than_this(conn->daemon_version)) {
    c.console->print(fmt::format("  the node already runs v{}\n", conn->daemon_version.value_or("")));
    co_return co_await wait_for_cutover(std::chrono::seconds(45), c);
  }
  c.console->print(fmt::format("  the node runs v{}; updating it\n", conn->daemon_version.value_or("unknown")));
  auto source = resolve_update_source(std::nullopt, false, std::nullopt, std::nullopt, *c.console);
  if (!source) co_return std::unexpected(std::move(source.error()));
  auto updated = co_await update_daemon(*conn, *c.console, source->manifest_url, source->token, false);
  if (!updated) co_return updated;
  co_return co_await wait_for_cutover(std::chrono::seconds(300), c);
}

Task<Result<void>> replace_legacy_program(const LocalInstallState& state, const RepairContext& c) {
  const ServiceInfo& legacy = state.legacy_service;
  if (!legacy.program) co_return fail("the zaphd service names no program");
  auto payload = daemon_payload();
  if (!payload) co_return fail("no wendrod build beside this client to install (it belongs in the same folder as `wendro`)");
  auto current = platform::read_file(*legacy.program, 1u << 30);
  auto carried = platform::read_file(*payload, 1u << 30);
  if (current && carried && *current == *carried) {
    c.console->print(fmt::format("  zaphd is already v{}\n", kVersion));
    if (auto s = c.services->systemctl(legacy.user_unit, {"start", std::string(kLegacyServiceName)}); !s) co_return s;
    co_return co_await wait_for_cutover(std::chrono::seconds(45), c);
  }
  if (auto path = legacy_config(legacy)) {
    if (auto config = read_daemon_config(*path)) {
      auto answer = probe_identify(config_port(*config));
      auto version = answer ? identify_reply_version(*answer) : std::nullopt;
      if (version) {
        auto order = update::compare_release_versions(*version, kVersion);
        if (order && *order == std::strong_ordering::greater)
          co_return failf("the node runs v{}, newer than this wendro (v{}); run `wendro update` first", *version, kVersion);
      }
    }
  }
  if (auto s = c.services->systemctl(legacy.user_unit, {"stop", std::string(kLegacyServiceName)}); !s) co_return s;
  if (auto w = stage_daemon_payload(*legacy.program, *payload); !w) co_return w;
  c.console->print(fmt::format("  installed v{} as {}\n", kVersion, legacy.program->string()));
  if (auto s = c.services->systemctl(legacy.user_unit, {"start", std::string(kLegacyServiceName)}); !s) co_return s;
  co_return co_await wait_for_cutover(std::chrono::seconds(300), c);
}

// This release's daemon rolls the stopped migration back (its `migrate-layout --rollback`).
Result<void> roll_back_cutover(const RepairContext& c) {
  auto payload = daemon_payload();
  if (!payload) return fail("no wendrod build beside this client to roll the cutover back with");
  platform::ProcessOptions o;
  o.program = *payload;
  o.args = {"migrate-layout", "--rollback"};
  auto ran = platform::run(std::move(o), "", std::chrono::seconds(600));
  if (!ran) return std::unexpected(std::move(ran.error()).context("rolling the cutover back"));
  c.console->print(ran->out);
  if (!ran->status.success())
    return failf("rolling the cutover back failed ({}): {}", ran->status.describe(), text::trim_space(ran->err));
  return {};
}

}  // namespace

std::optional<std::string> read_cutover_dry_run(int exit_code, std::string_view out, std::string_view err) {
  if (exit_code != 0) {
    const std::string text = text::lossy_utf8(err);
    std::string_view line = text::trim_unicode_space(text);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode_space(line);
    return fmt::format("the cutover dry run failed: {}", line.empty() ? std::string_view("no output") : line);
  }
  auto doc = json::parse(out);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* blocker = doc->find("automatic_cutover_blocker");
  if (!blocker || !blocker->is_string()) return std::nullopt;
  return blocker->as_string();
}

std::optional<std::string> cutover_dry_run_blocker(const ServiceInfo& service) {
  if (!service.program) return std::nullopt;
  platform::ProcessOptions o;
  o.program = *service.program;
  o.args = {"migrate-layout", "--dry-run", "--json"};
  if (service.config) {
    o.args.emplace_back("--config");
    o.args.push_back(service.config->string());
  }
  auto ran = platform::run(std::move(o), "", std::chrono::seconds(120));
  if (!ran || ran->status.signal != 0) return std::nullopt;
  return read_cutover_dry_run(ran->status.code, ran->out, ran->err);
}

Result<void> stage_daemon_payload(const fs::path& target, const fs::path& payload) {
  auto bytes = platform::read_file(payload, 1u << 30);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context(fmt::format("reading {}", payload.string())));
  fs::path staging = target;
  staging.replace_extension("wendro-new");
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755);
  auto write_failed = [&](int err) {
    return std::unexpected(Error(std::strerror(err)).context(fmt::format("writing {}", staging.string())));
  };
  if (fd < 0) return write_failed(errno);
  for (std::size_t done = 0; done < bytes->size();) {
    const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return write_failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return write_failed(err);
  }
  ::close(fd);
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(staging.c_str());
    return std::unexpected(Error(std::strerror(err)).context(fmt::format("replacing {}", target.string())));
  }
  return {};
}

std::optional<std::string> identify_reply_version(std::string_view answer) {
  auto split = answer.find("\r\n\r\n");
  if (split == std::string_view::npos || !answer.starts_with("HTTP/")) return std::nullopt;
  std::string_view first = answer.substr(0, answer.find("\r\n"));
  if (first.find(" 200") == std::string_view::npos) return std::nullopt;
  auto doc = json::parse(text::trim_space(answer.substr(split + 4)));
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* v = doc->find("version");
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

Task<Result<void>> wait_for_cutover(std::chrono::seconds limit, RepairContext c) {
  c.console->print("  waiting for the cutover to wendrod...\n");
  const auto deadline = Clock::real().now_steady() + limit;
  while (Clock::real().now_steady() < deadline) {
    if (running(kServiceName, c) && !running(kLegacyServiceName, c)) {
      c.console->print("  ok the node switched to wendrod\n");
      co_return Result<void>{};
    }
    co_await pause(c.poll);
  }
  if (classify_local_install(gather_local_install_state(*c.services)) == LocalVerdict::CutoverInProgress)
    co_return fail("the cutover is still running; check it again with `wendro doctor` in a minute");
  if (auto reason = cutover_dry_run_blocker(gather_local_install_state(*c.services).legacy_service))
    co_return failf("the node stays on zaphd: {}", *reason);
  co_return fail(
      "the node stays on zaphd and did not report why; its log is wendrod.log next to its data, or run `wendro logs "
      "daemon`");
}

Task<Result<void>> run_repair_plan(std::vector<RepairAction> plan, LocalInstallState state, RepairContext c) {
  const bool update_only = std::all_of(plan.begin(), plan.end(), [](const RepairAction& a) { return a.kind == K::UpdateNode; });
  // Units are changed only by root; asking the running daemon to update needs no rights.
  if (!update_only && !c.root)
    co_return fail("repairing the daemon services needs root: run this with sudo (or as root)");
  bool started_legacy = false;
  for (const auto& action : plan) {
    c.console->print("==> " + capitalize_first(action_description(action)) + "\n");
    Result<void> done;
    switch (action.kind) {
      case K::StartService: {
        const bool user = action.service == kServiceName ? state.daemon_service.user_unit : state.legacy_service.user_unit;
        done = c.services->systemctl(user, {"start", action.service});
        if (done && action.service == kLegacyServiceName) started_legacy = true;
        break;
      }
      case K::StopDisableLegacy: done = stop_disable_legacy(c, state.legacy_service.user_unit); break;
      case K::RemoveLegacyService: done = remove_unit(c, kLegacyServiceName, state.legacy_service.user_unit); break;
      case K::RemoveLeftoverDaemonService: done = remove_unit(c, kServiceName, state.daemon_service.user_unit); break;
      case K::RollBackCutover: done = roll_back_cutover(c); break;
      case K::UpdateNode: done = co_await update_node(state, c, started_legacy); break;
      case K::ReplaceLegacyProgram: done = co_await replace_legacy_program(state, c); break;
    }
    if (!done) co_return done;
  }
  co_return Result<void>{};
}

}  // namespace wendro::client::install
