#include "daemon/forge/core/endpoints.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <boost/url/parse.hpp>

#include "util/http/loopback.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::forge {
namespace {

Result<void> check_loopback(std::string_view name, std::string_view address) {
  auto url = boost::urls::parse_absolute_uri(address);
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || !http::is_update_loopback_host(url->host()))
    return failf("forge endpoint {} must be an http or https address on loopback, not {}", name, address);
  return {};
}

}  // namespace

Result<ForgeEndpoints> read_endpoint_override(std::string_view text) {
  ForgeEndpoints endpoints;
  endpoints.loopback_http_redirects = true;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view l = text::trim_space(line);
    if (l.empty() || l.front() == '#') continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos) return failf("forge endpoint line without '=': {}", l);
    std::string_view name = text::trim_space(l.substr(0, eq)), value = text::trim_space(l.substr(eq + 1));
    std::string* slot = name == "github_api"             ? &endpoints.github_api
                        : name == "github_web"           ? &endpoints.github_web
                        : name == "azure_devops_profile" ? &endpoints.azure_devops_profile
                        : name == "azure_devops_public"  ? &endpoints.azure_devops_public
                                                         : nullptr;
    if (!slot) return failf("unknown forge endpoint {}", name);
    if (auto ok = check_loopback(name, value); !ok) return std::unexpected(ok.error());
    *slot = std::string(value);
  }
  for (auto [name, value] : {std::pair<std::string_view, const std::string&>{"github_api", endpoints.github_api},
                             {"github_web", endpoints.github_web},
                             {"azure_devops_profile", endpoints.azure_devops_profile},
                             {"azure_devops_public", endpoints.azure_devops_public}})
    if (auto ok = check_loopback(name, value); !ok) return std::unexpected(ok.error());
  return endpoints;
}

Result<ForgeEndpoints> process_forge_endpoints() {
#ifdef WENDRO_TEST_HOOKS
  const char* file = ::getenv("WENDRO_TEST_FORGE_ENDPOINTS");
  if (!file || !*file) return ForgeEndpoints{};
  std::ifstream in(file);
  if (!in) return failf("cannot read the forge endpoints file {}", file);
  std::stringstream text;
  text << in.rdbuf();
  auto endpoints = read_endpoint_override(text.str());
  if (!endpoints) return std::unexpected(std::move(endpoints.error()).context("WENDRO_TEST_FORGE_ENDPOINTS"));
  if (const char* ca = ::getenv("WENDRO_TEST_CA_FILE")) endpoints->ca_file = ca;
  log::Log("wendro_daemon::forge").warn("forge endpoints replaced for tests", {log::kv("file", std::string_view(file))});
  return endpoints;
#else
  return ForgeEndpoints{};
#endif
}

std::string forge_program_search_path() {
#ifdef WENDRO_TEST_HOOKS
  const char* path = ::getenv("WENDRO_TEST_FORGE_PROGRAM_PATH");
  if (path && *path) {
    log::Log("wendro_daemon::forge").warn("forge program search path replaced for tests", {log::kv("path", std::string_view(path))});
    return path;
  }
#endif
  return {};
}

}  // namespace wendro::forge
