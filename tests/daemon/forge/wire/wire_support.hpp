#pragma once
// What every forge wire test shares: the endpoints record pointing at the stand-ins, and the
// secrets the tests hand to clients, which the log scan at the end of the program looks for.

#include <mutex>
#include <string>
#include <vector>

#include "daemon/forge/core/endpoints.hpp"
#include "tests/fixtures/forge_fakes/fake_forge.hpp"

namespace wendro::forge::wire_test {

// Registers a secret (a token, a key, an az access token) for the final log scan.
std::string secret(const std::string& value);
std::vector<std::string> secrets();

inline ForgeEndpoints endpoints_for(const forge_fakes::FakeForge& github, const forge_fakes::FakeForge* profile = nullptr) {
  ForgeEndpoints e;
  e.github_api = github.base();
  e.github_web = github.base();
  e.azure_devops_profile = profile ? profile->base() : github.base();
  e.azure_devops_public = github.base();
  e.ca_file = profile ? profile->ca_file() : github.ca_file();
  e.loopback_http_redirects = true;
  return e;
}

}  // namespace wendro::forge::wire_test
