// The forge clients' reply readers on any bytes: a status, a block of headers and a body are
// cut from the input, and every reader of statuses, headers and bodies of the three forges
// (and the az tool's output) must refuse or read without crashing; display texts stay within
// the bounds the readers promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/forge/azure_devops/api/az_cli.hpp"
#include "daemon/forge/azure_devops/api/client.hpp"
#include "daemon/forge/azure_devops/api/names.hpp"
#include "daemon/forge/azure_devops/api/organizations.hpp"
#include "daemon/forge/github/api/app.hpp"
#include "daemon/forge/github/api/client.hpp"
#include "daemon/forge/gitlab/client.hpp"
#include "daemon/forge/core/log_text.hpp"
#include "daemon/forge/core/request_helpers.hpp"
#include "util/json/parser.hpp"

using namespace wendro;
using namespace wendro::forge;

// Input: two bytes of status, then header lines ("name: value\n") up to an empty line, then
// the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  int status = 100 + (data[0] << 8 | data[1]) % 500;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  Headers headers;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) break;
    auto colon = line.find(':');
    headers.push_back({std::string(line.substr(0, colon)), colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1))});
  }
  std::string_view body = rest;
  const Timestamp now(1700000000, 250000000);

  GithubClient github = github_http_client(ForgeEndpoints{}, {});
  github.clock = [now] { return now; };
  record_rate_limit(github, headers);
  if (github_response_error(github, status, headers, body, "request").to_string().empty()) std::abort();
  if (auto wait = forge_retry_after_secs(gitlab_status_error(status, headers, body, "GET /x", now)); wait && (*wait < 1 || *wait > 3600))
    std::abort();
  if (auto wait = forge_retry_after_secs(azure_devops_response_error(status, headers, body, "GET")); wait && (*wait < 1 || *wait > 3600))
    std::abort();
  (void)gitlab_next_page(headers);
  for (const auto& h : headers) (void)parse_retry_after(h.value, now);
  if (gitlab_error_message(body).size() > 300 * 4) std::abort();

  (void)parse_az_access_token(body, now);
  (void)parse_az_account_tenants(body);
  if (auto value = json::parse(body)) {
    (void)parse_ado_connection_data(*value);
    (void)parse_ado_value_list(*value);
    (void)read_installation_token(*value);
    (void)read_github_app(*value);
    (void)find_installation_id(*value, "acme");
    if (value->is_array() && !value->as_array().empty()) (void)github_graphql_error(value->as_array().front());
  }
  (void)read_app_private_key(body);
  std::string stripped = strip_log_timestamps(body);
  if (stripped.size() > body.size()) std::abort();
  if (tail_log_text(body, 64).text.size() > 64) std::abort();
  (void)plugin_api_path("org", body);
  (void)is_allowed_base_url(body);
  (void)normalize_gitlab_base_url(body);
  return 0;
}
