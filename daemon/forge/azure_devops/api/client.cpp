#include "daemon/forge/azure_devops/api/client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/forge/core/json_reply.hpp"
#include "daemon/forge/core/wire.hpp"
#include "util/base64.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

std::string_view trim_base(std::string_view s) {
  s = text::trim_space(s);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string too_large_text() { return fmt::format("Azure DevOps response larger than {} bytes", kAzureDevopsBodyLimit); }

bool is_success(int status) { return status >= 200 && status <= 299 && status != 203; }

// The request of a resolved URL with its authorization and accepted type.
http::Request build_request(std::string_view method, std::string url, std::string authorization, std::string_view accept) {
  http::Request request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.headers = {{"Authorization", std::move(authorization)}, {"Accept", std::string(accept)}};
  return request;
}

// The path resolved first (so that no credential is made for a refused one), then the
// authorization, then the request.
Result<http::Request> authorized_request(AzureDevopsClient& client, std::string_view method, std::string_view path,
                                         std::string_view accept) {
  auto url = azure_devops_url(client, path);
  if (!url) return std::unexpected(url.error());
  auto authorization = azure_devops_auth_header(client);
  if (!authorization) return std::unexpected(authorization.error());
  return build_request(method, std::move(*url), std::move(*authorization), accept);
}

}  // namespace

AzureDevopsClientAuth azure_devops_client_auth(const AzureDevopsCredential& credential) {
  if (credential.source == AzureDevopsAuthSource::AzCli) return AzureDevopsAzSignIn{credential.run_as_user, credential.tenant};
  return AzureDevopsPat{credential.token.value_or("")};
}

AzureDevopsClient azure_devops_http_client(const ForgeEndpoints& endpoints, std::string_view base_url,
                                           AzureDevopsClientAuth auth, AzCli az) {
  AzureDevopsClient client;
  client.http = http::HttpClient(forge_http_config(endpoints.ca_file));
  client.base_url = std::string(trim_base(base_url));
  client.profile_base = std::string(trim_base(endpoints.azure_devops_profile));
  client.auth = std::move(auth);
  client.az = std::move(az);
  return client;
}

std::string add_api_version(std::string_view text) {
  if (text.find("api-version=") != std::string_view::npos || text.find("/_apis/connectionData") != std::string_view::npos)
    return std::string(text);
  std::string out(text);
  out += text.find('?') == std::string_view::npos ? "?api-version=7.1" : "&api-version=7.1";
  return out;
}

Result<std::string> azure_devops_url(const AzureDevopsClient& client, std::string_view path) {
  std::string url = add_api_version(path);
  if (url.find("://") != std::string::npos) {
    if (url.starts_with(client.base_url + "/") || url.starts_with(client.profile_base + "/")) return url;
    return fail("refusing to send the Azure DevOps credential outside the account's base URL");
  }
  if (!url.starts_with('/')) return fail("Azure DevOps path must start with /");
  return client.base_url + url;
}

ForgeError azure_devops_response_error(int status, const Headers& headers, std::string_view body, std::string_view what) {
  auto retry = read_header_number(headers, "retry-after");
  auto remaining = read_header_number(headers, "x-ratelimit-remaining");
  bool exhausted = remaining && *remaining == 0;
  bool throttled = status == 503 ? (retry.has_value() || exhausted) : (status == 429 || exhausted);
  if (throttled) return AzureDevopsThrottled{retry ? std::clamp<std::uint64_t>(*retry, 1, 3600) : 60};
  auto code = static_cast<std::uint16_t>(status);
  if (status == 401 || status == 203)
    return AzureDevopsStatusError{std::string(what), code, "Azure DevOps rejected the credential (expired, revoked or missing a scope)"};
  return AzureDevopsStatusError{std::string(what), code, json_body_message(body)};
}

Result<std::string> token_header_value(std::string_view pat) {
  std::string value = "Basic " + base64::encode(":" + std::string(text::trim_space(pat)));
  if (!header_value_ok(value)) return fail("the token contains characters a header cannot carry");
  return value;
}

Result<std::string> az_cli_bearer_header(std::string_view token) {
  std::string value = "Bearer " + std::string(text::trim_space(token));
  if (!header_value_ok(value)) return fail("the az CLI token contains characters a header cannot carry");
  return value;
}

Result<std::string> azure_devops_auth_header(AzureDevopsClient& client) {
  if (auto* pat = std::get_if<AzureDevopsPat>(&client.auth)) {
    // A control character is refused before encoding: base64 would hide it from the header rule.
    if (!header_value_ok(text::trim_space(pat->token))) return fail("the token contains characters a header cannot carry");
    return token_header_value(pat->token);
  }
  const auto& az = std::get<AzureDevopsAzSignIn>(client.auth);
  Timestamp now = client.clock();
  bool fresh = client.token_cache &&
               now < Timestamp(client.token_cache->expires_at.seconds() - kAzTokenMarginSecs, client.token_cache->expires_at.nanos());
  if (!fresh) {
    auto fetched = fetch_az_access_token(client.az, az.run_as_user, az.tenant, client.clock);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    client.token_cache = std::move(*fetched);
  }
  return az_cli_bearer_header(client.token_cache->token);
}

ForgeResult<json::Value> azure_devops_send(AzureDevopsClient& client, std::string_view method, std::string_view path,
                                           const std::optional<json::Value>& body, std::optional<std::string_view> content_type) {
  auto request = authorized_request(client, method, path, "application/json");
  if (!request) return forge_fail(request.error());
  if (body) {
    request->body = json::to_compact(*body);
    request->headers.push_back({"Content-Type", std::string(content_type.value_or("application/json"))});
  }
  ++client.requests;
  auto reply = exchange(client.http, *request, BodyRule{.cap = kAzureDevopsBodyLimit, .too_large = too_large_text()});
  if (!reply)
    return forge_fail(exchange_error(reply.error(), fmt::format("failed to reach Azure DevOps for {} {}", method, url_without_query(path)),
                                 "failed to read the Azure DevOps response"));
  if (!is_success(reply->status))
    return forge_fail(azure_devops_response_error(reply->status, reply->headers, reply->body, method));
  if (reply->body.empty()) return json::Value();
  auto value = parse_reply_json(reply->body);
  if (!value) return forge_fail(std::move(value.error()).context("Azure DevOps returned invalid JSON"));
  return std::move(*value);
}

ForgeResult<json::Value> azure_devops_get(AzureDevopsClient& client, std::string_view path) {
  return azure_devops_send(client, "GET", path, std::nullopt);
}

ForgeResult<json::Value> azure_devops_json_patch(AzureDevopsClient& client, std::string_view path, json::Value patch) {
  return azure_devops_send(client, "PATCH", path, std::move(patch), "application/json-patch+json");
}

ForgeResult<std::optional<json::Value>> azure_devops_get_optional(AzureDevopsClient& client, std::string_view path) {
  auto value = azure_devops_get(client, path);
  if (value) return std::optional<json::Value>(std::move(*value));
  auto* status = value.error().as<AzureDevopsStatusError>();
  if (!status || status->status == 203 || status->status == 401) return std::unexpected(std::move(value.error()));
  static const log::Log service_log("wendro_daemon::azure_devops::service");
  service_log.debug("optional Azure DevOps list unreadable",
                    {log::kv("path", url_without_query(path)), log::kv("error", value.error().to_string())});
  return std::optional<json::Value>();
}

ForgeResult<AzureDevopsTail> azure_devops_get_text_tail(AzureDevopsClient& client, std::string_view path, std::size_t keep) {
  auto request = authorized_request(client, "GET", path, "text/plain");
  if (!request) return forge_fail(request.error());
  ++client.requests;
  auto reply = exchange(client.http, *request,
                        BodyRule{.cap = kAzureDevopsBodyLimit, .too_large = too_large_text(), .tail_keep = keep});
  if (!reply)
    return forge_fail(exchange_error(reply.error(), fmt::format("failed to reach Azure DevOps for {}", url_without_query(path)),
                                 "failed to read the Azure DevOps log"));
  if (reply->status != 200)
    return forge_fail(azure_devops_response_error(reply->status, reply->headers, reply->body, "log request"));
  return AzureDevopsTail{std::move(reply->body), reply->truncated};
}

ForgeResult<AzureDevopsBlob> azure_devops_get_blob(const AzureDevopsClient& client, std::string_view authorization,
                                                   std::string_view path, std::size_t cap) {
  auto url = azure_devops_url(client, path);
  if (!url) return forge_fail(url.error());
  http::Request request = build_request("GET", std::move(*url), std::string(authorization), "application/octet-stream");
  auto reply = exchange(client.http, request,
                        BodyRule{.cap = kAzureDevopsBodyLimit, .too_large = too_large_text(), .success_cap = cap});
  if (!reply)
    return forge_fail(exchange_error(reply.error(), fmt::format("failed to reach Azure DevOps for {}", url_without_query(path)),
                                 "failed to read an Azure DevOps file"));
  if (reply->status != 200)
    return forge_fail(azure_devops_response_error(reply->status, reply->headers, reply->body, "file read"));
  return AzureDevopsBlob{std::move(reply->body), reply->too_large};
}

}  // namespace wendro::forge
