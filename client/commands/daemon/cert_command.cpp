/*
 * Obtains a TLS certificate by running the Tailscale program, then points the daemon's
 * configuration at the files. Provisioning checks the configuration and the program, settles the
 * domain name, issues the certificate into a "tls" folder beside the configuration, and only then
 * rewrites the two root keys. That order matters: a failure before the rewrite leaves the
 * configuration as it was. A restart of the systemd unit comes last, if requested. The TOML
 * editing and the JSON lookup work on text alone and touch no files.
 */
#include "client/commands/daemon/cert_command.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/install/service_systemd.hpp"
#include "client/config/local_daemon.hpp"
#include "util/env_legacy.hpp"
#include "util/json/parser.hpp"
#include "util/platform/programs/command_run.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client {

namespace fs = std::filesystem;

namespace {

// Bounds the `version` and `status` probes only. The certificate run has no limit, since it may be
// waiting for the user to answer a prompt.
constexpr auto kProbeLimit = std::chrono::seconds(30);

constexpr std::string_view kNotInstalled =
    "Tailscale is not installed on this node, so wss/TLS cannot be enabled.\n"
    "Wendro serves the web client over wss:// using a Tailscale HTTPS certificate for the node's MagicDNS name. "
    "Install Tailscale, join the tailnet, and enable HTTPS certificates (admin console: DNS -> HTTPS Certificates), "
    "then retry.\n"
    "If Tailscale is installed at a non-standard path, set WENDRO_TAILSCALE_BIN.";

// An absolute path only has to exist. Any other name is run with "version", and it counts as
// installed when that exits successfully within the limit.
bool tailscale_installed() {
  const std::string program = locate_tailscale();
  const fs::path path(program);
  std::error_code ec;
  if (path.is_absolute()) return fs::exists(path, ec);
  auto ran = platform::run_command_with_timeout(program, {"version"}, {}, kProbeLimit);
  return ran && ran->status.success();
}

// Tells two failures apart: a program that could not be run, where the advice is to pass --name,
// and one that ran but exited with an error, where its own error output is shown.
Result<std::string> detect_domain() {
  const std::string program = locate_tailscale();
  auto ran = platform::run_command_with_timeout(program, {"status", "--json"}, {}, kProbeLimit);
  if (!ran)
    return std::unexpected(std::move(ran.error())
                               .context("failed to run `tailscale status` - is the Tailscale CLI installed and on "
                                        "PATH? Pass --name <node>.<tailnet>.ts.net to skip detection."));
  if (!ran->status.success())
    return failf("`tailscale status` failed: {}", text::trim_unicode_space(text::lossy_utf8(ran->err)));
  return magic_dns_name(ran->out);
}

// A given name skips detection entirely. One that is blank after trimming is an error and does not
// fall back to detection: " a.b.ts.net " gives "a.b.ts.net", while "  " fails.
Result<std::string> choose_domain(const std::optional<std::string>& name) {
  if (!name) return detect_domain();
  const std::string_view trimmed = text::trim_unicode_space(*name);
  if (trimmed.empty()) return fail("could not determine a domain name - pass one with --name <name>");
  return std::string(trimmed);
}

// `tailscale cert` with this process's terminal, so that its prompts reach the user.
Result<void> issue_certificate(const std::string& domain, const fs::path& cert, const fs::path& key) {
  const std::string program = locate_tailscale();
  std::optional<fs::path> path;
  // A name containing a slash is used as a path. A bare name is looked up on PATH here, so a
  // missing program is reported before anything is spawned.
  if (program.find('/') != std::string::npos)
    path = fs::path(program);
  else
    path = platform::find_on_path(program);
  // Shared by the three ways of not getting an exit status: the lookup, the spawn and the wait. A
  // program that ran and failed gets the list of common causes instead.
  auto start_failure = [](Error e) {
    return std::unexpected(std::move(e).context(
        "failed to run `tailscale cert` - is the Tailscale CLI installed and on PATH? You may also need to run this "
        "with sudo."));
  };
  if (!path) return start_failure(Error(fmt::format("{}: not found on PATH", program)));
  platform::ProcessOptions options{.program = *path,
                                   .args = {"cert", "--cert-file", cert.string(), "--key-file", key.string(), domain}};
  options.in = platform::Stdio::inherit();
  options.out = platform::Stdio::inherit();
  options.err = platform::Stdio::inherit();
  // The child stays in this process's group, and so in the terminal's foreground: Ctrl-C reaches
  // it, and it can read answers. A background group would be stopped when it read from the
  // terminal.
  options.new_process_group = false;
  auto child = platform::spawn(options);
  if (!child) return start_failure(std::move(child.error()));
  auto status = child->wait();
  if (!status) return start_failure(std::move(status.error()));
  if (!status->success())
    return failf(
        "`tailscale cert {}` failed.\nCommon causes:\n"
        "  - HTTPS certificates are not enabled for your tailnet (enable them in the admin console: DNS -> HTTPS "
        "Certificates)\n"
        "  - the command needs elevated privileges (try: sudo wendro cert)\n"
        "  - the name is not this machine's MagicDNS name",
        domain);
  return {};
}

// `systemctl [--user] restart wendrod` for whichever unit is loaded; none is a host where the
// daemon is not run by systemd.
Result<void> restart_daemon(const Console& console) {
  const auto services = install::ServiceLayer::from_environment(console);
  // The system unit is tried before the user unit, and the first that exists decides the result.
  // If its restart fails, the other is not tried.
  for (const bool user : {false, true}) {
    if (!services.unit_exists(user)) continue;
    auto restarted = services.systemctl(user, {"restart", std::string(install::kServiceName)});
    if (!restarted) return std::unexpected(std::move(restarted.error()).context("restarting wendrod"));
    console.print("Restarted wendrod.\n");
    return {};
  }
  return fail("--restart is only supported on systemd hosts; restart wendrod manually");
}

bool is_blank(std::string_view line) { return text::trim_unicode_space(line).empty(); }

// Removes leading space only, by finding where the fully trimmed view starts inside `s`: for "  a
// = 1 " that is 2 bytes in, which gives "a = 1 ". A blank line returns early, so the pointer
// subtraction is never done on an empty view.
std::string_view trim_start(std::string_view s) {
  const std::string_view trimmed = text::trim_unicode_space(s);
  return trimmed.empty() ? trimmed : s.substr(static_cast<std::size_t>(trimmed.data() - s.data()));
}

}  // namespace

std::string locate_tailscale() {
  auto value = env_var_with_legacy("TAILSCALE_BIN");
  // A value held as the variant's other alternative is treated like an unset variable, and both
  // fall through to the bare name.
  if (const auto* text = std::get_if<std::optional<std::string>>(&value); text && *text) return **text;
  return "tailscale";
}

// Edits line by line instead of parsing and writing the document anew, so comments and unrelated
// lines survive. With "a = 1\n[x]\n" and the key tls_cert, the lines are "a = 1" and "[x]"; no
// root line matches, so the new line goes between them, and the final line break is put back at
// the end.
std::string set_toml_root_keys(std::string_view text, const std::vector<std::pair<std::string, std::string>>& keys) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A carriage return before the line break is dropped, so a file with CRLF endings comes back
    // with LF endings.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  for (const auto& [key, value] : keys) {
    const std::string new_line = fmt::format("{} = {}", key, toml_string_literal(value));
    bool replaced = false;
    for (auto& line : lines) {
      if (is_blank(line)) continue;
      const std::string_view content = trim_start(line);
      // The first table header ends the search, because a key of the same name below it belongs to
      // that table and must not be touched.
      if (content.starts_with('[')) break;
      const auto eq = content.find('=');
      if (eq == std::string_view::npos) continue;
      // The text before "=" must equal the key exactly. A commented line such as "# tls_cert =
      // ..." yields "# tls_cert", so it is left alone.
      if (text::trim_unicode_space(content.substr(0, eq)) != key) continue;
      line = new_line;
      replaced = true;
      break;
    }
    if (replaced) continue;
    // Without a header this is the end of the list, and the insertion appends. The header is
    // searched for again for each key, so several new keys land above it in the order given.
    auto header = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return !is_blank(l) && trim_start(l).starts_with('['); });
    lines.insert(header, new_line);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  // Splitting leaves no entry for the final line break, so it is added back here unless the joined
  // text already ends with one.
  if (text.ends_with('\n') && !out.ends_with('\n')) out += '\n';
  return out;
}

Result<std::string> magic_dns_name(std::string_view status_json) {
  auto parsed = json::parse(status_json);
  if (!parsed) return std::unexpected(Error(parsed.error().message).context("parsing `tailscale status --json`"));
  const auto no_name = [] {
    return fail(
        "tailscale status did not report a MagicDNS name - enable MagicDNS + HTTPS in the Tailscale admin console, or "
        "pass --name");
  };
  // A missing "Self", a missing "DNSName" and a value of the wrong type all end in the same
  // advice, unlike output that is not JSON, which reports the parser's message.
  const json::Value* self = parsed->is_object() ? parsed->find("Self") : nullptr;
  if (!self || !self->is_object()) return no_name();
  const json::Value* dns = self->find("DNSName");
  if (!dns || !dns->is_string()) return no_name();
  std::string_view name = dns->as_string();
  while (name.ends_with('.')) name.remove_suffix(1);
  // Reached with an empty name when the field was empty or held nothing but dots.
  // "host.tail.ts.net." has become "host.tail.ts.net" by now.
  if (name.empty()) return no_name();
  return std::string(name);
}

Result<void> provision_tls_certificate(const CertOptions& options, const Console& console) {
  std::error_code ec;
  (void)fs::status(options.config, ec);
  if (ec || !fs::exists(options.config, ec))
    return failf("no daemon config at {} - run `wendro install` first, or pass the correct config path",
                 options.config.string());
  // Needed even when a name was given, because issuing the certificate runs the same program.
  if (!tailscale_installed()) return fail(std::string(kNotInstalled));
  auto domain = choose_domain(options.name);
  if (!domain) return std::unexpected(std::move(domain.error()));
  console.print(fmt::format("Provisioning a TLS certificate for: {}\n", *domain));

  const fs::path parent = options.config.parent_path();
  // A bare file name such as "daemon.toml" has an empty parent path and is refused, since the
  // folder is built from the parent.
  if (parent.empty()) return fail("config path has no parent directory");
  const fs::path folder = parent / "tls";
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Error(ec.message()).context(fmt::format("creating {}", folder.string())));
  // The suffix is appended to the whole domain. Replacing the extension instead would cut off the
  // last label, turning "a.ts.net" into "a.ts.crt".
  const fs::path cert = folder / (*domain + ".crt");
  const fs::path key = folder / (*domain + ".key");
  if (auto issued = issue_certificate(*domain, cert, key); !issued) return issued;

  // The configuration is read only after the certificate run, which can take long, so an edit
  // saved during that run is kept.
  auto text = platform::read_file(options.config);
  if (!text) return std::unexpected(std::move(text.error()).context(fmt::format("reading {}", options.config.string())));
  const std::string updated = set_toml_root_keys(
      *text, {{"tls_cert", text::lossy_utf8(cert.string())}, {"tls_key", text::lossy_utf8(key.string())}});
  if (auto written = platform::write_private_file(options.config, updated); !written)
    return std::unexpected(std::move(written.error()).context(fmt::format("writing {}", options.config.string())));
  console.print(fmt::format("Wrote certificate: {}\nWrote private key: {}\nUpdated {} (tls_cert / tls_key set).\n",
                            cert.string(), key.string(), options.config.string()));
  // The files and keys are already in place here, so a failed restart makes the command fail
  // without undoing them.
  if (options.restart) return restart_daemon(console);
  console.print(fmt::format(
      "\nRestart the daemon to start serving wss://, then connect the web client to:\n  {}:<port>   (with TLS "
      "enabled)\n\nRestart with:  wendro cert --restart   (or: sudo systemctl restart wendrod)\n\nNote: Tailscale "
      "certificates expire after ~90 days. The daemon renews this one automatically and reloads it without a "
      "restart.\n",
      *domain));
  return {};
}

bool is_cert_command(const cli::Matches& c) { return c.is({"cert"}); }

Result<void> run_cert_command(const cli::Matches& c, const Console& console) {
  CertOptions options{.name = c.one("name"), .restart = c.flag("restart")};
  // An explicit path avoids the lookup of the local daemon's configuration, and with it that
  // lookup's errors.
  if (auto config = c.one("config")) {
    options.config = fs::path(*config);
  } else {
    auto path = local_daemon_config_path();
    if (!path) return std::unexpected(std::move(path.error()));
    options.config = *path;
  }
  return provision_tls_certificate(options, console);
}

}  // namespace wendro::client
