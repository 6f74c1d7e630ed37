/*
 * Builds the addresses and the login header for Toggl's API and performs the GET requests. The URL
 * helpers only format text; the base address has its own check, which toggl_get() does not repeat.
 * An answer is collected whole in a sink, and its status is judged once the transfer has ended.
 * Success yields the raw body, and other outcomes become messages for the user.
 */
#include "daemon/time_tracking/toggl/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/http/loopback.hpp"

namespace wendro::daemon::time_tracking::toggl {

namespace asio = boost::asio;

namespace {

// A whole answer of at most 64 MiB, with the quota header kept.
class AnswerSink final : public http::ResponseSink {
 public:
  void on_headers(const std::vector<http::Header>& headers) override {
    for (const auto& h : headers) {
      // Header names are case-insensitive, so a lowercased copy is compared.
      std::string name = h.name;
      std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (name == "x-toggl-quota-resets-in") quota_resets_in = h.value;
    }
  }
  // Accepts any status, so error answers are read to the end as well and toggl_get() picks the
  // message.
  Result<void> on_response(int s, std::optional<std::uint64_t>) override {
    status = s;
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    // Tested before appending, so the body never grows past the limit.
    if (body.size() + chunk.size() > kLimit) return fail("the answer is larger than 64 MiB");
    body.append(chunk);
    return {};
  }

  static constexpr std::size_t kLimit = std::size_t{64} << 20;
  int status = 0;
  std::string body;
  std::optional<std::string> quota_resets_in;
};

// Guards header text that goes into an error message: an empty value, control characters other
// than tab, and bytes outside ASCII are refused.
bool visible_ascii(std::string_view v) {
  return !v.empty() && std::ranges::all_of(v, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

std::string percent_encode(std::string_view text) {
  std::string out;
  // Unsigned, so that a byte above 0x7F formats as two hex digits and not as a negative number.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

Result<void> check_api_base(std::string_view base) {
  if (base.starts_with("https://")) return {};
  if (base.starts_with("http://")) {
    std::string_view host = base.substr(7);
    host = host.substr(0, host.find('/'));
    // An IPv6 host contains colons itself, so it is cut after the bracket: "[::1]:8080" gives
    // "[::1]", while "localhost:8080" is cut at the colon.
    if (host.starts_with('[')) host = host.substr(0, host.find(']') + 1);
    else host = host.substr(0, host.find(':'));
    if (http::is_loopback_host(host)) return {};
  }
  return failf("the Toggl address must use https: {}", base);
}

// HTTP Basic login with the token as user name and the literal word "api_token" as password.
std::string authorization(std::string_view api_token) {
  std::string pair(api_token);
  pair += ":api_token";
  return "Basic " + base64::encode(pair);
}

// Writes UTC as an offset and encodes it, since a bare plus in a query is often read as a space:
// 08:00:00Z becomes 08%3A00%3A00%2B00%3A00.
std::string query_time(Timestamp t) {
  std::string text = t.to_rfc3339();
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return percent_encode(text + "+00:00");
}

std::string entries_url(std::string_view base, Timestamp from, Timestamp to) {
  return fmt::format("{}/me/time_entries?start_date={}&end_date={}", base, query_time(from), query_time(to));
}

std::string projects_url(std::string_view base) { return fmt::format("{}/me/projects", base); }

asio::awaitable<Result<std::string>> toggl_get(http::AsyncHttpClient& client, std::string url, std::string authorization) {
  http::Request request{.url = std::move(url)};
  request.headers.push_back({"Authorization", std::move(authorization)});
  request.headers.push_back({"Accept", "application/json"});
  request.origin_only_headers.push_back("Authorization");
  AnswerSink sink;
  auto sent = co_await client.get(std::move(request), sink);
  if (!sent) {
    // Keeps an answer that broke off or was refused while being read apart from no answer at all.
    if (sent.error().during_body || sent.error().in_receiver)
      co_return failf("failed to read Toggl's answer: {}", sent.error().error.to_string());
    co_return failf("Toggl did not answer: {}", sent.error().error.to_string());
  }
  if (sink.status >= 200 && sink.status <= 299) co_return std::move(sink.body);
  // The wait time is quoted only if the header came and is printable; otherwise the message stays
  // general.
  const bool quota_known = sink.quota_resets_in && visible_ascii(*sink.quota_resets_in);
  switch (sink.status) {
    case 401:
    case 403: co_return fail("Toggl refused the API token (Profile > API token in Toggl)");
    case 402:
    case 429:
      if (quota_known) co_return failf("Toggl's request quota is used up; try again in {} s", *sink.quota_resets_in);
      co_return fail("Toggl's request quota is used up; try again in a few minutes");
    default: co_return failf("Toggl answered HTTP {}", sink.status);
  }
}

}  // namespace wendro::daemon::time_tracking::toggl
