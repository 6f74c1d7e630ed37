/*
 * Turns the origin addresses of project folders into forge repository names and answers with the
 * list. An address is normalised by remote_url_key, split by remote_parts into host and segments,
 * and then matched by host and exact segment count. The scan tries GitHub first and Azure DevOps
 * second, and skips a project that neither recognises. serve_project_repos wraps the scan, on a
 * pool or inline, and turns an exception into an error message.
 */
#include "daemon/git/project_repos.hpp"

#include <exception>
#include <expected>

#include "daemon/git/repo_identity.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/run_blocking.hpp"
#include "util/text/percent.hpp"

namespace wendro::daemon::git {

namespace sm = server_message;

namespace {

// The host and the "/"-separated path segments of a remote address (user, port and ".git"
// dropped by `remote_url_key`); none for a local path.
struct RemoteParts {
  std::string host;
  std::vector<std::string> segments;
};

std::optional<RemoteParts> remote_parts(std::string_view url) {
  auto key = remote_url_key(url);
  if (!key) return std::nullopt;
  RemoteParts parts;
  std::string_view rest = *key;
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  parts.host = std::string(rest.substr(0, slash));
  rest.remove_prefix(slash + 1);
  // The segment is stored before the end is tested, so the last one is kept: "github.com/acme/app"
  // gives the host "github.com" and the segments "acme" and "app".
  while (true) {
    auto next = rest.find('/');
    parts.segments.emplace_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  // A doubled slash, as in "github.com/acme//app", leaves an empty segment and rejects the whole
  // address.
  for (const auto& s : parts.segments)
    if (s.empty()) return std::nullopt;
  return parts;
}

// Project names with spaces are written percent-encoded in the address; the path carries them
// as they are named.
std::optional<std::string> azure_path(std::string_view org, std::string_view project, std::string_view repo) {
  // Decoding comes after the split, so an encoded "%2F" does not change the segment count the
  // caller matched. "My%20Project" becomes "My Project".
  auto o = text::percent_decode(org), p = text::percent_decode(project), r = text::percent_decode(repo);
  if (!o || !p || !r || o->empty() || p->empty() || r->empty()) return std::nullopt;
  return *o + "/" + *p + "/" + *r;
}

}  // namespace

std::optional<std::string> github_remote_repo(std::string_view url) {
  auto parts = remote_parts(url);
  // The exact comparison suffices because remote_url_key has already put the host in lower case;
  // owner and name keep their case.
  if (!parts || parts->host != "github.com" || parts->segments.size() != 2) return std::nullopt;
  return parts->segments[0] + "/" + parts->segments[1];
}

std::optional<std::string> azure_devops_remote_repo(std::string_view url) {
  auto parts = remote_parts(url);
  if (!parts) return std::nullopt;
  const auto& s = parts->segments;
  const std::string& host = parts->host;
  // https://dev.azure.com/{org}/{project}/_git/{repo}
  if (host == "dev.azure.com" && s.size() == 4 && s[2] == "_git") return azure_path(s[0], s[1], s[3]);
  // git@ssh.dev.azure.com:v3/{org}/{project}/{repo}, and the same on the older ssh host.
  if ((host == "ssh.dev.azure.com" || host == "vs-ssh.visualstudio.com") && s.size() == 4 && s[0] == "v3")
    return azure_path(s[1], s[2], s[3]);
  // https://{org}.visualstudio.com/[DefaultCollection/]{project}/_git/{repo}
  constexpr std::string_view kOldHost = ".visualstudio.com";
  // The size test demands a non-empty organization before the suffix. The ssh host ends in the
  // same suffix and is excluded, or "vs-ssh" would be taken for an organization.
  if (host.size() > kOldHost.size() && host.ends_with(kOldHost) && host != "vs-ssh.visualstudio.com") {
    const std::string org = host.substr(0, host.size() - kOldHost.size());
    if (s.size() == 3 && s[1] == "_git") return azure_path(org, s[0], s[2]);
    if (s.size() == 4 && s[0] == "DefaultCollection" && s[2] == "_git") return azure_path(org, s[1], s[3]);
  }
  return std::nullopt;
}

std::vector<ProjectRepo> scan_project_repos(const std::vector<ProjectCheckout>& projects) {
  std::vector<ProjectRepo> found;
  for (const auto& project : projects) {
    auto url = origin_remote_url(project.folder);
    if (!url) continue;
    if (auto repo = github_remote_repo(*url))
      found.push_back({project.project_id, RepoHost::Github, std::move(*repo)});
    else if (auto path = azure_devops_remote_repo(*url))
      found.push_back({project.project_id, RepoHost::AzureDevops, std::move(*path)});
  }
  return found;
}

// The projects are taken by value because the coroutine may suspend: the lambda below refers to
// this frame's copies, which live until the scan is done. The pool must outlive the call.
boost::asio::awaitable<ServerMessage> serve_project_repos(std::vector<ProjectCheckout> projects, Uuid node_id,
                                                          boost::asio::thread_pool* blocking, ProjectRepoScan scan) {
  std::expected<std::vector<ProjectRepo>, std::string> scanned = std::vector<ProjectRepo>{};
  // The exception is caught inside the callable, so a failing scan reaches the check below in the
  // same form from the pool and from the inline call.
  auto guarded = [&]() -> std::expected<std::vector<ProjectRepo>, std::string> {
    try {
      return scan(projects);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  if (blocking) scanned = co_await run_blocking(*blocking, guarded);
  else scanned = guarded();
  if (!scanned)
    co_return ServerMessage::make(sm::GithubError{
        .account_id = std::nullopt, .request_id = std::nullopt, .message = "failed to read project remotes: " + scanned.error()});
  co_return ServerMessage::make(sm::ProjectRepos{.node_id = node_id, .projects = std::move(*scanned)});
}

}  // namespace wendro::daemon::git
