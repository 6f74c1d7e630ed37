/*
 * Finds the folder and account for a project's git, builds the git process and runs it, either
 * captured whole or streamed to a consumer. Both ways of running go through git_process, which
 * first runs git to list the repository's settings and then builds the guarded command.
 * git_process_of makes the process for both steps, so lookups and the command share one account
 * and base environment. Runs block their thread and watch that thread's stop flag. The text checks
 * at the end touch neither disk nor git, and callers apply them to paths and names before using
 * them as arguments.
 */
#include "daemon/git/runner.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "daemon/core/run_as_helper.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/git/run_stop.hpp"
#include "util/clock.hpp"
#include "util/git/config_programs.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/process/run_until_stopped.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"
#include "util/text/url_credentials.hpp"

namespace wendro::daemon::git {

namespace {

// Splits at "/" and "\"; empty pieces dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Goes one step past the last character so that the final piece is closed inside the loop:
  // "a//b" closes "a" at 1, drops an empty piece at 2 and closes "b" at 4. The pieces are views
  // into `path` and must not outlive it.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Judges the text alone, on any platform: a colon in second place counts as a drive, so a relative
// name such as "a:b" is refused too.
bool has_root_or_prefix(std::string_view path) {
  if (path.empty()) return false;
  if (path.front() == '/' || path.front() == '\\') return true;
  return path.size() >= 2 && path[1] == ':';  // a drive letter
}

// Compares whole components, so "/srv/app2" is not inside "/srv/app", while a folder is inside
// itself. Links and ".." are not resolved here; both paths must already be canonical.
bool inside(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

// git and the daemon's own account, looked up once per start: the search path and the
// account do not change while the daemon runs.
const std::optional<fs::path>& git_program() {
  // A failed lookup is kept as well: if git is installed later, the daemon finds it only after a
  // restart.
  static const std::optional<fs::path> program = platform::find_on_path("git");
  return program;
}
const platform::Environment& own_environment() {
  static const platform::Environment env = [] {
    auto self = platform::current_account();
    // Without a known account the base is empty, and git gets just PATH and the variables of the
    // run.
    return self ? platform::account_environment(*self, "C") : platform::Environment::empty();
  }();
  return env;
}

}  // namespace

// stat follows links, so the owner of the link's target counts. When stat fails, root owns the
// folder or the owner has no account, the result is none and git runs as the daemon itself.
std::optional<std::string> git_user_fallback(const fs::path& dir) {
  if (::geteuid() != 0) return std::nullopt;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return std::nullopt;
  auto account = platform::lookup_account(st.st_uid);
  if (!account) return std::nullopt;
  return account->name;
}

std::optional<GitContext> project_git_context(const FindProjectFolder& find, const Uuid& project) {
  // Calling an empty std::function throws, so a lookup that was never wired is treated as an
  // unknown project.
  auto folder = find ? find(project) : std::nullopt;
  if (!folder) return std::nullopt;
  GitContext context{fs::path(folder->working_dir), folder->run_as};
  // An account named by the project wins; the folder's owner is asked only when there is none.
  if (!context.run_as) context.run_as = git_user_fallback(context.dir);
  return context;
}

Result<fs::path> resolve_repo_dir(const fs::path& project_dir, std::string_view repo) {
  std::error_code ec;
  // Must come before the join below: appending an absolute path with "/" discards the left side,
  // so project_dir would vanish from the result.
  if (has_root_or_prefix(repo)) return failf("repository folder {} is outside the project", repo);
  for (auto part : components(repo))
    if (part == "..") return failf("repository folder {} is outside the project", repo);
  // The root is resolved too, since a project folder that is itself a link would otherwise never
  // match the resolved target.
  auto root = fs::canonical(project_dir, ec);
  if (ec) return failf("working_dir {} is not readable: {}", project_dir.string(), ec.message());
  auto joined = project_dir / repo;
  // canonical fails for a path that does not exist, which is how a missing repository is noticed.
  // It also follows links, so a link inside the project that points elsewhere passes the text
  // checks but fails `inside`.
  auto target = fs::canonical(joined, ec);
  if (ec) return failf("repository folder {} not found: {}", repo, ec.message());
  if (!inside(target, root)) return failf("repository folder {} is outside the project", repo);
  // The resolved path serves only the comparison; callers get the folder as spelled through
  // project_dir.
  return joined;
}

Result<GitContext> resolve_git_dir(const FindProjectFolder& find, const Uuid& project,
                                    const std::optional<std::string>& repo) {
  std::error_code ec;
  // An empty name means the same as none: the project folder itself.
  if (!repo || repo->empty()) {
    auto context = project_git_context(find, project);
    if (!context) return failf("project {} not found", project.to_string());
    // With an error code, exists does not throw; a folder that cannot be examined is reported as
    // absent.
    if (!fs::exists(context->dir, ec)) return failf("working_dir does not exist: {}", context->dir.string());
    return std::move(*context);
  }
  auto folder = find ? find(project) : std::nullopt;
  if (!folder) return failf("project {} not found", project.to_string());
  GitContext context{fs::path(folder->working_dir), folder->run_as};
  auto dir = resolve_repo_dir(context.dir, *repo);
  if (!dir) return std::unexpected(std::move(dir.error()));
  context.dir = std::move(*dir);
  if (!fs::exists(context.dir, ec)) return failf("working_dir does not exist: {}", context.dir.string());
  // Done after dir was replaced, so the owner of the repository folder decides, not the owner of
  // the project folder. With the project owned by one user and the repository by another, git runs
  // as the second.
  if (!context.run_as) context.run_as = git_user_fallback(context.dir);
  return context;
}

namespace {

// The process of git with exactly these arguments: the environment and the account, as every
// run gets them.
Result<platform::ProcessOptions> git_process_of(const GitContext& context, std::vector<std::string> full,
                                                const std::vector<std::pair<std::string, std::string>>& extra_env) {
  // One value per name, the caller's replacing the common ones (a clone narrows the transports
  // and repeats the prompt settings): a name given twice would be deferred twice for run-as.
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : git_config::git_environment()) env[name] = value;
  for (const auto& [name, value] : extra_env) env[name] = value;

  platform::ProcessOptions options;
  // A session of its own: no prompt of git or ssh can reach a terminal of the daemon.
  options.new_session = true;
  // With an account, the folder travels in the helper's command and options.working_dir stays
  // unset; without one, git is started directly in the folder.
  if (context.run_as) {
    auto wrapped = build_run_as_helper_command(*context.run_as, "git", std::move(full), context.dir.string());
    if (!wrapped) return failf("failed to wrap git in run-as-user: {}", wrapped.error().message());
    options.program = std::move(wrapped->program);
    options.args = std::move(wrapped->args);
    // The helper hands git only the account's environment and what travels prefixed.
    std::map<std::string, std::string> moved = env;
    // Lists each name in env, so that the common settings and the caller's are all deferred; a
    // name left out here would not be prefixed for the helper.
    std::vector<std::string> names;
    for (const auto& [name, value] : env) names.push_back(name);
    if (auto r = defer_run_as_variables(moved, names); !r)
      return failf("failed to wrap git in run-as-user: {}", r.error().message());
    options.env = platform::Environment::empty();
    if (const char* path = std::getenv("PATH")) options.env.add("PATH", path);
    for (auto& [name, value] : moved) options.env.add(name, value);
  } else {
    const auto& program = git_program();
    if (!program) return fail("failed to spawn git: git was not found on the search path");
    options.program = *program;
    options.args = std::move(full);
    options.working_dir = context.dir;
    // Built from nothing: the daemon's own GIT_* variables never redirect a run.
    options.env = own_environment();
    if (const char* path = std::getenv("PATH")) options.env.add("PATH", path);
    for (auto& [name, value] : env) options.env.add(name, value);
  }
  return options;
}

// The process of one git run: the repository's settings (and its submodules') listed first,
// then the command with them neutralised.
Result<platform::ProcessOptions> git_process(const GitContext& context, const std::vector<std::string>& args,
                                             const std::vector<std::pair<std::string, std::string>>& extra_env) {
  // The callback can only answer with nothing, so the reason is carried out through these two:
  // `failed` for a lookup that could not be started, `refused` for what the latest lookup wrote to
  // standard error.
  std::optional<Error> failed;
  std::string refused;
  auto full = git_config::guarded_command(args, [&](const std::vector<std::string>& lookup)
                                                    -> std::optional<git_config::LookupRun> {
    // Lookups run without extra_env, which applies to the final command alone. Each has
    // kLocalGitLimit to itself, apart from the limit of the command that follows.
    auto options = git_process_of(context, lookup, {});
    if (!options) {
      failed = std::move(options.error());
      return std::nullopt;
    }
    auto ran = platform::run(std::move(*options), "", kLocalGitLimit, kGitOutputLimit);
    if (!ran) {
      failed = Error(fmt::format("failed to spawn git: {}", ran.error().message()));
      return std::nullopt;
    }
    refused = text::lossy_utf8(ran->err);
    if (ran->timed_out) refused = fmt::format("timed out after {} s", kLocalGitLimit.count());
    return git_config::lookup_run_of(std::move(ran));
  });
  // Checked before `full`, because a failure to start git says more than the general message about
  // unlisted settings.
  if (failed) return std::unexpected(std::move(*failed));
  if (!full)
    return failf("git config could not list the repository's settings: {}", git_action_message("", refused, "failed"));
  return git_process_of(context, std::move(*full), extra_env);
}

}  // namespace

Result<std::optional<GitOutput>> run_git_within(const GitContext& context, const std::vector<std::string>& args,
                                                GitRun /*every kind gets the one environment*/,
                                                std::chrono::seconds limit,
                                                const std::vector<std::pair<std::string, std::string>>& extra_env) {
  auto options = git_process(context, args, extra_env);
  if (!options) return std::unexpected(std::move(options.error()));
  // Outside a run_git_blocking call the flag is null, and only the time and output limits end the
  // run early.
  auto ran = platform::run_until_stopped(std::move(*options), "", limit, kGitOutputLimit, current_git_stop());
  if (!ran) return failf("failed to spawn git: {}", ran.error().message());
  if (ran->stopped) return failf("git {} was stopped: its request was dropped", args.empty() ? "" : args.front());
  if (ran->output_exceeded)
    return failf("git {} wrote more than {} MiB of output", args.empty() ? "" : args.front(), kGitOutputLimit >> 20);
  // An empty optional is a timeout, not an error, so that the caller can word or handle it;
  // run_git turns it into its own message.
  if (ran->timed_out) return std::optional<GitOutput>();
  GitOutput out;
  out.out = std::move(ran->out);
  out.err = text::lossy_utf8(ran->err);
  // A death by signal is reported the way shells do: signal 9 gives 128 + 9 = 137, so ok() is
  // false for a killed git.
  out.exit_code = ran->status.signal ? 128 + ran->status.signal : ran->status.code;
  return std::optional<GitOutput>(std::move(out));
}

Result<GitOutput> run_git(const GitContext& context, const std::vector<std::string>& args, GitRun kind,
                          const std::vector<std::pair<std::string, std::string>>& extra_env) {
  const auto limit = kind == GitRun::network ? kNetworkGitLimit : kLocalGitLimit;
  auto ran = run_git_within(context, args, kind, limit, extra_env);
  if (!ran) return std::unexpected(std::move(ran.error()));
  // The outer Result was checked above; this tests the optional inside it, which must hold a value
  // before the double dereference below.
  if (!*ran) return failf("git {} timed out after {} s", args.empty() ? "" : args.front(), limit.count());
  return std::move(**ran);
}

Result<StreamedRunEnd> run_git_streamed(const GitContext& context, const std::vector<std::string>& args,
                                        const StreamConsumer& consumer) {
  auto options = git_process(context, args, {});
  if (!options) return std::unexpected(std::move(options.error()));
  auto child = platform::spawn(*options);
  if (!child) return failf("failed to spawn git: {}", child.error().message());
  if (!child->out()) return fail("git stdout was not captured");
  if (!child->err()) return fail("git stderr was not captured");

  // Standard error is gathered while standard output is read, so a long error text never
  // fills its pipe and stalls git; one poll loop serves both.
  auto stop = [&]() -> Result<StreamedRunEnd> {
    // A failed kill is only logged: the consumer already has what it wanted, so the run still
    // counts as stopped, with `exited` left empty.
    if (auto killed = child->kill(); !killed) {
      static const Log log("wendro_daemon::server::git_history");
      log.debug("stopping a streamed git run failed", {log::kv("error", killed.error().message())});
    }
    return StreamedRunEnd{};
  };
  // Counted from after the spawn, so the settings lookups inside git_process do not use up this
  // time.
  const auto deadline = Clock::real().now_steady() + kLocalGitLimit;
  std::vector<char> buffer(kStreamChunk);
  std::string err;
  // Borrowed descriptors that `child` still owns. Setting one to -1 marks its stream as finished
  // without closing it, and the loop ends once both are -1.
  int out_fd = child->out().get(), err_fd = child->err().get();
  const std::atomic<bool>* dropped = current_git_stop();
  while (out_fd >= 0 || err_fd >= 0) {
    if (dropped && dropped->load()) {
      (void)child->kill();
      return failf("git {} was stopped: its request was dropped", args.empty() ? "" : args.front());
    }
    // The cast drops fractions, so less than one millisecond left counts as expired. The steady
    // clock keeps the deadline unaffected by changes of the wall clock.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::real().now_steady());
    if (left.count() <= 0) {
      (void)child->kill();
      return failf("git {} timed out after {} s", args.empty() ? "" : args.front(), kLocalGitLimit.count());
    }
    // poll ignores a negative descriptor and reports no events for it, so a finished stream can
    // stay in the array.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    // The wait is cut short so that a silent git cannot hide a dropped request: with a flag, it is
    // looked at again after at most 100 ms. Near the deadline the remaining time is the shorter
    // one, for example 40 ms.
    int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), dropped ? 100 : 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return failf("failed to read git output: {}", std::strerror(errno));
    }
    // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and the read
    // that follows must return 0 to mark the end.
    if (err_fd >= 0 && fds[1].revents) {
      auto n = ::read(err_fd, buffer.data(), buffer.size());
      if (n < 0 && errno != EINTR && errno != EAGAIN) return failf("failed to read git stderr: {}", std::strerror(errno));
      if (n == 0) err_fd = -1;
      if (n > 0) err.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (out_fd >= 0 && fds[0].revents) {
      auto n = ::read(out_fd, buffer.data(), buffer.size());
      // After EINTR or EAGAIN, n is -1 and neither branch below applies; the next round polls
      // again.
      if (n < 0 && errno != EINTR && errno != EAGAIN) return failf("failed to read git output: {}", std::strerror(errno));
      if (n == 0) out_fd = -1;
      if (n > 0 && consumer(std::string_view(buffer.data(), static_cast<std::size_t>(n))) == StreamControl::Stop)
        return stop();
    }
  }
  // Reached only after both streams have ended, so the consumer has seen all of standard output
  // and `err` is complete.
  auto status = child->wait();
  if (!status) return failf("failed to wait for git: {}", status.error().message());
  StreamedRunEnd end;
  end.exited = StreamedRunEnd::Exited{status->signal ? 128 + status->signal : status->code, text::lossy_utf8(err)};
  return end;
}

std::string git_action_message(std::string_view out, std::string_view err, std::string_view fallback) {
  // Must live as long as `source`, which is a view into it. Only `out` is decoded here; `err` and
  // `fallback` are used as given.
  std::string decoded = text::lossy_utf8(out);
  std::string_view source = decoded;
  if (text::trim_space(source).empty()) source = err;
  if (text::trim_space(source).empty()) source = fallback;
  std::size_t start = 0;
  // For "\nfatal: x\n" the first line is blank, start moves to 1 and "fatal: x" is returned.
  while (start <= source.size()) {
    auto end = source.find('\n', start);
    auto line = text::trim_space(source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty()) return strip_url_credentials(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return strip_url_credentials(text::trim_space(fallback));
}

std::optional<std::string> check_relative_path(std::string_view path) {
  if (has_root_or_prefix(path)) return "path escapes project root";
  // Only a whole ".." component is refused, so "a..b" passes, as does an empty path. Links are not
  // followed here; resolve_repo_dir does that for repository folders.
  for (auto part : components(path))
    if (part == "..") return "path escapes project root";
  return std::nullopt;
}

std::string literal_pathspec(std::string_view path) {
  std::string joined;
  for (auto part : components(path)) {
    // Dropping "." and empty pieces gives one spelling per path: "./src//a.txt" becomes
    // ":(top,literal)src/a.txt". git then matches it from the top of the working tree, with "*"
    // and "?" as ordinary characters. A ".." is copied through, so check_relative_path has to come
    // first.
    if (part == ".") continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return ".";
  return ":(top,literal)" + joined;
}

std::optional<std::string> check_git_arg(std::string_view label, std::string_view value) {
  if (value.empty()) return fmt::format("{} may not be empty", label);
  // git would read such a value as an option instead of a name.
  if (value.front() == '-') return fmt::format("{} may not start with '-'", label);
  // Unsigned matters: as signed char, the bytes of a non-ASCII UTF-8 name would be negative, fall
  // below ' ' and be refused.
  for (unsigned char c : value)
    if (c <= ' ' || c == 0x7f) return fmt::format("{} may not contain whitespace or control characters", label);
  return std::nullopt;
}

// Tests the form only, with either letter case; whether the repository has such a commit is left
// to git.
bool is_commit_hash(std::string_view text) {
  if (text.size() < 4 || text.size() > 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace wendro::daemon::git
