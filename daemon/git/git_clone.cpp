/*
 * Clones a remote repository into a new folder and registers that folder as a project. The request
 * passes a chain of checks on address, folder, credentials, account and existing use, and the
 * first failure ends it with a logged refusal. A claim on the folder is then held until the
 * coroutine ends, so it covers both the git run and the creation of the project. Credentials are
 * taken out of an http or https address and reach git through environment variables, not its
 * arguments. If git fails or the project cannot be created, the new folder is removed.
 */
#include "daemon/git/git_clone.hpp"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "protocol/project/folder_paths.hpp"
#include "protocol/server_message/projects.hpp"
#include "util/base64.hpp"
#include "util/platform/run_as.hpp"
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

constexpr std::size_t kMaxUrl = 2000;
constexpr std::size_t kMaxMessage = 2000;

// Folders a clone is writing into right now.
std::mutex clones_mutex;
// Shared by all clone requests of the process; read and changed only under clones_mutex.
std::set<std::string> clones_in_flight;

// Reserves a folder for one clone for as long as the object lives. The caller must test held after
// construction. The mutex is taken only briefly at either end, not during the clone, and copying
// is disabled so that a claim is released once.
struct CloneClaim {
  std::string key;
  bool held = false;
  explicit CloneClaim(std::string k) : key(std::move(k)) {
    std::lock_guard lock(clones_mutex);
    held = clones_in_flight.insert(key).second;
  }
  ~CloneClaim() {
    // A claim that lost must not erase the key, which still belongs to the clone that won it.
    if (!held) return;
    std::lock_guard lock(clones_mutex);
    clones_in_flight.erase(key);
  }
  CloneClaim(const CloneClaim&) = delete;
  CloneClaim& operator=(const CloneClaim&) = delete;
};

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

std::string cut(std::string text) {
  if (text.size() > kMaxMessage) text.resize(kMaxMessage);
  return text;
}

}  // namespace

// Accepts https, http and ssh addresses and the short form name@host:team/app.git. A leading dash
// is refused because git could read it as an option, and white space or control characters are
// refused anywhere inside.
bool is_valid_clone_url(std::string_view raw) {
  auto url = text::trim_space(raw);
  if (url.empty() || url.size() > kMaxUrl || url.front() == '-') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  // Multi-byte white space and C1 controls: U+0085, U+00A0 (C2 85, C2 A0), U+2028/2029, U+3000...
  for (std::size_t i = 0; i + 1 < url.size(); ++i) {
    auto a = static_cast<unsigned char>(url[i]), b = static_cast<unsigned char>(url[i + 1]);
    if (a == 0xc2 && (b <= 0x9f || b == 0xa0)) return false;
    if (a == 0xe2 && b == 0x80 && i + 2 < url.size()) {
      auto c = static_cast<unsigned char>(url[i + 2]);
      // The third byte covers U+2000 to U+200A, the two line separators and U+202F.
      if ((c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf) return false;
    }
    if (a == 0xe3 && b == 0x80 && i + 2 < url.size() && static_cast<unsigned char>(url[i + 2]) == 0x80) return false;
  }
  for (std::string_view scheme : {"https://", "http://", "ssh://"})
    if (url.starts_with(scheme)) return true;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  auto before = url.substr(0, colon), after = url.substr(colon + 1);
  return before.find('@') != std::string_view::npos && before.find('/') == std::string_view::npos && !after.empty() &&
         after.front() != '/';
}

Result<fs::path> validate_new_folder(std::string_view text) {
  fs::path path{std::string(text)};
  if (!path.is_absolute()) return fail("the folder must be an absolute path");
  // A ".." component is refused even in an absolute path, so the text names the folder the clone
  // really lands in.
  for (const auto& part : path)
    if (part == "..") return fail("the folder must be an absolute path");
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at this path also counts as existing.
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec)
    return failf("{} already exists", path.string());
  if (!fs::is_directory(path.parent_path(), ec)) return failf("the folder above {} does not exist", path.string());
  return path;
}

// The output is lower-cased first, so markers added here must be written in lower case. The answer
// only selects a hint for the user; it does not decide whether the clone failed.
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

// Gives the address without its user information, plus the environment that carries it. Addresses
// with no scheme, another scheme or no '@' in the host part come back trimmed but otherwise
// unchanged, with an empty environment.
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
  // The last '@' splits the part, so an unescaped '@' in a password stays with the password and
  // not with the host.
  auto at = host_part.rfind('@');
  if (at == std::string::npos) return out;
  const std::string userinfo = host_part.substr(0, at), host = host_part.substr(at + 1);
  if (scheme == "http" && !is_loopback_host(host.substr(0, host.rfind(':') == std::string::npos || host.front() == '['
                                                                 ? host.size()
                                                                 : host.rfind(':'))))
    return fail("credentials in a plain http address are refused for a host other than this machine: use https");
  auto colon = userinfo.find(':');
  // Decoding follows the split at the first colon, so an encoded colon cannot shift the boundary:
  // "user:a%40b" gives "user" and "a@b". Without a colon the password is empty.
  auto user = text::percent_decode(userinfo.substr(0, colon));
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

// Looks for the last '/' or ':' so that short addresses work too: "name@host:app.git/" loses its
// slash, is cut at the colon to "app.git" and gives "app". Nothing is returned when no name
// remains.
std::optional<std::string> repo_name_from_url(std::string_view raw) {
  auto url = text::trim_space(raw);
  while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.remove_suffix(1);
  auto cut_at = url.find_last_of("/:");
  auto last = cut_at == std::string_view::npos ? url : url.substr(cut_at + 1);
  if (last.ends_with(".git")) last.remove_suffix(4);
  if (last.empty()) return std::nullopt;
  return std::string(last);
}

boost::asio::awaitable<ServerMessage> serve_clone_project(const GitServices& services,
                                                          client_message::CloneProject request) {
  const std::string display = strip_url_credentials(text::trim_space(request.url));
  // Used for every failure below. Credentials are stripped before the text is shortened, and the
  // log and the reply get the same message.
  auto refuse = [&](std::string message) {
    message = cut(strip_url_credentials(message));
    clone_log().warn("clone project: refused or failed",
                     {log::kv("node_id", request.node_id.to_string()), log::kv("url", display), log::kv("message", message)});
    return ServerMessage::make(sm::ProjectCloneError{request.request_id, request.node_id, std::move(message)});
  };
  if (!is_valid_clone_url(request.url)) co_return refuse("not a repository address git may clone: " + display);
  // Without this trim, "/srv/app/" would have itself as parent_path() and an empty filename(), and
  // both are used below. The trimmed text is also the key of the claim.
  const std::string target(wendro::trim_trailing_separators(text::trim_space(request.path)));
  auto folder = validate_new_folder(target);
  if (!folder) co_return refuse(folder.error().message());
  auto address = split_clone_credentials(request.url);
  if (!address) co_return refuse(address.error().message());

  // The account the clone runs as and the project records for this node.
  std::optional<std::string> user;
  if (request.run_as_user && !text::trim_space(*request.run_as_user).empty())
    user = std::string(text::trim_space(*request.run_as_user));
  std::string user_name;
  if (user) {
    if (!platform::lookup_account(*user)) co_return refuse(fmt::format("the OS user '{}' does not exist on this node", *user));
    user_name = *user;
  } else if (auto self = platform::current_account()) {
    // With no account requested, the daemon's own name is used only for the log, the hint and the
    // project record; user stays unset for the git run.
    user_name = self->name;
  }
  if (services.folder_in_use && services.folder_in_use(target))
    co_return refuse(fmt::format("a project on this node already uses {}", target));
  // The claim must stay a named local: it is released when the coroutine finishes, after any
  // clean-up of the folder.
  CloneClaim claim(target);
  if (!claim.held) co_return refuse(fmt::format("{} is already being cloned", target));
  clone_log().info("clone project: cloning", {log::kv("node_id", request.node_id.to_string()), log::kv("url", display),
                                              log::kv("path", target), log::kv("user", user_name)});

  // As the account, from the parent folder, into the new folder.
  GitContext at{folder->parent_path(), user};
  // The "--" ends git's options, so neither the address nor the folder can be taken for one.
  std::vector<std::string> args = argv("clone", "--quiet", "--", address->url, target);
  auto ran = co_await run_blocking(*services.blocking, [&] { return run_git(at, args, GitRun::network, address->env); });
  auto remove_clone = [&] {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return ec;
  };
  if (!ran || !ran->ok()) {
    std::string message = !ran ? ran.error().message()
                               : summarize_git_output("", ran->err, fmt::format("git clone exited with code {}", ran->exit_code));
    if (ran && is_git_auth_failure(ran->err))
      message += fmt::format(
          ". The OS user '{}' on this node has no access to this repository: set up its git credentials (gh auth "
          "login, an SSH key added to your account, or Git Credential Manager), then try again",
          user_name);
    if (ran) remove_clone();
    co_return refuse(std::move(message));
  }

  // The name comes from the request if it has one, then from the address, and last from the folder
  // itself.
  std::string name;
  if (request.name && !text::trim_space(*request.name).empty()) name = std::string(text::trim_space(*request.name));
  else if (auto from_url = repo_name_from_url(address->url)) name = *from_url;
  else name = folder->filename().string();
  NewProject project{name, target, {}, request.repo_link};
  // Without a node key the account is stored under "*".
  if (!user_name.empty()) project.run_as_users[services.node_key.value_or("*")] = user_name;
  // Starts as a failure, so if no create_project callback is set the clone is removed and refused
  // like any other failed creation.
  Result<Project> created = fail("no reply creating the project");
  if (services.create_project) created = co_await services.create_project(std::move(project));
  if (!created) {
    // A clone without a project would block a retry, since validate_new_folder refuses an existing
    // folder. The message tells whether the removal worked.
    auto ec = remove_clone();
    std::string outcome = ec ? "removing the clone failed too: " + ec.message() : "the clone was removed";
    co_return refuse(fmt::format("cloned {} but could not create its project ({}); {}", target, created.error().message(),
                                 outcome));
  }
  clone_log().info("clone project: done", {log::kv("node_id", request.node_id.to_string()),
                                           log::kv("project_id", created->id.to_string()), log::kv("path", target)});
  co_return ServerMessage::make(sm::ProjectCloned{request.request_id, request.node_id, std::move(*created)});
}

}  // namespace wendro::daemon::git
