/*
 * Inspects a project's source for the wizard and reports its branch, remote, toolchains and
 * whether it carries factory rules. A folder is read by shell scripts run as an OS account, after
 * an optional step that creates it; a forge repository is read from its mirror, once the account's
 * scope and credential are settled. Both sides then work alike: list the top-level names of a
 * commit, read those the toolchain probes ask for, and hand names and contents to
 * `detect_toolchains`. Files come from the commit, not the working tree, so uncommitted edits do
 * not change the detected toolchains.
 */
#include "daemon/factory/handlers/inspect_requests.hpp"

#include <algorithm>
#include <system_error>

#include "daemon/factory/answers/text_forms.hpp"
#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/mirror/branch_files.hpp"
#include "daemon/factory/mirror/forge_mirror.hpp"
#include "daemon/factory/mirror/mirror_git.hpp"
#include "daemon/factory/projects/project_checks.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/projects/work_scope.hpp"
#include "daemon/factory/rules/toolchains.hpp"
#include "daemon/forge/factory/git_credential.hpp"
#include "util/platform/programs/run_as.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;
using Folder = FactoryProjectSource::Folder;

// The limit applies to each script or git command it is passed to, not to an inspection as a
// whole.
constexpr std::chrono::seconds kGitTimeout{120};

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_space(text)); }

// Keeps the subfolder inside the project, since it later becomes part of git paths. None is fine;
// blank text, a leading slash or backslash and an absolute path are refused, and trailing
// separators are ignored.
Result<void> check_subdir(const std::optional<std::string>& subdir) {
  if (!subdir) return {};
  const std::string_view s = *subdir;
  auto refuse = [] { return fail("the subfolder must be a relative path inside the folder"); };
  if (text::trim_unicode_space(s).empty() || s.front() == '/' || s.front() == '\\' || fs::path(std::string(s)).is_absolute()) return refuse();
  std::string_view rest = s;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  // Walks the parts between separators of either kind. "src/app/" has become "src/app" and gives
  // "src" and "app", then `at` is 8, past the size of 7, and the loop ends. "a//b" gives an empty
  // part at 2 and is refused, as are "." and ".." anywhere in the path.
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find_first_of("/\\", at), rest.size());
    const std::string_view part = rest.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return refuse();
    at = end + 1;
  }
  return {};
}

// A folder's own configuration may name a program git runs on `status` (core.fsmonitor): the
// wizard reads folders it was only pointed at, so that program is switched off.

// A new folder with a repository and an empty first commit.
boost::asio::awaitable<Result<void>> init_folder(const std::string& account, const fs::path& folder) {
  // With an error code the filesystem calls below report a failure as false instead of throwing:
  // an unreadable parent is refused, while a failed existence test leaves the decision to the
  // script.
  std::error_code ec;
  if (!folder.is_absolute()) co_return fail("the folder must be an absolute path");
  for (const auto& part : folder)
    if (part == "..") co_return fail("the folder must be an absolute path");
  if (fs::exists(folder, ec)) co_return failf("{} already exists", folder.string());
  if (!fs::is_directory(folder.parent_path(), ec)) co_return failf("the folder above {} does not exist", folder.string());
  // Quoted once and used for each mention of the folder, so spaces or shell characters in its path
  // stay part of one argument.
  const std::string q = sh_quote(folder.string());
  // The folder is tested again here, under the account and just before `mkdir`, and exit 9 stops
  // the script if it has appeared meanwhile. The account's own git name and email are used when
  // set, with a fallback because git refuses to commit without an identity. The empty commit gives
  // HEAD something to point at, which the listing of a new folder needs.
  const std::string script = fmt::format(
      "[ ! -e {0} ] || exit 9 && mkdir -- {0} && cd -- {0} && git init --quiet && "
      "name=$(git config user.name || echo 'Wendro Factory') && email=$(git config user.email || echo 'factory@wendro.invalid') && "
      "git -c user.name=\"$name\" -c user.email=\"$email\" commit --quiet --allow-empty -m 'Initial commit'",
      q);
  // The script starts in the parent because the folder itself does not exist yet.
  const fs::path parent = folder.parent_path();
  auto ran = co_await run_script_as(account, parent, script, kGitTimeout);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->exit_code != 0) co_return failf("could not create {}: {}", folder.string(), trimmed(ran->out + ran->err));
  co_return Result<void>{};
}

// The folder side: read as the node's default session user (else the daemon's own account).
boost::asio::awaitable<Result<FactoryDetected>> inspect_folder_project(const FactoryEngine& engine, const Folder& source,
                                                                       const std::optional<FactoryPrepare>& prepare,
                                                                       const std::optional<std::string>& default_user) {
  if (!engine.is_this_node(source.node_id)) co_return fail("a folder is inspected on its own node");
  const fs::path folder(source.path);
  if (!folder.is_absolute()) co_return fail("a folder project needs an absolute path");
  if (auto r = check_subdir(source.subdir); !r) co_return std::unexpected(std::move(r.error()));
  // An absent and an empty default user mean the same: use the account the daemon runs as.
  std::string account = default_user && !default_user->empty() ? *default_user : std::string();
  if (account.empty()) {
    auto self = platform::current_account();
    account = self ? self->name : std::string("unknown");
  }
  // Checked before any script runs, so a missing account gets a clear answer rather than a failed
  // launch.
  if (!platform::lookup_account(account)) co_return failf("create the OS user '{}' on this node", account);
  // Two kinds of preparation are refused; what remains creates the folder, and the inspection then
  // goes on to read it like any existing one.
  if (prepare) {
    if (std::holds_alternative<FactoryPrepare::CreateRepo>(prepare->v))
      co_return fail("a folder project has no repository to create; pick a factory account instead");
    if (std::holds_alternative<FactoryPrepare::Clone>(prepare->v))
      co_return fail("the wizard does not clone into a folder on this node yet; clone it by hand and inspect the folder");
    if (auto r = co_await init_folder(account, folder); !r) co_return std::unexpected(std::move(r.error()));
  }
  // The prefix carries the git options and the folder, already quoted for the shell, and is put in
  // front of every git command below.
  const std::string g = quoted_git_prefix(source.path);
  // One script gathers several facts as key=value lines, saving a launch for each. Only the first
  // test ends it early, with exit 2 when there is no repository. A detached HEAD or a missing
  // origin leaves an empty value, and the `if` forms keep the exit code 0 when the tree is clean
  // or the rules file is absent. Untracked files count as dirty too.
  const std::string probe = fmt::format(
      "g() {{ {} \"$@\"; }}\n"
      "g rev-parse --git-dir >/dev/null 2>&1 || {{ echo 'not a git repository' >&2; exit 2; }}\n"
      "echo \"branch=$(g symbolic-ref --quiet --short HEAD)\"\n"
      "echo \"remote=$(g config --get remote.origin.url)\"\n"
      "if [ -n \"$(g status --porcelain)\" ]; then echo dirty=1; fi\n"
      "if g cat-file -e {} 2>/dev/null; then echo rules=1; fi",
      g, sh_quote("HEAD:.wendro/factory/factory.toml"));
  auto ran = co_await run_script_as(account, folder, probe, kGitTimeout);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->exit_code != 0)
    co_return failf("{} is not a git checkout {} can read: {}", source.path, account, trimmed(ran->out + ran->err));
  FactoryDetected detected;
  for (std::string_view line : answer_lines(ran->out)) {
    // Split at the first '=', so a remote URL that holds one itself stays whole. Lines without one
    // are passed over.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    // An empty value is left unset: "branch=" from a detached HEAD must not become a branch with
    // no name.
    if (key == "branch" && !value.empty()) detected.default_branch = std::string(value);
    if (key == "remote" && !value.empty()) detected.remote_url = std::string(value);
    if (key == "dirty") detected.dirty = value == "1";
    if (key == "rules") detected.has_repo_rules = value == "1";
  }
  // Either empty or ending in exactly one slash, so it can be put straight before a file name:
  // "app" and "app/" both become "app/".
  std::string prefix;
  if (source.subdir) {
    prefix = *source.subdir;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix += "/";
  }
  // The trailing slash matters: `ls-tree` given "app/" lists what is in the folder, while "app"
  // would list only the folder's own entry. The listing is not recursive.
  const std::string list_command = fmt::format("{} ls-tree --name-only HEAD {}", g, sh_quote(prefix.empty() ? "." : prefix));
  auto listed = co_await run_script_as(account, folder, list_command, kGitTimeout);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  if (listed->exit_code != 0) co_return failf("could not list {}: {}", source.path, trimmed(listed->out + listed->err));
  std::vector<std::string> names;
  for (std::string_view line : answer_lines(listed->out)) {
    // Git prints names with the subfolder in front, so "app/go.mod" is cut to "go.mod", the bare
    // form the probe files are compared with.
    std::string_view name = text::trim_unicode_space(line);
    while (!prefix.empty() && name.starts_with(prefix)) name.remove_prefix(prefix.size());
    if (!name.empty()) names.emplace_back(name);
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& probe_file : toolchain_probe_files()) {
    // Files not in the listing are skipped without starting a script for them.
    if (std::find(names.begin(), names.end(), probe_file) == names.end()) continue;
    const std::string show_command = fmt::format("{} show {}", g, sh_quote("HEAD:" + prefix + probe_file));
    auto shown = co_await run_script_as(account, folder, show_command, kGitTimeout);
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    // A file git cannot show is left out and detection goes on without it; only a failure to run
    // the script ends the inspection.
    if (shown->exit_code == 0) files.emplace_back(probe_file, shown->out);
  }
  auto profile = detect_toolchains(names, files);
  detected.stacks = std::move(profile.names);
  detected.setup = std::move(profile.setup);
  detected.check = std::move(profile.check);
  detected.test = std::move(profile.test);
  co_return detected;
}

// The forge side: the repository's mirror, refreshed with the account's credential, read on its
// default branch.
boost::asio::awaitable<Result<FactoryDetected>> inspect_forge_project(const FactoryEngine& engine, const FactoryProjectSource::Forge& source,
                                                                      const std::optional<FactoryPrepare>& prepare,
                                                                      const ForgeCredentialLookup& credentials) {
  // The account decides both the node that may answer and the scope the repository is held to.
  auto account = factory_account(engine, source.account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!engine.is_this_node(account->host_node_id)) co_return fail("this request belongs on the account's host node");
  using Kind = FactoryEngine::ForgeAccount::Kind;
  // No preparation gets past this block, so everything below runs for a plain inspection only.
  if (prepare) {
    if (!std::holds_alternative<FactoryPrepare::CreateRepo>(prepare->v)) co_return fail("the factory clones a forge repository itself; nothing to prepare");
    // A repository to be made must lie in the account's scope before anything else is asked.
    if (auto in_scope = account_work_scope(account->kind, account->work_scope, source.repo); !in_scope)
      co_return std::unexpected(std::move(in_scope.error()));
    if (account->kind != Kind::Github) co_return fail("creating repositories works with GitHub factory accounts only");
    co_return fail("the wizard does not create GitHub repositories on this node yet; create it on GitHub, then inspect it");
  }
  if (auto in_scope = account_work_scope(account->kind, account->work_scope, source.repo); !in_scope) {
    // A repository outside the account's scope is still read when the account may fork it.
    if (account->kind != Kind::Github) co_return std::unexpected(std::move(in_scope.error()));
    GithubAccountConfig github;
    // The first scope entry is taken as the organisation; without one the config keeps its
    // default.
    if (!account->work_scope.empty()) github.org = account->work_scope.front();
    // Only whether a fork target can be found matters here. The target is not kept, and the
    // repository read below is still `source.repo`.
    if (auto fork = resolve_fork_target(&github, source.repo); !fork) co_return std::unexpected(std::move(fork.error()));
  }
  // The lookup may be an empty function, which would throw when called.
  if (!credentials) co_return fail("this node keeps no forge credentials for the factory");
  const Uuid account_id = source.account_id;
  auto credential = co_await credentials(account_id);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  // Built before the mirror is touched, so a repository no clone URL can be made for is refused
  // without any fetching. It is also the remote reported at the end.
  auto remote = forge::repository_clone_url(*credential, source.repo);
  if (!remote) co_return std::unexpected(std::move(remote.error()));
  const fs::path factory_dir = engine.factory_dir();
  const std::string repo = source.repo;
  auto mirror = co_await ensure_mirror(factory_dir, *credential, repo);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  auto branch = co_await default_branch(*mirror);
  if (!branch) co_return std::unexpected(std::move(branch.error()));
  // The full ref name keeps a tag with the branch's name from being read instead. Without a path,
  // `ls-tree` lists the repository's root.
  std::vector<std::string> list = {"ls-tree", "--name-only", "refs/heads/" + *branch};
  auto listed = co_await run_git_checked(*mirror, std::move(list), kGitTimeout);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<std::string> names;
  for (std::string_view line : answer_lines(*listed))
    if (auto name = text::trim_unicode_space(line); !name.empty()) names.emplace_back(name);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& probe_file : toolchain_probe_files()) {
    if (std::find(names.begin(), names.end(), probe_file) == names.end()) continue;
    const std::string path(probe_file);
    auto read = co_await read_branch_blob(*mirror, *branch, path);
    if (read && *read) files.emplace_back(probe_file, std::move((*read)->text));  // one that cannot be read is skipped
  }
  const std::string rules_path = ".wendro/factory/factory.toml";
  // Unlike a probe file, a failed lookup here ends the inspection: reporting it as "no rules"
  // would be a wrong answer. A successful lookup with no id means the branch has no such file.
  auto rules = co_await branch_file_id(*mirror, *branch, rules_path);
  if (!rules) co_return std::unexpected(std::move(rules.error()));
  FactoryDetected detected;
  auto profile = detect_toolchains(names, files);
  detected.stacks = std::move(profile.names);
  detected.setup = std::move(profile.setup);
  detected.check = std::move(profile.check);
  detected.test = std::move(profile.test);
  // The branch name is moved out only now, after the last read that needs it.
  detected.default_branch = std::move(*branch);
  detected.remote_url = std::move(*remote);
  detected.has_repo_rules = rules->has_value();
  co_return detected;
}

}  // namespace

// The arguments are taken by value so that they live in this coroutine's frame: the two inner
// coroutines hold references to them across their own suspensions. The engine is a plain reference
// and must outlive the whole inspection.
boost::asio::awaitable<Result<FactoryDetected>> inspect_project_source(const FactoryEngine& engine, FactoryProjectSource source,
                                                                       std::optional<FactoryPrepare> prepare,
                                                                       std::optional<std::string> default_user,
                                                                       ForgeCredentialLookup credentials) {
  if (const auto* folder = std::get_if<Folder>(&source.v)) co_return co_await inspect_folder_project(engine, *folder, prepare, default_user);
  const auto& forge = std::get<FactoryProjectSource::Forge>(source.v);
  co_return co_await inspect_forge_project(engine, forge, prepare, credentials);
}

}  // namespace wendro::factory
