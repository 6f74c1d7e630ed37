#pragma once
// Requests one node makes of another (update, restart, TLS, tunnel, token rotation) and their
// acknowledgements. No request carries an id: the asker keeps one pending request per target
// and acknowledgement kind.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro::peer_message {

struct SelfUpdateFromUrl {
  std::string manifest_url;
  std::optional<std::string> token;  // secret
  bool refresh_artifacts = false;
  bool defer_restart = false;  // stage only; a later commit_staged_update restarts into it
};
REC_DECLARE(SelfUpdateFromUrl)

struct SelfUpdateFromUrlAck {
  bool ok = false;
  std::string message;
};
REC_DECLARE(SelfUpdateFromUrlAck)

struct RestartNodeAck {
  bool ok = false;
  std::string message;
};
REC_DECLARE(RestartNodeAck)

struct EnableTls {
  std::optional<std::string> tailscale_name;
};
REC_DECLARE(EnableTls)

struct EnableTlsAck {
  bool ok = false;
  std::string message;
};
REC_DECLARE(EnableTlsAck)

struct SetTunnelEnabled {
  bool enabled = false;
  std::int64_t updated_at = 0;  // ms since the Unix epoch
};
REC_DECLARE(SetTunnelEnabled)

struct SetTunnelEnabledAck {
  bool ok = false;
  std::string message;
};
REC_DECLARE(SetTunnelEnabledAck)

struct RotateClusterToken {
  std::string token;  // secret
  std::int64_t rotated_at = 0;  // ms since the Unix epoch; the later rotation wins
};
REC_DECLARE(RotateClusterToken)

struct RotateClusterTokenAck {
  std::int64_t rotated_at = 0;
  bool ok = false;
  std::string message;
};
REC_DECLARE(RotateClusterTokenAck)

}  // namespace wendro::peer_message
