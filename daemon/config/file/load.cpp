#include "daemon/config/file/load.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "daemon/config/bind_address.hpp"
#include "daemon/config/derived.hpp"
#include "daemon/config/file/migrations.hpp"
#include "daemon/config/file/save.hpp"
#include "daemon/config/file/seen_file.hpp"
#include "daemon/config/defaults.hpp"
#include "daemon/config/programs/node_commands.hpp"
#include "daemon/config/cluster/pairing_secrets.hpp"
#include "daemon/config/programs/sandbox_names.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/layout.hpp"
#include "daemon/migration/leftovers.hpp"
#include "daemon/core/paths.hpp"
#include "util/crypto/secure.hpp"
#include "util/identity/identity_file.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/sys_error.hpp"
#include "util/text/unicode.hpp"
#include "util/timestamp.hpp"
#include "util/toml/read_error.hpp"

namespace wendro::config {
namespace fs = std::filesystem;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::config::load");
  return l;
}

// No configuration needs more than a few hundred KiB. A larger file is damaged or hostile, and
// reading it costs time and memory in proportion: it is refused before it is read.
constexpr std::size_t kMaxConfigBytes = 4u << 20;

constexpr std::string_view kReloadUserSecretWarning =
    "user_secret is migrated only at startup; restart the daemon to turn it into a pairing password, or set a "
    "pairing code (wendro pairing generate)";

Result<void> set_secret(std::string& out) {
  auto s = generate_secret_hex();
  if (!s) return std::unexpected(s.error());
  out = std::move(*s);
  return {};
}

Result<void> set_secret(std::optional<std::string>& out) {
  std::string s;
  if (auto r = set_secret(s); !r) return r;
  out = std::move(s);
  return {};
}

ClusterSection new_cluster_section(std::uint16_t peer_port) {
  ClusterSection c;
  c.peer_port = peer_port;
  return c;
}

// Windows keeps a service user's profile and PATH here; on this platform the daemon runs as
// its own user with its own environment, so there is nothing to apply.
void apply_service_user_env(const DaemonConfig&) {}

// The start-up load leaves the write-back to its caller (LoadedConfig::unsaved_at); every other
// load writes it at once.
enum class SaveTiming { now, by_caller };

Result<void> write_back(const fs::path& path, const DaemonConfig& config) {
  log().info("config modified during load, saving changes");
  return save_config(path, config);
}

// A new file holds no history to record: written at once, whoever loads it.
Result<LoadedConfig> create_config(const fs::path& path) {
  log().warn("config file not found, creating with defaults", {daemon::kv("path", path)});
  DaemonConfig config = default_daemon_config();
  if (auto r = set_secret(config.token); !r) return std::unexpected(r.error());
  if (auto r = set_secret(config.ssh_secret_key); !r) return std::unexpected(r.error());
  ClusterSection cluster = new_cluster_section(kDefaultPeerPort);
  cluster.node_id = Uuid::v4();
  if (auto r = set_secret(cluster.cluster_token); !r) return std::unexpected(r.error());
  config.cluster = std::move(cluster);
  config.tunnel = TunnelSection{};
  config.commands = detect_shells();
  config.claude_command_seeded = true;
  migrate_notes_to_vaults(config);
  if (auto saved = save_config(path, config); !saved) return std::unexpected(saved.error());
  apply_service_user_env(config);
  return LoadedConfig{std::move(config), false};
}

// Start-up only: the older pairing secret becomes a pairing verifier, or a disabled entry.
Result<void> migrate_user_secret(DaemonConfig& config) {
  std::string secret = std::move(*config.user_secret);
  config.user_secret.reset();
  std::string_view trimmed = text::trim_unicode_space(secret);
  if (trimmed.empty()) return {};
  if (config.pairing) {
    log().warn("user_secret ignored and removed: [pairing] is already set");
    return {};
  }
  std::int64_t now = now_unix_millis();
  if (pairing::validate_pairing_password(secret)) {
    auto verifier = make_custom_pairing_verifier(secret, now);
    if (!verifier) return std::unexpected(std::move(verifier.error()).context("migrating user_secret to a pairing verifier"));
    config.pairing = std::move(*verifier);
    return {};
  }
  if (text::count_code_points(trimmed) >= pairing::kPasswordMin)
    log().warn("user_secret is longer than 256 characters and has been disabled; set a pairing code (wendro pairing generate)");
  else
    log().warn("user_secret is shorter than 16 characters and has been disabled; set a pairing code (wendro pairing generate)");
  PairingSection disabled;
  disabled.kind = pairing::PairingKind::custom;
  disabled.created_at = now;
  disabled.weak = true;
  config.pairing = std::move(disabled);
  return {};
}

// Whether the configuration file exists. Only a name that leads nowhere (ENOENT, a dangling
// link included, whose target the save then creates) means "no file": a link loop or a folder
// without search permission is an error, so a fresh file never replaces the user's. A file that
// other accounts can read is made the owner's alone.
Result<bool> config_file_present(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return platform::fail_errno(errno, "reading config from {}", path.string());
  }
  if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    const auto old_mode = fmt::format("{:04o}", st.st_mode & 07777);
    if (::chmod(path.c_str(), 0600) == 0)
      log().warn("config file was open to other accounts; its mode is now 0600",
                 {daemon::kv("path", path), daemon::kv("old_mode", old_mode)});
    else
      log().warn("config file is open to other accounts and its mode cannot be changed",
                 {daemon::kv("path", path), daemon::kv("old_mode", old_mode), daemon::kv("error", std::strerror(errno))});
  }
  return true;
}

}  // namespace

namespace {

Result<LoadedConfig> load_config_file(const fs::path& path, bool reload, SaveTiming timing) {
  log().debug("resolving config file path", {daemon::kv("path", path)});
  auto present = config_file_present(path);
  if (!present) return std::unexpected(present.error());
  if (!*present) return create_config(path);

  log().info("loading config from file", {daemon::kv("path", path)});
  std::error_code size_error;
  if (auto size = fs::file_size(path, size_error); !size_error && size > kMaxConfigBytes)
    return failf("reading config from {}: the file is {} bytes, over the 4 MiB a configuration may take (far more than "
                 "any configuration needs)",
                 path.string(), size);
  auto text = platform::read_file(path, kMaxConfigBytes);
  if (!text) return std::unexpected(std::move(text.error()).context(fmt::format("reading config from {}", path.string())));
  auto read = read_daemon_config_text(*text);
  if (!read) return std::unexpected(read.error().to_error().context("parsing config.toml"));
  LoadedConfig loaded{std::move(*read), false};
  DaemonConfig& config = loaded.config;

  // Every check that can refuse the file comes before anything is written: a refused file is
  // left as it is, and no key or history is created for it.
  if (auto valid = validate_sandboxes(config.sandboxes); !valid) return std::unexpected(valid.error());
  if (!parse_bind_address(config.bind)) return failf("invalid bind {:?}: use an IP address or localhost", config.bind);
  loaded.had_cluster_section = config.cluster.has_value();
  // The file as it reads, before anything below fills it in: what a later save compares an
  // outside edit against, so that what the load filled in counts as the daemon's change.
  DaemonConfig as_read = config;

  bool modified = false;
  if (!config.token) {
    log().info("auth token missing, auto-generating");
    if (auto r = set_secret(config.token); !r) return std::unexpected(r.error());
    modified = true;
  }
  if (!config.ssh_secret_key) {
    if (auto r = set_secret(config.ssh_secret_key); !r) return std::unexpected(r.error());
    modified = true;
  }
  if (!config.tunnel) {
    config.tunnel = TunnelSection{};
    modified = true;
  }

  auto data_dir = daemon::ensure_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());

  if (config.tunnel->secret_key) {
    std::string legacy = std::move(*config.tunnel->secret_key);
    config.tunnel->secret_key.reset();
    fs::path identity_path = *data_dir / "identity.key";
    auto migrated = identity::load_or_create_identity(identity_path, legacy);
    crypto::secure_zero(legacy);
    if (!migrated)
      return std::unexpected(std::move(migrated.error())
                                 .context(fmt::format("migrating [tunnel] secret_key into {}", identity_path.string())));
    modified = true;
  }

  if (config.user_secret) {
    if (reload) {
      log().warn(kReloadUserSecretWarning);
    } else {
      if (auto r = migrate_user_secret(config); !r) return std::unexpected(r.error());
      modified = true;
    }
  }
  const bool keep_file = reload && config.user_secret.has_value();

  warn_invalid_plaintext_networks(config.transport);

  if (!config.cluster)
    config.cluster = new_cluster_section(config.port == 65535 ? kDefaultPeerPort
                                                              : static_cast<std::uint16_t>(config.port + 1));
  ClusterSection& cluster = *config.cluster;
  if (!cluster.node_id) {
    log().info("cluster node_id missing, auto-generating");
    cluster.node_id = Uuid::v4();
    modified = true;
  }
  if (cluster.cluster_token.empty()) {
    log().info("cluster token missing, auto-generating");
    if (auto r = set_secret(cluster.cluster_token); !r) return std::unexpected(r.error());
    modified = true;
  }
  if (cluster.advertise_address && cluster.advertise_addresses.empty()) {
    cluster.advertise_addresses.push_back(*cluster.advertise_address);
    modified = true;
  }
  cluster.advertise_address.reset();

  warn_weak_tokens(config);
  if (config.tls_cert.has_value() != config.tls_key.has_value())
    log().warn(
        "only one of tls_cert and tls_key is set - both are required; browsers get no TLS certificate (native "
        "clients still use raw-key TLS)");

  if (config.commands.empty()) {
    log().info("commands list empty, applying platform defaults");
    config.commands = detect_shells();
    modified = true;
  } else {
    std::size_t before = config.commands.size();
    config.commands = drop_missing_commands(std::move(config.commands));
    if (config.commands.size() < before) modified = true;
  }

  if (!config.claude_command_seeded) {
    if (!has_claude_command(config.commands)) {
      if (auto claude = claude_agent_command(config.claude_bin)) {
        log().info("seeding Claude agent command", {daemon::kv("program", claude->program)});
        config.commands.push_back(std::move(*claude));
      }
    }
    config.claude_command_seeded = true;
    modified = true;
  }

  modified |= migrate_notes_to_vaults(config);
  modified |= retire_update_channel(config, Timestamp::now().unix_ms());
  modified |= retire_manifest_url(config);
  modified |= replace_old_agent_detection_rules(config);

  // After a layout cutover: the former product's leftover files move over, and paths that
  // pointed into the moved folders follow them.
  if (auto again = daemon::ensure_data_dir()) {
    if (auto dirs = migration::read_completed_migration(*again)) {
      if (auto moved = migration::move_former_config_leftovers(*dirs); !moved)
        log().warn("could not move legacy Zaph config leftovers", {daemon::kv("error", moved.error().to_string())});
      if (repoint_moved_paths(config, cutover_record_of(*dirs))) modified = true;
    }
  }

  remember_config_file(resolve_config_file(path), *text, std::move(as_read));
  if (modified && !keep_file) {
    if (timing == SaveTiming::by_caller) {
      loaded.unsaved_at = path;
    } else if (auto saved = write_back(path, config); !saved) {
      return std::unexpected(saved.error());
    }
  }
  apply_service_user_env(config);
  return loaded;
}

}  // namespace

Result<LoadedConfig> load_config(const fs::path& path, bool reload) {
  return load_config_file(path, reload, SaveTiming::now);
}

Result<LoadedConfig> load_config_startup_unsaved(daemon::ArgList args) {
  // Everything the daemon creates from here on (configuration, keys, history) is its owner's
  // alone, whatever mode a later writer forgets to set.
  ::umask(077);
  auto layout = migration::resolve_layout(daemon::config_arg_path(args));
  if (!layout) return std::unexpected(layout.error());
  return load_config_file(migration::active_layout(*layout).config_path, false, SaveTiming::by_caller);
}

Result<void> save_loaded_config(const fs::path& path, const DaemonConfig& config) { return write_back(path, config); }

Result<LoadedConfig> load_config_startup(daemon::ArgList args) {
  auto loaded = load_config_startup_unsaved(args);
  if (!loaded) return loaded;
  if (!loaded->unsaved_at) return loaded;
  if (auto saved = save_loaded_config(*loaded->unsaved_at, loaded->config); !saved) return std::unexpected(saved.error());
  loaded->unsaved_at.reset();
  return loaded;
}

}  // namespace wendro::config
