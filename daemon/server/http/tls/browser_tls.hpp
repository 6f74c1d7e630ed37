#pragma once
// The certificate TLS material for browsers on the client port: read when both `tls_cert` and
// `tls_key` are configured, and refused at start when it cannot be used.

#include <memory>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/tls/config.hpp"

namespace wendro::daemon {

// Blocking: reads both files and builds the server configuration (ALPN "http/1.1"). Null when
// either path is unset; an error under "failed to load TLS certificate/key" otherwise.
Result<std::shared_ptr<const tls::ServerConfig>> load_browser_tls(const std::optional<std::string>& cert_path,
                                                                   const std::optional<std::string>& key_path);

}  // namespace wendro::daemon
