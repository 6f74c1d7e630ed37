/*
 * Clones a git repository into a new folder on one node and registers it as a project. A request
 * is either forwarded to the node it names or handled here: checked, its folder claimed, cloned on
 * a blocking worker, then turned into a project. Credentials are taken out of http and https
 * addresses and given to git through its environment, and addresses are stripped of them before
 * they are logged. If cloning or project creation fails, the code tries to remove the folder
 * again. The set of claimed folders is shared by the whole process and guarded by a mutex.
 */
#include "daemon/git/worktrees/clone.hpp"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/run_as_helper.hpp"
#include "daemon/git/run_stop.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/project/folder_paths.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/base64.hpp"
#include "util/http/loopback.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/percent.hpp"

namespace wendro::daemon::git {

namespace sm = server_message;

namespace {

const Log& clone_log() {
  static const Log log("wendro_daemon::server::project_clone");
  return log;
}

// Counted in bytes, unlike kMaxMessage, which cut_characters counts in characters.
constexpr std::size_t kMaxUrl = 2000;
constexpr std::size_t kMaxMessage = 2000;

// The folder keys of the clones under way on this node.
std::mutex clones_mutex;
// Touched only under clones_mutex: claim_clone_folder inserts a key and the claim's destructor
// erases it.
std::set<std::string> clones_in_flight;

// The host of an address's host part: "h", "h:port", "[v6]" or "[v6]:port".
std::string_view authority_host(std::string_view host_port) {
  // Brackets are handled first, since the colons inside an IPv6 address would mislead the search
  // for a port. "[::1]:80" gives "[::1]", brackets kept.
  if (host_port.starts_with('[')) {
    const auto end = host_port.find(']');
    return end == std::string_view::npos ? host_port : host_port.substr(0, end + 1);
  }
  // "h:80" gives "h". Without a colon rfind returns npos and substr keeps the whole text.
  return host_port.substr(0, host_port.rfind(':'));
}

// At most kMaxMessage characters (not bytes), then "...".
std::string cut_characters(std::string text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so just the first byte of a character
    // is counted. The cut falls on the first byte of character 2001 and does not split one.
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (++chars > kMaxMessage) {
      text.resize(i);
      return text + "...";
    }
  }
  return text;
}

constexpr std::chrono::seconds kCloneLimit{600};
constexpr std::chrono::seconds kRemoveLimit{300};

}  // namespace

// Releases the folder for later clones. An empty key marks a claim that holds nothing, so there is
// nothing to erase.
CloneClaim::~CloneClaim() {
  if (key_.empty()) return;
  std::lock_guard lock(clones_mutex);
  clones_in_flight.erase(key_);
}

// Does not wait: a second claim on the same key gets nullopt at once. The caller must keep the
// claim alive for as long as it works on the folder.
std::optional<CloneClaim> claim_clone_folder(std::string key) {
  std::lock_guard lock(clones_mutex);
  if (!clones_in_flight.insert(key).second) return std::nullopt;
  // Built in place, so no temporary claim is destroyed on the way, which would erase the key just
  // inserted.
  return std::optional<CloneClaim>(std::in_place, std::move(key));
}

// Nobody is there to answer a prompt, so prompts are turned off and a missing login becomes an
// error instead of a hang. GIT_ALLOW_PROTOCOL is a colon-separated list; git refuses other
// transports. LC_ALL=C keeps git's messages in the English that is_git_auth_failure searches for.
std::vector<std::pair<std::string, std::string>> git_clone_env(std::string_view allowed_protocols) {
  return {{"GIT_TERMINAL_PROMPT", "0"},
          {"GCM_INTERACTIVE", "never"},
          {"GIT_ALLOW_PROTOCOL", std::string(allowed_protocols)},
          {"LC_ALL", "C"}};
}

// Credentials come out before the text is shortened, so the cut cannot split an address before it
// has been examined.
std::string git_error_text(std::string_view err) {
  std::string text = strip_url_credentials(text::trim_space(err));
  if (text.empty()) return "git exited with an error";
  return cut_characters(std::move(text));
}

bool is_valid_clone_url(std::string_view raw) {
  auto url = text::trim_space(raw);
  if (url.empty() || url.size() > kMaxUrl || url.front() == '-') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  // Multi-byte white space and C1 controls: U+0085, U+00A0 (C2 85, C2 A0), U+2028/2029, U+3000...
  for (std::size_t i = 0; i + 1 < url.size(); ++i) {
    // These are UTF-8 bytes: C2 80 to C2 9F are the C1 controls, E2 80 followed by 80 to 8A is
    // U+2000 to U+200A, E2 80 AF is U+202F, and E3 80 80 is U+3000. The third byte is read after
    // its index is checked.
    auto a = static_cast<unsigned char>(url[i]), b = static_cast<unsigned char>(url[i + 1]);
    if (a == 0xc2 && (b <= 0x9f || b == 0xa0)) return false;
    if (a == 0xe2 && b == 0x80 && i + 2 < url.size()) {
      auto c = static_cast<unsigned char>(url[i + 2]);
      if ((c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf) return false;
    }
    if (a == 0xe3 && b == 0x80 && i + 2 < url.size() && static_cast<unsigned char>(url[i + 2]) == 0x80) return false;
  }
  for (std::string_view scheme : {"https://", "http://", "ssh://"})
    if (url.starts_with(scheme)) return true;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  // "git@host:team/app" splits into "git@host" and "team/app" and passes. A '/' before the colon,
  // or directly after it, is refused.
  auto before = url.substr(0, colon), after = url.substr(colon + 1);
  return before.find('@') != std::string_view::npos && before.find('/') == std::string_view::npos && !after.empty() &&
         after.front() != '/';
}

// Only the last component may be new: the target must not exist and its parent must be a
// directory. A ".." is refused, not resolved, even in an absolute path.
Result<fs::path> validate_new_folder(std::string_view text) {
  fs::path path{std::string(text)};
  if (!path.is_absolute()) return fail("the folder must be an absolute path");
  for (const auto& part : path)
    if (part == "..") return fail("the folder must be an absolute path");
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at this path counts as existing.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec)
    return failf("{} already exists", path.string());
  if (!fs::is_directory(path.parent_path(), ec)) return failf("the folder above {} does not exist", path.string());
  return path;
}

// Searches the lower-cased text for phrases of git and ssh, so it depends on the LC_ALL set in
// git_clone_env. A match is a hint, not proof: "repository not found" can also come from a
// misspelt address.
bool is_git_auth_failure(std::string_view output) {
  const std::string lower = text::ascii_lower(output);
  for (std::string_view marker :
       {"authentication failed", "could not read username", "could not read password", "terminal prompts disabled",
        "permission denied (publickey", "host key verification failed", "repository not found",
        "could not read from remote repository", "the requested url returned error: 401",
        "the requested url returned error: 403"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

// Splits an http or https address into a bare one and the environment that carries its login. With
// user information "u:p%40x", the header encodes "u:p@x" and the address keeps only host, port and
// path. Other forms come back trimmed, with no environment.
Result<CloneAddress> split_clone_credentials(std::string_view raw) {
  const std::string url(text::trim_space(raw));
  CloneAddress out{url, {}};
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return out;
  const std::string scheme = url.substr(0, scheme_end);
  if (scheme != "https" && scheme != "http") return out;  // an ssh user name is no secret
  const std::size_t authority = scheme_end + 3;
  auto slash = url.find_first_of("/?#", authority);
  const std::string host_part = url.substr(authority, slash == std::string::npos ? std::string::npos : slash - authority);
  // The last '@' ends the user information, so an unescaped one in a password stays with it:
  // "u:a@b@host" gives "u:a@b" and "host".
  auto at = host_part.rfind('@');
  if (at == std::string::npos) return out;
  const std::string userinfo = host_part.substr(0, at), host = host_part.substr(at + 1);
  // Basic authentication is merely encoded, so over plain http the password would cross the
  // network readable. Loopback traffic stays on the machine and is let through.
  if (scheme == "http" && !http::is_loopback_host(authority_host(host)))
    return fail("credentials in a plain http address are refused for a host other than this machine: use https");
  auto colon = userinfo.find(':');
  auto user = text::percent_decode(userinfo.substr(0, colon));
  // A user name without a colon gets an empty password, which is different from the nullopt of a
  // failed decoding.
  auto password = colon == std::string::npos ? std::optional<std::string>("") : text::percent_decode(userinfo.substr(colon + 1));
  if (!user || !password) return fail("the address's user information is not valid percent-encoding");
  out.url = scheme + "://" + host + (slash == std::string::npos ? "" : url.substr(slash));
  // The header applies to this host only; GIT_CONFIG_* are read by this one run and written
  // nowhere.
  out.env = {{"GIT_CONFIG_COUNT", "1"},
             {"GIT_CONFIG_KEY_0", fmt::format("http.{}://{}/.extraHeader", scheme, host)},
             {"GIT_CONFIG_VALUE_0", "Authorization: Basic " + base64::encode(*user + ":" + *password)}};
  return out;
}

// "team/app.git/" loses its trailing slash, then everything up to the last '/', then ".git",
// leaving "app". Cutting at ':' as well covers "git@host:app". Returns nullopt when nothing is
// left, and the caller then uses the folder's name.
std::optional<std::string> repo_name_from_url(std::string_view raw) {
  auto url = text::trim_space(raw);
  while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.remove_suffix(1);
  auto cut_at = url.find_last_of("/:");
  auto last = cut_at == std::string_view::npos ? url : url.substr(cut_at + 1);
  if (last.ends_with(".git")) last.remove_suffix(4);
  if (last.empty()) return std::nullopt;
  return std::string(last);
}

// Having nothing to remove counts as success, so it can be called whether or not git got as far as
// creating the folder. Blocks for up to kRemoveLimit when it runs rm.
Result<void> remove_partial_clone(const std::optional<std::string>& run_as, const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(target.parent_path(), ec) || fs::symlink_status(target, ec).type() == fs::file_type::not_found)
    return {};
  if (!run_as) {
    fs::remove_all(target, ec);
    if (ec) return failf("could not remove {}: {}", target.string(), ec.message());
    return {};
  }
  // As the account that wrote it: a root daemon never deletes through a link the clone made.
  auto wrapped = build_run_as_helper_command(*run_as, "rm", argv("-r", "-f", "--", target.string()),
                                             target.parent_path().string());
  if (!wrapped) return failf("could not remove {}: {}", target.string(), wrapped.error().message());
  platform::ProcessOptions options;
  options.program = std::move(wrapped->program);
  options.args = std::move(wrapped->args);
  options.env = platform::Environment::empty();
  // The environment starts empty and PATH is the one variable copied, so nothing else of the
  // daemon's environment is put into it.
  if (const char* path = std::getenv("PATH")) options.env.add("PATH", path);
  options.new_session = true;
  auto ran = platform::run(std::move(options), "", kRemoveLimit);
  if (!ran) return failf("could not remove {}: {}", target.string(), ran.error().message());
  if (ran->timed_out) return failf("could not remove {}: timed out after {} s", target.string(), kRemoveLimit.count());
  // Death by a signal is a failure too, whatever the exit code says.
  if (ran->status.code != 0 || ran->status.signal)
    return failf("could not remove {}: {}", target.string(),
                 text::trim_space(ran->err).empty() ? fmt::format("rm exited with code {}", ran->status.code)
                                                    : std::string(text::trim_space(ran->err)));
  return {};
}

// Blocks for up to 600 s on the clone alone, so clone_project_locally runs it through
// run_git_blocking. It repeats the folder check right before git starts, since the disk may have
// changed since the caller's check.
Result<void> clone_repository(const std::optional<std::string>& run_as, std::string_view url, const std::string& target) {
  const std::string trimmed_url(text::trim_space(url));
  const std::string display = strip_url_credentials(trimmed_url);
  if (!is_valid_clone_url(trimmed_url))
    return failf("'{}' is not a git URL Wendro clones (https, ssh or git@host:path)", display);
  auto folder = validate_new_folder(target);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The password leaves the address: git clones the bare address, and the credential reaches
  // this one run as a header in its environment, never its command line or the new
  // repository's configuration.
  auto address = split_clone_credentials(trimmed_url);
  if (!address) return std::unexpected(std::move(address.error()));
  auto env = git_clone_env("http:https:ssh");
  env.insert(env.end(), address->env.begin(), address->env.end());
  // Git runs in the parent folder because the target does not exist yet.
  GitContext at{folder->parent_path(), run_as};
  auto ran = run_git_within(at, argv("clone", "--quiet", "--", address->url, target), GitRun::network, kCloneLimit, env);
  std::string reason;
  // The result has three layers: an error means git did not run properly, an empty value means the
  // time limit was reached, and otherwise the exit status decides.
  if (!ran) {
    const std::string message = ran.error().message();
    // A failed wrap means git was not started, so this returns without a removal. The 35 here and
    // the 21 below are the lengths of the prefixes and must change with their text.
    if (message.starts_with("failed to wrap git in run-as-user: "))
      return failf("could not start git as '{}': {}", run_as.value_or(""), message.substr(35));
    reason = message.starts_with("failed to spawn git: ") ? "failed to start: " + message.substr(21) : message;
  } else if (!*ran) {
    reason = fmt::format("timed out after {} s", kCloneLimit.count());
  } else if (!(*ran)->ok()) {
    reason = git_error_text((*ran)->err);
  } else {
    return {};
  }
  // The target did not exist before git ran, so what is there now is taken as the remains of this
  // clone. A failed removal is just logged, and the caller gets the reason the clone failed.
  if (auto removed = remove_partial_clone(run_as, *folder); !removed)
    clone_log().warn("git clone: could not remove a partial clone",
                     {log::kv("path", target), log::kv("error", removed.error().message())});
  return failf("could not clone {}: {}", display, reason);
}

// The message may quote the address, so it is stripped once here, before it goes to both the log
// and the reply.
ServerMessage refuse_clone(const client_message::CloneProject& request, std::string message) {
  message = strip_url_credentials(message);
  clone_log().warn("clone project: refused or failed",
                   {log::kv("node_id", request.node_id.to_string()),
                    log::kv("url", strip_url_credentials(text::trim_space(request.url))), log::kv("message", message)});
  return ServerMessage::make(sm::ProjectCloneError{request.request_id, request.node_id, std::move(message)});
}

boost::asio::awaitable<ServerMessage> clone_project_locally(const GitServices& services,
                                                            client_message::CloneProject request) {
  const std::string display = strip_url_credentials(text::trim_space(request.url));
  // Catches a request that reached the wrong node, and one for another node when this one has no
  // peers to forward to.
  if (services.node_id && request.node_id != *services.node_id)
    co_return refuse_clone(request, fmt::format("clone for node {} reached node {}", request.node_id.to_string(),
                                                services.node_id->to_string()));
  // Without its trailing separator "/a/b/" equals "/a/b", so both spellings are checked, claimed
  // and recorded alike.
  const std::string target(wendro::trim_trailing_separators(text::trim_space(request.path)));
  if (auto folder = validate_new_folder(target); !folder) co_return refuse_clone(request, folder.error().message());
  std::optional<ProjectRepoLink> link = request.repo_link;
  if (link && services.normalize_repo_link) {
    auto normalized = services.normalize_repo_link(*link);
    if (!normalized) co_return refuse_clone(request, normalized.error().message());
    link = std::move(*normalized);
  }

  // The account: the one asked for, else the node's default session user, else the daemon's.
  std::optional<std::string> user;
  if (request.run_as_user && !text::trim_space(*request.run_as_user).empty())
    user = std::string(text::trim_space(*request.run_as_user));
  else if (services.default_session_user)
    user = services.default_session_user();
  std::string user_name;
  if (user) {
    if (!platform::lookup_account(*user))
      co_return refuse_clone(request, fmt::format("the OS user '{}' does not exist on this node", *user));
    // user_name serves messages and the project record, while user decides how git runs: it stays
    // empty when no account was chosen, even though user_name then holds the daemon's own.
    user_name = *user;
  } else if (auto self = platform::current_account()) {
    user_name = self->name;
  }
  if (services.folder_in_use && services.folder_in_use(target))
    co_return refuse_clone(request, fmt::format("a project on this node already uses {}", target));
  // Lives in the coroutine frame until the return, so it covers the clone, the project creation
  // and a removal after a failure.
  auto claim = claim_clone_folder(wendro::folder_key(target));
  if (!claim) co_return refuse_clone(request, fmt::format("{} is already being cloned", target));
  clone_log().info("clone project: cloning", {log::kv("node_id", request.node_id.to_string()), log::kv("url", display),
                                              log::kv("path", target), log::kv("user", user_name)});

  const std::string url = request.url;
  // The job may refer to locals because the coroutine frame keeps them alive while it is suspended
  // here.
  auto cloned = co_await run_git_blocking(*services.blocking, [&] { return clone_repository(user, url, target); });
  if (!cloned) {
    std::string message = cloned.error().message();
    if (is_git_auth_failure(message))
      message += fmt::format(
          ". The OS user '{}' on this node has no access to this repository: set up its git credentials (gh auth "
          "login, an SSH key added to your account, or Git Credential Manager), then try again",
          user_name);
    co_return refuse_clone(request, std::move(message));
  }

  std::string name;
  if (request.name && !text::trim_space(*request.name).empty()) name = std::string(text::trim_space(*request.name));
  else if (auto from_url = repo_name_from_url(text::trim_space(request.url))) name = strip_url_credentials(*from_url);
  else name = wendro::last_path_component(target);
  // target is the trimmed path that was claimed, so the record matches the folder on disk.
  NewProject project{name, target, {}, std::move(link)};
  // The account is stored under this node's key, or under "*" when the node has none.
  if (!user_name.empty()) project.run_as_users[services.node_key.value_or("*")] = user_name;
  // Starts out as a failure, so a missing create_project leads to the same removal as a refused
  // project.
  Result<Project> created = fail("no reply creating the project");
  if (services.create_project) created = co_await services.create_project(std::move(project));
  if (!created) {
    // A folder left behind would make the next attempt fail in validate_new_folder as already
    // existing. The removal runs as the account that cloned.
    auto removed = co_await run_git_blocking(*services.blocking, [&] { return remove_partial_clone(user, target); });
    std::string outcome = removed ? "the clone was removed" : "removing the clone failed too: " + removed.error().message();
    co_return refuse_clone(request, fmt::format("cloned {} but could not create its project ({}); {}", target,
                                                created.error().message(), outcome));
  }
  clone_log().info("clone project: done", {log::kv("node_id", request.node_id.to_string()),
                                           log::kv("project_id", created->id.to_string()), log::kv("path", target)});
  co_return ServerMessage::make(sm::ProjectCloned{request.request_id, request.node_id, std::move(*created)});
}

// Forwards when peers exist and the request names another node; otherwise the work is done here.
// The reply to a forwarded request is either the other node's or a ProjectCloneError built by
// refusal.
boost::asio::awaitable<ServerMessage> serve_clone_project(const GitServices& services,
                                                          client_message::CloneProject request) {
  if (services.peers && services.node_id && request.node_id != *services.node_id) {
    // The named node makes every check itself.
    const Uuid node = request.node_id;
    auto refusal = [request](std::string message) {
      return ServerMessage::make(sm::ProjectCloneError{request.request_id, request.node_id, std::move(message)});
    };
    const ClientMessage forwarded = ClientMessage::make(request);
    co_return co_await server::forward_request_to_node_with_timeout(services.peers.get(), node, forwarded,
                                                                    kCloneForwardLimit, server::kNotInCluster,
                                                                    std::move(refusal));
  }
  co_return co_await clone_project_locally(services, std::move(request));
}

}  // namespace wendro::daemon::git
