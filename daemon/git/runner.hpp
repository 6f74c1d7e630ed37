#pragma once
// The one way a git process is run for a project: the folder it runs in (the project's
// working folder or a repository inside it), the OS account it runs as, and a fixed, hardened
// environment. git is the outside program run from an argument list, never through a shell.
//
// A repository's own configuration must not run commands for us: every run overrides the keys
// that name programs (core.fsmonitor, core.hooksPath, core.sshCommand,
// core.alternateRefsCommand, and every content filter the configuration names), and the environment is built from an allow-list (no inherited
// GIT_DIR, GIT_CONFIG_*, askpass programs or pager), with the transports limited to file, http,
// https and ssh. Hooks therefore never run.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/text/url_credentials.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::git {

namespace fs = std::filesystem;

// A project's folder and the OS account its git runs as on this node (none: the daemon's own,
// or the folder owner's on a root daemon).
struct ProjectFolder {
  std::string working_dir;
  std::optional<std::string> run_as;
  std::optional<Uuid> node_id;  // the node that serves it; none: any
};
using FindProjectFolder = std::function<std::optional<ProjectFolder>(const Uuid&)>;

struct GitContext {
  fs::path dir;
  std::optional<std::string> run_as;
};

struct GitOutput {
  std::string out;  // bytes as git wrote them
  std::string err;  // decoded, invalid UTF-8 replaced
  int exit_code = -1;
  bool ok() const { return exit_code == 0; }
};

// What a run may do: read the repository, change it, or also reach a remote.
enum class GitRun { read, change, network };

// Time limits that kill git with its process group: a remote that never answers must not hold
// a request for ever.
inline constexpr std::chrono::seconds kLocalGitLimit{600};
inline constexpr std::chrono::seconds kNetworkGitLimit{600};
// What a captured run may write (standard output and error together) before git is killed: a
// huge diff or blob must not grow the daemon without bound.
inline constexpr std::size_t kGitOutputLimit = std::size_t{64} << 20;

// An argument list built without a braced list (which GCC 12 cannot keep in a coroutine).
template <class... A>
std::vector<std::string> argv(A&&... a) {
  std::vector<std::string> v;
  v.reserve(sizeof...(a));
  (v.emplace_back(std::forward<A>(a)), ...);
  return v;
}
template <class... A>
void append(std::vector<std::string>& v, A&&... a) {
  (v.emplace_back(std::forward<A>(a)), ...);
}

// The account git runs as when the project names none: on a daemon running as root, the owner
// of the folder when that is a known account other than root; otherwise none.
std::optional<std::string> git_user_fallback(const fs::path& dir);

// The project's working folder and the account git runs there as (with the folder-owner
// fallback); none for an unknown project. Nothing on disk is checked.
std::optional<GitContext> project_git_context(const FindProjectFolder& find, const Uuid& project);

// The repository subfolder `repo` of a project folder: refused when it climbs out of the
// project (an absolute part, "..", or a link that leads outside) or does not exist.
Result<fs::path> resolve_repo_dir(const fs::path& project_dir, std::string_view repo);
// The folder and account of a project: the working folder, or `repo` inside it (plain names
// and "." only; after resolving links it must still lie inside the project). Texts: "project {}
// not found", "repository folder {} is outside the project", "working_dir {} is not readable:
// {}", "repository folder {} not found: {}", "working_dir does not exist: {}".
Result<GitContext> resolve_git_dir(const FindProjectFolder& find, const Uuid& project,
                                    const std::optional<std::string>& repo);
inline Result<GitContext> repo_git_context(const FindProjectFolder& find, const Uuid& project,
                                           const std::optional<std::string>& repo) {
  return resolve_git_dir(find, project, repo);
}

// Runs git to its end (blocking). Errors: "failed to wrap git in run-as-user: {}", "failed to
// spawn git: {}", "git {} timed out after {} s", "git {} wrote more than {} MiB of output", "git {}
// was stopped: its request was dropped" (inside run_git_blocking, daemon/git/run_stop.hpp).
Result<GitOutput> run_git(const GitContext& context, const std::vector<std::string>& args, GitRun kind,
                          const std::vector<std::pair<std::string, std::string>>& extra_env = {});
// The same under a time limit of the caller's; none when git was killed at the limit.
Result<std::optional<GitOutput>> run_git_within(const GitContext& context, const std::vector<std::string>& args,
                                                GitRun kind, std::chrono::seconds limit,
                                                const std::vector<std::pair<std::string, std::string>>& extra_env = {});

// A streamed run: git's standard output is handed to the consumer chunk by chunk (at most
// kStreamChunk bytes, boundaries anywhere) while git runs; `Stop` kills git at once, so the work
// is bounded by what the consumer needs, not by the repository.
inline constexpr std::size_t kStreamChunk = 65536;
enum class StreamControl { Continue, Stop };
using StreamConsumer = std::function<StreamControl(std::string_view chunk)>;
struct StreamedRunEnd {
  struct Exited {
    int exit_code = -1;
    std::string stderr_text;  // decoded, invalid UTF-8 replaced
  };
  std::optional<Exited> exited;  // none: the consumer stopped the run and git was killed
  bool stopped() const { return !exited; }
};
// Blocking. Errors: run_git's, "git stdout was not captured", "git stderr was not captured",
// "failed to read git output: {}", "failed to read git stderr: {}", "failed to wait for git: {}".
Result<StreamedRunEnd> run_git_streamed(const GitContext& context, const std::vector<std::string>& args,
                                        const StreamConsumer& consumer);

// The first non-blank line of standard output, else of standard error, else `fallback`; with
// address credentials masked.
std::string git_action_message(std::string_view out, std::string_view err, std::string_view fallback);
inline std::string summarize_git_output(std::string_view out, std::string_view err, std::string_view fallback) {
  return git_action_message(out, err, fallback);
}

// "path escapes project root" for a root, drive prefix or ".." component; none otherwise.
std::optional<std::string> check_relative_path(std::string_view path);
// ":(top,literal)a/b" for the path's plain components; "." when it has none.
std::string literal_pathspec(std::string_view path);

// A revision, target or remote name: non-empty, no leading "-", no white space or control
// character. The text names the label: "{label} may not be empty", "{label} may not start with
// '-'", "{label} may not contain whitespace or control characters".
std::optional<std::string> check_git_arg(std::string_view label, std::string_view value);
bool is_commit_hash(std::string_view text);  // 4 to 64 hexadecimal digits

using text::strip_url_credentials;

}  // namespace wendro::daemon::git
