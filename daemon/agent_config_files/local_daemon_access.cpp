#include "daemon/agent_config_files/local_daemon_access.hpp"

#include <fmt/format.h>

#include "util/managed_scope/managed_scope.hpp"
#include "util/toml/writer.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFile = 0600;

// The current file is left alone only when it holds exactly `content`, no other account can
// read or change it, and it belongs to the target's account.
bool already_in_place(const AgentSetupTarget& target, const fs::path& path, const std::string& content) {
  auto current = scope::read_in_managed_scope(target.home, path, content.size());
  if (!current || !*current) return false;  // any failure to read: written afresh
  const struct stat& meta = (*current)->meta;
  if ((*current)->bytes != content || (meta.st_mode & 07777) != kPrivateFile) return false;
  return !target.owner || (meta.st_uid == target.owner->uid && meta.st_gid == target.owner->gid);
}

}  // namespace

std::string render_local_daemon_access(const LocalDaemonAccess& access) {
  return fmt::format("{}host = {}\nidentity = {}\nport = {}\ntls = {}\ntoken = {}\n", kLocalDaemonAccessComment,
                     toml::quote_string(access.host), toml::quote_string(access.identity), access.port,
                     access.tls ? "true" : "false", toml::quote_string(access.token));
}

fs::path client_config_folder(const AgentSetupTarget& target) {
  if (auto xdg = target_env_value(target, "XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / "wendro";
  return target.home / ".config" / "wendro";
}

fs::path local_daemon_access_path(const AgentSetupTarget& target) {
  return client_config_folder(target) / kLocalDaemonAccessFile;
}

AiSetupCheck local_daemon_access_check(const AgentSetupTarget& target, const LocalDaemonAccess& access, bool enabled) {
  AiSetupCheck check{"access", "Local daemon access", AiSetupCheckState::Ok, {}};
  const fs::path path = local_daemon_access_path(target);
  auto fail = [&](std::string detail) {
    check.state = AiSetupCheckState::Error;
    check.detail = std::move(detail);
    return check;
  };
  if (enabled) {
    const std::string content = render_local_daemon_access(access);
    if (already_in_place(target, path, content)) return check;
    auto written =
        scope::write_in_managed_scope(target.home, path, content, {.mode = kPrivateFile, .owner = target.owner});
    return written ? check : fail(std::move(written.error()));
  }
  if (auto removed = scope::remove_in_managed_scope(target.home, path); !removed) return fail(std::move(removed.error()));
  check.state = AiSetupCheckState::Disabled;
  return check;
}

}  // namespace wendro::daemon::agent_config_files
