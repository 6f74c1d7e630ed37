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

#include "daemon/git/services.hpp"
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

// The environment that keeps a clone from prompting and limits it to `allowed_protocols`
// (a colon-separated list).
std::vector<std::pair<std::string, std::string>> git_clone_env(std::string_view allowed_protocols);
// The reason a failed git run gives: its standard error trimmed, credentials masked, cut at
// 2000 characters with "..."; "git exited with an error" when it printed nothing.
std::string git_error_text(std::string_view err);

// Clones `url` into the new folder `target` as `run_as` (blocking, at most 600 s); a folder the
// failed clone left is removed. Texts: "'{}' is not a git URL Wendro clones (https, ssh or
// git@host:path)", validate_new_folder's, "could not start git as '{}': {}", "could not clone
// {}: {}".
Result<void> clone_repository(const std::optional<std::string>& run_as, std::string_view url, const std::string& target);
// Removes `target` as `run_as` (blocking); nothing when it is not there. "could not remove {}: {}".
Result<void> remove_partial_clone(const std::optional<std::string>& run_as, const fs::path& target);

// A folder a clone on this node is writing into; released when the claim goes.
class CloneClaim {
 public:
  explicit CloneClaim(std::string key) : key_(std::move(key)) {}
  ~CloneClaim();
  CloneClaim(const CloneClaim&) = delete;
  CloneClaim& operator=(const CloneClaim&) = delete;

 private:
  std::string key_;
};
// None when a clone into the folder of this key is under way already.
std::optional<CloneClaim> claim_clone_folder(std::string key);
inline std::optional<CloneClaim> claim_clone_target(std::string key) { return claim_clone_folder(std::move(key)); }

// The project name an address suggests: its last piece without ".git"; none when empty.
std::optional<std::string> repo_name_from_url(std::string_view url);

// Logs the refusal (the address masked) and answers `project_clone_error`.
ServerMessage refuse_clone(const client_message::CloneProject& request, std::string message);

// The clone on this node and its project: `project_cloned` or `project_clone_error`.
boost::asio::awaitable<ServerMessage> clone_project_locally(const GitServices& services,
                                                            client_message::CloneProject request);

// A clone for another node waits this long for that node's answer.
inline constexpr std::chrono::seconds kCloneForwardLimit{620};

// Forwarded to the node it names in a cluster, else `clone_project_locally`.
boost::asio::awaitable<ServerMessage> serve_clone_project(const GitServices& services,
                                                          client_message::CloneProject request);

}  // namespace wendro::daemon::git
