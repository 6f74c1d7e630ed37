/*
 * Keeps the remote flags current by downloading flags.json again and again. A coroutine sleeps,
 * runs one pass on the blocking executor, and sleeps for as long as that pass asks. The pass reads
 * the settings afresh, fetches with the last ETag and hands a 2xx body to accept_signed_flags,
 * which verifies it and updates the service. FlagRefreshState carries the address, the ETag and
 * whether remote flags are in use from one pass to the next.
 */
#include "daemon/flags/flag_refresh.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "util/clock.hpp"
#include "util/http/body_sink.hpp"
#include "util/http/http_client.hpp"
#include "util/update/remote_update.hpp"

namespace wendro::config {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

const daemon::Log& log() {
  static const daemon::Log l("wendro_daemon::features");
  return l;
}

// Accepts tab and 0x20 to 0x7e. Bytes from 0x80 up fail whether char is signed or not: they are
// either negative or above 0x7e.
bool visible_ascii(std::string_view s) {
  for (char c : s)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

// Collects status, ETag and a body of at most the cache limit (the update client's bounded
// reader; a declared length counts only for a 2xx answer, whose body is kept).
class FlagSink final : public http::ResponseSink {
 public:
  FlagResponse response;
  void on_headers(const std::vector<http::Header>& headers) override {
    // Header names ignore case, so setting bit 0x20 folds "ETag" and "ETAG" to "etag" before
    // comparing.
    for (const auto& h : headers)
      if (h.name.size() == 4 && std::equal(h.name.begin(), h.name.end(), "etag",
                                           [](char a, char b) { return (a | 0x20) == b; }))
        response.etag = h.value;
  }
  Result<void> on_response(int status, std::optional<std::uint64_t> length) override {
    response.status = status;
    const bool success = status >= 200 && status < 300;
    return body_.on_response(status, success ? length : std::nullopt);
  }
  Result<void> on_body(std::string_view chunk) override { return body_.on_body(chunk); }
  FlagResponse take() {
    response.body = std::move(body_.body);
    return std::move(response);
  }

 private:
  http::BodySink body_ = http::read_body_limited(kFlagsFileLimit);
};

}  // namespace

FlagFetcher release_service_fetcher() {
  return [](const std::string& url, const std::optional<std::string>& etag,
            const UpdateSection& settings) -> Result<FlagResponse> {
    // The view points into `settings`, which the caller keeps alive for the whole call.
    std::optional<std::string_view> token;
    if (settings.token) token = *settings.token;
    auto client = update::update_http_client(token);
    if (!client) return std::unexpected(client.error());
    auto request = update::update_request(*client, url, settings.manifest_url.value_or(url));
    if (!request) return std::unexpected(request.error());
    request->timeout = kFlagFetchTimeout;
    if (etag) request->headers.push_back({"If-None-Match", *etag});
    FlagSink sink;
    auto got = client->client.get(*request, sink);
    if (!got) {
      Error e = std::move(got.error().error);
      // The context tells a failure while taking in the answer ("reading") from one before the
      // body began ("fetching").
      if (got.error().in_receiver || got.error().during_body) return std::unexpected(std::move(e).context(fmt::format("reading {}", url)));
      return std::unexpected(std::move(e).context(fmt::format("fetching {}", url)));
    }
    // The ETag goes back out as a request header next time, so one with control or non-ASCII bytes
    // is dropped; the next request is then unconditional.
    if (sink.response.etag && !visible_ascii(*sink.response.etag)) sink.response.etag.reset();
    return sink.take();
  };
}

// Calls sharing a state must not overlap, as it is changed without a lock. Every failure path
// returns the normal interval, so there is no faster retry.
std::chrono::seconds flag_refresh_pass(FlagRefreshState& state, FeatureService& service, const SharedConfig& config,
                                       const FlagFetcher& fetch, const FlagsVerifier& verify) {
  UpdateSection settings = effective_update_settings(*config.snapshot());
  // The minimum guards against a tiny setting: 5 becomes 60 seconds, while 300 stays 300.
  std::chrono::seconds sleep{std::max(settings.flags_interval_secs, kMinFlagIntervalSecs)};

  if (!settings.fetch_flags) {
    if (state.remote_held) log().info("feature flags: fetch_flags is off - dropping remote flags");
    service.set_remote_flags(std::nullopt);
    state.remote_held = false;
    return sleep;
  }
  // Fetching has come back on, so the accepted flags are restored from memory before the request.
  // A 304 or a failed fetch then still leaves them in force.
  if (!state.remote_held) {
    service.set_remote_flags(service.accepted_remote_flags());
    state.remote_held = true;
  }
  auto url = flags_url(settings.manifest_url.value_or(""));
  if (!url) return sleep;
  // An ETag belongs to one address; sent to another, it could bring a 304 for a document that was
  // not accepted from there.
  if (state.url != url) state.etag.reset();
  state.url = url;

  auto response = fetch(*url, state.etag, settings);
  if (!response) {
    log().warn("feature flags: flags.json fetch failed - keeping the last good set",
               {daemon::kv("error", response.error().to_string()), daemon::kv("url", *url)});
    return sleep;
  }
  if (response->status == 304) return sleep;
  if (response->status == 404) {
    log().debug("feature flags: flags.json not published (404)", {daemon::kv("url", *url)});
    return sleep;
  }
  if (response->status < 200 || response->status > 299) {
    std::string error = "HTTP " + http::status_text(response->status);
    log().warn("feature flags: flags.json fetch failed - keeping the last good set",
               {daemon::kv("error", error), daemon::kv("url", *url)});
    return sleep;
  }
  if (auto accepted = accept_signed_flags(service, state.cache_path, response->body, verify); !accepted) {
    log().warn("feature flags: flags.json refused - keeping the last good set",
               {daemon::kv("error", accepted.error().to_string()), daemon::kv("url", *url)});
    return sleep;
  }
  // Stored only after acceptance. Were a refused document's ETag kept, the server could answer 304
  // next time and the document would not be checked again.
  state.etag = response->etag;
  return sleep;
}

namespace {

asio::awaitable<void> flag_refresh_task(asio::any_io_executor blocking, std::shared_ptr<FeatureService> service,
                                        std::shared_ptr<SharedConfig> config, fs::path data_dir) {
  auto ex = co_await asio::this_coro::executor;
  Timer timer(ex, kFlagRefreshFirstDelay);
  co_await timer.async_wait(asio::use_awaitable);
  // The service may already hold flags from the cache; otherwise the first pass installs the
  // accepted ones, if there are any.
  FlagRefreshState state{data_dir / "flags.json", std::nullopt, std::nullopt, service->current_remote_flags().has_value()};
  FlagFetcher fetch = release_service_fetcher();
  FlagsVerifier verify = pinned_flags_verifier();
  for (;;) {
    // The lambda borrows this coroutine's locals, which live on because the pass is awaited. The
    // timer is set after it ends, so passes don't overlap and the interval runs from the end of
    // one to the start of the next.
    std::chrono::seconds sleep = co_await asio::co_spawn(
        blocking, [&]() -> asio::awaitable<std::chrono::seconds> { co_return flag_refresh_pass(state, *service, *config, fetch, verify); },
        asio::use_awaitable);
    timer.expires_after(sleep);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

void start_flag_refresh(const asio::any_io_executor& ex, const asio::any_io_executor& blocking,
                        std::shared_ptr<FeatureService> service, std::shared_ptr<SharedConfig> config,
                        const fs::path& data_dir) {
  daemon::spawn_logged(ex, "feature flag refresh",
               flag_refresh_task(blocking, std::move(service), std::move(config), data_dir));
}

}  // namespace wendro::config
