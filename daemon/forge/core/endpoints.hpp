#pragma once
// The fixed public addresses the forge clients talk to, in one record handed to whatever
// builds a client, so that tests can point every client at loopback stand-ins. A running
// daemon takes the public values; only a build with test hooks may read a replacement from
// its environment, and only for loopback addresses. No configuration key changes them, so no
// request that edits configuration can send a token elsewhere.

#include <string>

#include "util/error.hpp"

namespace wendro::forge {

struct ForgeEndpoints {
  std::string github_api = "https://api.github.com";          // GitHub's REST and GraphQL base
  std::string github_web = "https://github.com";              // web and git address
  std::string azure_devops_profile = "https://app.vssps.visualstudio.com";  // profile service
  std::string azure_devops_public = "https://dev.azure.com";  // the public service's base URL
  // Trust anchors (PEM file) in place of the system roots; empty: the system roots.
  std::string ca_file;
  // Redirects may go to http on a loopback host (the stand-ins' second listener).
  bool loopback_http_redirects = false;
};

// The endpoints of this process: the public ones, or in a build with test hooks the
// replacement named by WENDRO_TEST_FORGE_ENDPOINTS (a file of "name = address" lines, names as
// the members above) with WENDRO_TEST_CA_FILE, refused unless every address is loopback.
Result<ForgeEndpoints> process_forge_endpoints();

// Where the forge credential programs (gh) are looked for: empty, the daemon's own search path;
// in a build with test hooks, the absolute folders WENDRO_TEST_FORGE_PROGRAM_PATH names (the
// folders and programs must still be trusted), since a daemon running as root ignores PATH.
std::string forge_program_search_path();

// Reads a replacement file's text over the public values; every address must be http or
// https on 127.0.0.0/8, [::1] or localhost.
Result<ForgeEndpoints> read_endpoint_override(std::string_view text);

}  // namespace wendro::forge
