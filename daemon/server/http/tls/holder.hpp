#pragma once
// The client port's certificate TLS settings for browsers, swapped whole when the certificate
// is reloaded: a connection takes the settings in force when it is accepted and keeps them.

#include <atomic>
#include <memory>

#include "util/tls/config.hpp"

namespace wendro::daemon::server {

class TlsConfigHolder {
 public:
  explicit TlsConfigHolder(std::shared_ptr<const tls::ServerConfig> config) : config_(std::move(config)) {}
  std::shared_ptr<const tls::ServerConfig> get() const { return config_.load(); }
  void set(std::shared_ptr<const tls::ServerConfig> config) { config_.store(std::move(config)); }

 private:
  std::atomic<std::shared_ptr<const tls::ServerConfig>> config_;
};

}  // namespace wendro::daemon::server
