#include "daemon/config/daemon_config.hpp"

#include <algorithm>

#include "protocol/rec/declare.hpp"
#include "protocol/rec/toml/toml_mode.hpp"

namespace wendro::config {

namespace {
void claude_bin_default(void* member) { *static_cast<std::string*>(member) = default_claude_bin(); }
}  // namespace

REC_RECORD(DaemonConfig, F(bind).def(), F(port).def(), F(token).def().secret(), F(display_name).def(),
           F(claude_bin).default_fn(claude_bin_default), F(default_working_dir).def(),
           F(arguments).def().alias("claude_extra_args"),
           F(user_secret).def().alias("adoption_secret").secret().read_only(), F(pairing).def(),
           F(transport).def().omit_if_default(), F(cluster).def(), F(notifications).def(), F(update).def(),
           F(output_keep_rows).def(), F(output_max_age_days).def(),
           F(terminal_output_max_bytes).def(), F(default_pty_shell).def(), F(tls_cert).def(),
           F(tls_key).def(), F(drain_timeout_secs).def(), F(audit_log_path).def(), F(commands).def(),
           F(claude_command_seeded).def(), F(notes_vault_seeded).def(), F(knowledge).def(), F(env).def(),
           F(agents).def(), F(openrouter).def(), F(github).def(), F(azure_devops).def(), F(gitlab).def(),
           F(models).def(), F(log_filter).def(), F(default_session_user).def(), F(sandboxes).def().omit_empty(),
           F(default_agent_dir).def().alias("default_chat_dir"),
           F(agent_workspaces_dir).def().alias("chat_workspaces_dir"), F(trusted_dirs).def(),
           F(notes).def().read_only().ops(legacy_notes_optional_ops()), F(vaults).def(), F(vaults_updated_at).def(),
           F(persistent_sessions).def(), F(keyboard_shortcuts).def(), F(ssh_secret_key).def().secret(),
           F(ssh_secret_key_owner).def(), F(tunnel).def(), F(time_tracking).def(), F(features).def(), F(cluster_features).def(),
           F(cluster_members).def(), F(trust_zones).def(), F(allowed_origins).def(), F(managed_by_app).def().omit_false())

rec::TomlResult<DaemonConfig> read_daemon_config(const toml::Node& root, std::string_view text) {
  return rec::read_toml<DaemonConfig>(root, text);
}

rec::TomlResult<DaemonConfig> read_daemon_config_text(std::string_view text) {
  return rec::read_toml_text<DaemonConfig>(text);
}

Result<std::string> serialize_daemon_config(const DaemonConfig& config) { return rec::write_toml(config); }

DaemonConfig default_daemon_config() {
  DaemonConfig config;
  config.claude_bin = default_claude_bin();
  return config;
}

}  // namespace wendro::config
