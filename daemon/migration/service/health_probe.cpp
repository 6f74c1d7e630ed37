#include "daemon/migration/service/health_probe.hpp"

#include <thread>

#include <fmt/format.h>

#include "daemon/migration/durable_files.hpp"
#include "util/http/http_client.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/tls/certificate_info.hpp"
#include "util/toml/parser.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

const log::Log kLog("wendro_daemon::migration");

constexpr std::uint16_t kDefaultPort = 9178;
// An identify answer is a few hundred bytes; a body past this is not one.
constexpr std::size_t kBodyLimit = 1 << 20;

class Collect final : public http::ResponseSink {
 public:
  Result<void> on_response(int status, std::optional<std::uint64_t>) override {
    status_ = status;
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    if (body_.size() + chunk.size() > kBodyLimit) return fail("identify answer is too large");
    body_.append(chunk);
    return {};
  }
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  int status_ = 0;
  std::string body_;
};

// The certificate's DNS name, when the configuration names a certificate that has one. A
// certificate that cannot be read only leaves the TLS request out.
std::optional<std::string> certificate_name(const toml::Node& doc) {
  const auto* cert = doc.find("tls_cert");
  if (!cert || !cert->is_string()) return std::nullopt;
  auto pem = read_all(fs::path(cert->as_string()));
  Result<tls::CertificateInfo> info = pem ? tls::certificate_info_from_pem(*pem)
                                          : Result<tls::CertificateInfo>(std::unexpected(std::move(pem.error())));
  if (!info) {
    kLog.warn("cannot read the daemon certificate name", {log::kv("error", info.error().to_string())});
    return std::nullopt;
  }
  return info->dns_name;
}

struct Answer {
  std::expected<void, http::HttpFailure> sent;
  Collect body;
};

Answer ask(const http::HttpClient& client, const std::string& url) {
  Answer answer;
  http::Request request;
  request.url = url;
  answer.sent = client.get(request, answer.body);
  return answer;
}

}  // namespace

Result<void> probe_daemon_health(const fs::path& config_path, std::string_view expected_version,
                                 const std::optional<std::string>& expected_node_name, const ProbeSchedule& schedule) {
  auto text = read_all(config_path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading probe config " + config_path.string()));
  auto doc = toml::parse(*text);
  if (!doc) return std::unexpected(doc.error().to_error().context("parsing daemon probe config"));
  std::uint16_t port = kDefaultPort;
  if (const auto* p = doc->find("port"); p && p->is_integer() && p->as_integer() >= 0 && p->as_integer() <= 65535)
    port = static_cast<std::uint16_t>(p->as_integer());
  const std::string url = fmt::format("http://127.0.0.1:{}/identify", port);

  const std::optional<std::string> tls_name = certificate_name(*doc);

  auto config = http::build_http_client();
  config.timeout = schedule.request_timeout;
  config.connect_timeout = schedule.request_timeout;
  http::HttpClient client(config);
  // The certificate's name connects to the loopback address, and the handshake checks the
  // certificate against that name; no extra root is trusted.
  std::optional<http::HttpClient> secure;
  std::string secure_url;
  if (tls_name) {
    auto secure_config = config;
    secure_config.pinned_addresses.push_back({.host = *tls_name, .port = port, .address = "127.0.0.1"});
    secure_config.ca_file = schedule.trust_anchors;
    secure.emplace(std::move(secure_config));
    secure_url = fmt::format("https://{}:{}/identify", *tls_name, port);
  }
  std::string last_error;
  for (int attempt = 0; attempt < schedule.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(schedule.pause);
    Answer plain = ask(client, url);
    // Only a request that got no response at all is tried again over TLS.
    const bool no_response = !plain.sent && !plain.sent.error().in_receiver && !plain.sent.error().during_body;
    if (!plain.sent && secure && no_response) {
      Answer over_tls = ask(*secure, secure_url);
      if (!over_tls.sent) {
        last_error = plain.sent.error().error.to_string() + "; over TLS: " + over_tls.sent.error().error.to_string();
        continue;
      }
      plain = std::move(over_tls);
    }
    if (!plain.sent) {
      last_error = plain.sent.error().error.to_string();
      continue;
    }
    const Collect& answer = plain.body;
    if (answer.status() < 200 || answer.status() > 299) {
      last_error = fmt::format("HTTP {}", http::status_text(answer.status()));
      continue;
    }
    auto identity = json::parse(answer.body());
    if (!identity) return failf("daemon identify answer is not JSON: {}", json::describe(answer.body(), identity.error()));
    const auto* version = identity->is_object() ? identity->find("version") : nullptr;
    const auto* name = identity->is_object() ? identity->find("name") : nullptr;
    const bool version_ok = version && version->is_string() && version->as_string() == expected_version;
    const bool name_ok =
        !expected_node_name || (name && name->is_string() && name->as_string() == *expected_node_name);
    if (version_ok && name_ok) return {};
    last_error = "unexpected daemon identity: " + json::to_compact(*identity);
  }
  if (schedule.attempts > 0) std::this_thread::sleep_for(schedule.pause);
  return failf("daemon health probe failed at {}: {}", url, last_error);
}

}  // namespace wendro::migration
