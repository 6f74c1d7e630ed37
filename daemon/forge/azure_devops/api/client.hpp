#pragma once
// The REST client of one Azure DevOps account: paths resolved under the account's base URL
// (or the profile service) with the API version added, the credential sent as a personal
// token or an access token of the Azure command-line sign-in, bounded bodies, and refusals
// turned into AzureDevopsThrottled or AzureDevopsStatusError. Redirects are never followed.
// Calls block (run them on the blocking pool).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "daemon/forge/azure_devops/api/az_cli.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "daemon/forge/core/error.hpp"
#include "daemon/forge/core/reply_headers.hpp"
#include "protocol/azure_devops/azure_devops_account.hpp"
#include "util/http/http_client.hpp"
#include "util/json/value.hpp"
#include "util/timestamp.hpp"

namespace wendro::forge {

inline constexpr std::size_t kAzureDevopsBodyLimit = 16777216;
inline constexpr std::int64_t kAzTokenMarginSecs = 300;

struct AzureDevopsPat {
  std::string token;  // a secret
};
struct AzureDevopsAzSignIn {
  std::optional<std::string> run_as_user;
  std::optional<std::string> tenant;
};
using AzureDevopsClientAuth = std::variant<AzureDevopsPat, AzureDevopsAzSignIn>;

// The authentication a stored credential stands for.
AzureDevopsClientAuth azure_devops_client_auth(const AzureDevopsCredential& credential);
inline AzureDevopsClientAuth credential_client_auth(const AzureDevopsCredential& credential) {
  return azure_devops_client_auth(credential);
}

struct AzureDevopsClient {
  std::string base_url;              // trimmed, no trailing "/"
  std::string profile_base;          // the profile service, no trailing "/"
  std::optional<AzAccessToken> token_cache;  // the last command-line token
  AzureDevopsClientAuth auth;
  AzCli az;
  http::HttpClient http{http::HttpClientConfig{}};
  std::uint64_t requests = 0;
  std::function<Timestamp()> clock = &Timestamp::now;
};

AzureDevopsClient azure_devops_http_client(const ForgeEndpoints& endpoints, std::string_view base_url,
                                           AzureDevopsClientAuth auth, AzCli az = find_az_cli());

// Adds "api-version=7.1" unless the text names one or is a connectionData path.
std::string add_api_version(std::string_view text);
Result<std::string> azure_devops_url(const AzureDevopsClient& client, std::string_view path);
ForgeError azure_devops_response_error(int status, const Headers& headers, std::string_view body, std::string_view what);

// "Basic " + base64(":" + trimmed token); "Bearer " + trimmed token. Both refuse control
// characters a header cannot carry.
Result<std::string> token_header_value(std::string_view pat);
Result<std::string> az_cli_bearer_header(std::string_view token);
// The Authorization value; for the command-line sign-in a cached token is reused while more
// than 300 s of it remain, else the tool runs once.
Result<std::string> azure_devops_auth_header(AzureDevopsClient& client);

ForgeResult<json::Value> azure_devops_send(AzureDevopsClient& client, std::string_view method, std::string_view path,
                                           const std::optional<json::Value>& body,
                                           std::optional<std::string_view> content_type = std::nullopt);
ForgeResult<json::Value> azure_devops_get(AzureDevopsClient& client, std::string_view path);
ForgeResult<json::Value> azure_devops_json_patch(AzureDevopsClient& client, std::string_view path, json::Value patch);
// Absent for a refusal other than throttling or a rejected credential (logged at DEBUG).
ForgeResult<std::optional<json::Value>> azure_devops_get_optional(AzureDevopsClient& client, std::string_view path);

struct AzureDevopsTail {
  std::string bytes;
  bool dropped = false;
};
ForgeResult<AzureDevopsTail> azure_devops_get_text_tail(AzureDevopsClient& client, std::string_view path, std::size_t keep);

struct AzureDevopsBlob {
  std::string bytes;
  bool too_large = false;  // the body went past the cap; `bytes` is then incomplete
};
// Reads only the client; `authorization` comes from azure_devops_auth_header beforehand.
ForgeResult<AzureDevopsBlob> azure_devops_get_blob(const AzureDevopsClient& client, std::string_view authorization,
                                                   std::string_view path, std::size_t cap);

}  // namespace wendro::forge
