#pragma once
// The `auth_result` reply and the configuration facts every credential check shares: which
// cluster token this node accepts and may hand out, its node id text and its display name.

#include <optional>
#include <string>

#include "daemon/config/daemon_config.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon {

// `[cluster] cluster_token` when the section exists and the token is not empty.
std::optional<std::string> configured_cluster_token(const config::DaemonConfig& config);
// As configured, but none while this node has a controller set (a trust zone covering it, or
// `controllers` configured, even empty): the token this node accepts as a credential.
std::optional<std::string> accepted_cluster_token(const config::DaemonConfig& config);
// As accepted, and also none when a notes vault lists nodes without this one: the token this
// node may hand to a client.
std::optional<std::string> shareable_cluster_token(const config::DaemonConfig& config);
// The cluster node id as lower-case hyphenated text; empty without one.
std::string node_id_text_if_set(const config::DaemonConfig& config);
// `display_name` when set (also when empty), else the host name; none when that cannot be read.
std::optional<std::string> node_display_name(const config::DaemonConfig& config);

// A failure never carries the version, platform, build date or connection id.
server_message::AuthResult build_auth_result(bool success, std::optional<std::string> message,
                                             std::optional<std::string> cluster_token,
                                             std::optional<std::string> node_name,
                                             std::optional<std::string> build_date, std::string connection_id);

}  // namespace wendro::daemon
