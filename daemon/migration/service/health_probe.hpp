#pragma once
// Whether a daemon that the service manager started is up and is the one expected: its
// configuration gives the port, and its identify route on the loopback address must answer with
// the expected version (and node name, when one is expected). A daemon with a certificate is
// also asked over TLS under the certificate's name, pinned to the loopback address. Blocking;
// retried until the attempts run out.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::migration {

struct ProbeSchedule {
  int attempts = 30;
  std::chrono::milliseconds pause{1000};
  std::chrono::milliseconds request_timeout{2000};
  // Trust anchors (PEM file) for the TLS request in place of the system roots: tests with a
  // private root only.
  std::string trust_anchors;
};

Result<void> probe_daemon_health(const std::filesystem::path& config_path, std::string_view expected_version,
                                 const std::optional<std::string>& expected_node_name,
                                 const ProbeSchedule& schedule = {});

}  // namespace wendro::migration
