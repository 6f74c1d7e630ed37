#pragma once
// Cloning a repository into a new folder and making it a project. The address's user
// information never reaches git's command line or the new repository's configuration: git
// clones the bare address, and a password travels to that one run as an HTTP header in git's
// environment. Every address shown in a log or a reply has its credentials masked.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/git/git_services.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::git {

// https, http, ssh, or the short "user@host:path" form; no leading "-", no white space or
// control characters, at most 2000 bytes.
bool is_valid_clone_url(std::string_view url);
// An absolute path without "..", not there yet, whose parent is a folder. Texts: "the folder
// must be an absolute path", "{} already exists", "the folder above {} does not exist".
Result<fs::path> validate_new_folder(std::string_view path);
// Whether git's output tells of missing or refused credentials.
bool is_git_auth_failure(std::string_view output);

// An address split for git: the address without a password, and the environment that hands
// the credential to git for that one run (empty when the address carries none).
struct CloneAddress {
  std::string url;
  std::vector<std::pair<std::string, std::string>> env;
};
// Refuses a password sent over plain http to a host other than the loopback one.
Result<CloneAddress> split_clone_credentials(std::string_view url);

// The project name an address suggests: its last piece without ".git"; none when empty.
std::optional<std::string> repo_name_from_url(std::string_view url);

// `project_cloned` or `project_clone_error`.
boost::asio::awaitable<ServerMessage> serve_clone_project(const GitServices& services,
                                                          client_message::CloneProject request);

}  // namespace wendro::daemon::git
