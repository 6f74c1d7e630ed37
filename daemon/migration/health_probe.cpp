#include "daemon/migration/health_probe.hpp"

#include <thread>

#include <fmt/format.h>

#include "daemon/migration/durable_files.hpp"
#include "util/http/http_client.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/toml/parser.hpp"

namespace wendro::migration {
namespace fs = std::filesystem;

namespace {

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

  auto config = http::build_http_client();
  config.timeout = schedule.request_timeout;
  config.connect_timeout = schedule.request_timeout;
  http::HttpClient client(std::move(config));
  std::string last_error;
  for (int attempt = 0; attempt < schedule.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(schedule.pause);
    Collect answer;
    http::Request request;
    request.url = url;
    auto sent = client.get(request, answer);
    if (!sent) {
      last_error = sent.error().error.to_string();
      continue;
    }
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
