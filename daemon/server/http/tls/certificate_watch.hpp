#pragma once
// The watch over the browser certificate files (`tls_cert`, `tls_key`): every hour it reads the
// certificate, warns once per certificate when it is due for renewal, and reloads the pair
// into the client port's holder whenever the certificate on disk is not the one last loaded,
// so a certificate replaced by hand is served within the hour without a restart.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/server/http/tls/holder.hpp"
#include "util/error.hpp"
#include "util/tls/certificate_info.hpp"

namespace wendro::daemon::server {

inline constexpr std::chrono::seconds kCertificateCheckPeriod{3600};

// Reads the file and its first certificate; "failed to read TLS certificate {path}" when the file
// cannot be read.
Result<tls::CertificateInfo> read_tls_certificate_info(const std::string& path);

// The UTC time, "YYYY-MM-DDTHH:MM:SS+00:00".
std::string format_unix_time(std::int64_t seconds);

class TlsCertificateWatch {
 public:
  // The certificate as it is now counts as loaded (start-up loaded it into the holder).
  TlsCertificateWatch(std::string cert_path, std::string key_path, std::shared_ptr<TlsConfigHolder> holder);
  // One check at `now` (Unix seconds). Blocking: it reads files.
  void check(std::int64_t now);

 private:
  void reload(const tls::CertificateInfo& current);

  std::string cert_path_, key_path_;
  std::shared_ptr<TlsConfigHolder> holder_;
  std::optional<tls::CertificateInfo> loaded_;
  std::optional<std::int64_t> warned_expiry_;
};

// Checks at once, then every `period`, on `pool`; ends only with its executor.
boost::asio::awaitable<void> tls_certificate_watch(std::shared_ptr<TlsCertificateWatch> watch,
                                                   boost::asio::thread_pool& pool,
                                                   std::chrono::seconds period = kCertificateCheckPeriod);

// Starts the watch over the pair that start-up loaded into `holder` on `executor` (its files
// read on `pool`); the task ends with its executor.
void spawn_tls_certificate_watch(const boost::asio::any_io_executor& executor, std::string cert_path,
                                 std::string key_path, std::shared_ptr<TlsConfigHolder> holder,
                                 boost::asio::thread_pool& pool);

}  // namespace wendro::daemon::server
