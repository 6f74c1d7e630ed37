/*
 * Keeps a served TLS certificate in step with its files. A coroutine runs one check on a thread
 * pool, sleeps for the period and repeats; a check reads the certificate, may warn about its
 * expiry, and rebuilds the configuration in the shared holder when the certificate differs from
 * the last one loaded. The watch's own fields have no lock: the coroutine waits for one check to
 * finish before it starts another.
 */
#include "daemon/server/http/tls/certificate_watch.hpp"

#include <ctime>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "util/clock.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::server {

namespace {
const Log& tls_log() {
  static const Log log("wendro_daemon::tls_setup");
  return log;
}
}  // namespace

Result<tls::CertificateInfo> read_tls_certificate_info(const std::string& path) {
  auto pem = platform::read_file(path);
  if (!pem) return std::unexpected(std::move(pem.error()).context("failed to read TLS certificate " + path));
  return tls::certificate_info_from_pem(*pem);
}

std::string format_unix_time(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r returns null when the year does not fit in a tm; the plain number of seconds is given
  // then. Zero formats as 1970-01-01T00:00:00+00:00.
  if (!gmtime_r(&t, &tm)) return std::to_string(seconds);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

TlsCertificateWatch::TlsCertificateWatch(std::string cert_path, std::string key_path,
                                         std::shared_ptr<TlsConfigHolder> holder)
    : cert_path_(std::move(cert_path)), key_path_(std::move(key_path)), holder_(std::move(holder)) {
  // If this read fails, loaded_ stays empty, which compares unequal to any certificate, so the
  // first check that can read the file reloads the pair.
  if (auto info = read_tls_certificate_info(cert_path_)) loaded_ = *info;
}

void TlsCertificateWatch::check(std::int64_t now) {
  auto current = read_tls_certificate_info(cert_path_);
  if (!current) {
    tls_log().warn("TLS certificate check failed", {kv("cert", cert_path_), kv("error", current.error().to_string())});
    return;
  }
  // Due once at most a third of the validity is left. This build has no `wendro cert` to renew
  // with, so a due certificate is the operator's to renew.
  std::int64_t validity = std::max<std::int64_t>(current->not_after - current->not_before, 0);
  // A 90-day certificate is due from 30 days before not_after. Remembering the expiry warned about
  // keeps later checks quiet until a certificate with a different expiry appears.
  if (now >= current->not_after - validity / 3 && warned_expiry_ != current->not_after) {
    warned_expiry_ = current->not_after;
    tls_log().warn(
        "TLS certificate is due for renewal and was not issued by `wendro cert`; renew it by hand, the daemon reloads "
        "it automatically",
        {kv("cert", cert_path_), kv("expires", format_unix_time(current->not_after))});
  }
  if (loaded_ != *current) reload(*current);
}

void TlsCertificateWatch::reload(const tls::CertificateInfo& current) {
  auto cert = platform::read_file(cert_path_);
  // A certificate error is carried through the key and config results, so the single test below
  // reports whichever step failed first.
  auto key = cert ? platform::read_file(key_path_) : Result<std::string>(std::unexpected(cert.error()));
  Result<std::shared_ptr<const tls::ServerConfig>> config =
      key ? tls::tls_config_from_pem(*cert, *key, {"http/1.1"})
          : Result<std::shared_ptr<const tls::ServerConfig>>(std::unexpected(key.error()));
  if (!config) {
    tls_log().warn("failed to reload the TLS certificate", {kv("cert", cert_path_), kv("error", config.error().to_string())});
    // The holder keeps its previous settings and loaded_ is unchanged, so the next check tries
    // again, for instance when only one of the two files had been replaced.
    return;
  }
  holder_->set(std::move(*config));
  loaded_ = current;
  tls_log().info("reloaded the TLS certificate", {kv("cert", cert_path_), kv("expires", format_unix_time(current.not_after))});
}

boost::asio::awaitable<void> tls_certificate_watch(std::shared_ptr<TlsCertificateWatch> watch,
                                                   boost::asio::thread_pool& pool, std::chrono::seconds period) {
  wendro::Timer timer(co_await boost::asio::this_coro::executor);
  while (true) {
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    // The lambda borrows now and watch from this coroutine's frame, which stays alive because the
    // call is awaited.
    co_await run_blocking(pool, [&] {
      watch->check(now);
      return true;
    });
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
  }
}

void spawn_tls_certificate_watch(const boost::asio::any_io_executor& executor, std::string cert_path,
                                 std::string key_path, std::shared_ptr<TlsConfigHolder> holder,
                                 boost::asio::thread_pool& pool) {
  auto watch = std::make_shared<TlsCertificateWatch>(std::move(cert_path), std::move(key_path), std::move(holder));
  spawn_logged(executor, "tls certificate watch", tls_certificate_watch(std::move(watch), pool));
}

}  // namespace wendro::daemon::server
