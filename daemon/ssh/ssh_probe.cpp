#include "daemon/ssh/ssh_probe.hpp"

#include "util/platform/programs/command_run.hpp"

#include <array>

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/crypto/hash.hpp"
#include "util/crypto/secure.hpp"
#include "util/log/log.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::ssh {
namespace {

const log::Log kLog("wendro_daemon::server::ssh_handlers");

constexpr auto kProbeLimit = std::chrono::seconds(20);
constexpr auto kKeygenLimit = std::chrono::seconds(10);

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view trim(std::string_view s) { return text::trim_unicode_space(s); }

std::string connection_label(const SshConnection& c) { return c.id.to_string(); }

}  // namespace

std::optional<ProbeOutcome> run_ssh_probe(const SshConnection& connection,
                                          const std::optional<std::string>& stored_key_path, std::string_view program) {
  auto args = ssh_probe_args(connection, stored_key_path);
  if (auto* refusal = std::get_if<std::string>(&args)) {
    kLog.warn("ssh pre-launch probe refused the connection's arguments",
              {log::kv("connection", connection_label(connection)), log::kv("error", *refusal)});
    return std::nullopt;
  }
  auto ran = run_with_timeout(program, std::get<Args>(args), {}, kProbeLimit);
  if (!ran) {
    kLog.warn("ssh pre-launch probe did not run",
              {log::kv("connection", connection_label(connection)), log::kv("error", ran.error().to_string())});
    return std::nullopt;
  }
  return ProbeOutcome{.exited_zero = ran->status.success(), .stderr_text = text::lossy_utf8(ran->err)};
}

std::optional<SshFailureReason> classify_ssh_failure(bool exited_zero, std::string_view err, bool check_auth) {
  if (exited_zero) return std::nullopt;
  if (err.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string_view::npos)
    return SshFailureReason::HostKeyChanged;
  for (std::string_view unreachable : {"Connection timed out", "Operation timed out", "Connection refused",
                                       "Could not resolve hostname", "No route to host", "Network is unreachable"})
    if (err.find(unreachable) != std::string_view::npos) return SshFailureReason::Unreachable;
  if (!check_auth) return std::nullopt;
  constexpr std::string_view kDenied = "Permission denied (";
  auto at = err.find(kDenied);
  if (at == std::string_view::npos) return std::nullopt;
  auto offered = err.substr(at + kDenied.size());
  offered = offered.substr(0, offered.find(kDenied));
  offered = offered.substr(0, offered.find(')'));
  std::size_t start = 0;
  while (start <= offered.size()) {
    auto comma = offered.find(',', start);
    auto method = trim(offered.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (method == "password" || method == "keyboard-interactive") return std::nullopt;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return SshFailureReason::AuthRejected;
}

std::string last_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    auto line = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::string> ssh_key_path(const SshConnection& c, const std::optional<std::string>& stored_key_path) {
  if (const auto* file = std::get_if<SshAuthMethod::KeyFile>(&c.auth.v))
    return trim(file->key_path).empty() ? std::nullopt : std::optional(file->key_path);
  if (std::holds_alternative<SshAuthMethod::KeyStored>(c.auth.v) || std::holds_alternative<SshAuthMethod::SavedKey>(c.auth.v))
    return stored_key_path;
  return std::nullopt;
}

std::optional<std::string> read_public_key(const std::string& path) {
  auto ran = run_with_timeout("ssh-keygen", {"-y", "-P", "", "-f", path}, {}, kKeygenLimit);
  if (!ran || !ran->status.success()) return std::nullopt;
  const std::string out = text::lossy_utf8(ran->out);
  auto parts = words(out);
  if (parts.size() < 2) return std::nullopt;
  return std::string(parts[0]) + " " + std::string(parts[1]);
}

std::optional<std::string> ssh_key_fingerprint(std::string_view public_key) {
  auto parts = words(public_key);
  if (parts.size() < 2) return std::nullopt;
  auto blob = base64::decode(parts[1]);
  if (!blob) return std::nullopt;
  auto digest = crypto::sha256(*blob);
  std::string text = base64::encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::variant<std::monostate, std::string, Error> write_stored_ssh_key(const std::filesystem::path& data_dir,
                                                                      const Uuid& id, const SshAuthMethod& auth,
                                                                      const std::optional<std::string>& key_text) {
  if (!std::holds_alternative<SshAuthMethod::KeyStored>(auth.v) && !std::holds_alternative<SshAuthMethod::SavedKey>(auth.v))
    return std::monostate{};
  if (!key_text) return Error("stored-key auth selected but no key is saved");
  const auto folder = data_dir / "ssh-keys";
  const auto path = folder / id.to_string();
  std::string content = *key_text;
  if (!content.ends_with('\n')) content.push_back('\n');
  Result<void> written = platform::ensure_private_dir(folder);
  if (written) written = platform::write_private_file(path, content);
  crypto::secure_zero(content);
  if (!written) return Error("failed to write stored key: " + written.error().chain().front());
  return path.string();
}

std::optional<std::string> ssh_run_as_user(bool runs_as_system, const SshAuthMethod& auth,
                                           const std::optional<std::string>& default_session_user) {
  if (!runs_as_system || !std::holds_alternative<SshAuthMethod::Agent>(auth.v) || !default_session_user) return std::nullopt;
  auto name = trim(*default_session_user);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

Result<platform::RunOutput> run_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                             const std::vector<std::pair<std::string, std::string>>& env,
                                             std::chrono::milliseconds limit) {
  return platform::run_command_with_timeout(program, args, env, limit);
}

}  // namespace wendro::daemon::ssh
