/*
 * Serves a request for a checkout in two stages: `owner_checkout` finds or makes the folder, then
 * `register_checkout_project` finds or creates the project that works in it.
 * `serve_owner_checkout` joins them and turns an error from either into a single reply. Commands
 * that touch the checkout's folders run as the factory account that owns them. The project's
 * in-flight mark on the engine is shared with other work on the project and is held only while a
 * missing folder is being made.
 */
#include "daemon/factory/projects/owner_checkout.hpp"

#include <system_error>

#include <boost/algorithm/string/join.hpp>
#include <fmt/format.h>

#include "daemon/factory/engine/run_script.hpp"
#include "daemon/factory/log.hpp"
#include "daemon/factory/mirror/account_files.hpp"
#include "daemon/factory/mirror/work_clone.hpp"
#include "daemon/factory/projects/projects.hpp"
#include "daemon/factory/runs/owner_actions.hpp"
#include "daemon/forge/factory/git_credential.hpp"
#include "protocol/factory/factory_names.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "util/platform/os_user_list.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::factory {

namespace fs = std::filesystem;
namespace sm = server_message;
using namespace std::chrono_literals;

namespace {

const log::Log& repo_log() {
  static const log::Log instance("wendro_daemon::factory::repo");
  return instance;
}

constexpr std::string_view kBusy = "the project is busy with a dry run, a publish or another checkout; try again in a moment";

// The folder's parts below the account's factory folder, one per part of the repository path.
Result<fs::path> checkout_path(const fs::path& user_dir, std::string_view repo) {
  // "acme/tools" becomes `<user_dir>/acme/tools`, and deeper paths keep all their levels. Refusing
  // empty, "." and ".." parts as well as backslashes keeps the result below the account's folder;
  // "acme//tools" fails on its empty middle part, and "tools" fails for having a single part.
  fs::path out = user_dir;
  std::size_t parts = 0, start = 0;
  for (;;) {
    const std::size_t slash = repo.find('/', start);
    const std::string_view part = repo.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos)
      return failf("'{}' is not a repository name", repo);
    out /= std::string(part);
    ++parts;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts < 2) return failf("'{}' is not an owner/name repository", repo);
  return out;
}

// Clears the in-flight mark however the scope is left, early `co_return`s included. Create it only
// after `try_mark_inflight` has succeeded, or it would clear a mark that belongs to other work. It
// holds a reference, so the engine must outlive it.
struct Marked {
  const FactoryEngine& engine;
  Uuid id;
  ~Marked() { engine.clear_inflight(id); }
};

std::string chain_text(const Error& error) { return boost::algorithm::join(error.chain(), ": "); }

}  // namespace

// A run-as name that is not a factory account name is passed over without an error, and the
// default account is used.
std::string factory_os_user(const FactoryProject& project) {
  if (project.runner.run_as_user) {
    const std::string named(text::trim_unicode_space(*project.runner.run_as_user));
    if (is_factory_user_name(named)) return named;
  }
  return "wendro-factory";
}

std::optional<std::string> node_account(std::string_view name) {
  for (const auto& account : platform::system_accounts())
    if (text::iequals_ascii(account.name, name)) return account.name;
  return std::nullopt;
}

// Failure means either that the command could not be run or that it exited with a non-zero code.
// Both lead to the same cleanup, and the caller gets the first error even when the cleanup fails
// too, since that second problem is only logged.
boost::asio::awaitable<Result<void>> hand_over_checkout(fs::path folder, std::string account, std::string remote) {
  const std::string command = "git remote set-url origin " + sh_quote(remote);
  auto ran = co_await run_script_as(account, folder, command, 120s);  // co_await-ok: named values
  std::optional<Error> failed;
  if (!ran) failed = std::move(ran.error());
  else if (ran->exit_code != 0) failed = Error(fmt::format("{} failed: {}", command, text::trim_unicode_space(ran->out + ran->err)));
  if (!failed) co_return Result<void>{};
  // The folder is the account's: the account removes it, so nothing it holds is followed.
  if (folder.has_parent_path() && folder.has_filename()) {
    // The removal starts in the parent and names just the last part: for `/x/acme/tools` it runs
    // `rm -rf -- 'tools'` in `/x/acme`. The `--` keeps a name that begins with "-" from being read
    // as an option.
    const fs::path parent = folder.parent_path();
    const std::string remove = "rm -rf -- " + sh_quote(folder.filename().string());
    auto removed = co_await run_script_as(account, parent, remove, 300s);  // co_await-ok: named values
    std::string problem;
    if (!removed) problem = removed.error().to_string();
    else if (removed->exit_code != 0) problem = std::string(text::trim_unicode_space(removed->out + removed->err));
    if (!problem.empty())
      repo_log().warn("could not remove a half-made checkout", {log::kv("path", folder.string()), log::kv("error", problem)});
  }
  co_return std::unexpected(std::move(*failed).context("could not hand the checkout over"));
}

// The lookups and refusals come first, so a wrong user, account or credential is reported before
// the mark is taken or the mirror fetched. The engine is held by `shared_ptr` because the
// coroutine waits many times and `Marked` refers to the engine until the end.
boost::asio::awaitable<Result<OwnerCheckout>> owner_checkout(std::shared_ptr<FactoryEngine> engine, Uuid project_id,
                                                             std::optional<std::string> run_as_user, ForgeCredentialLookup credentials) {
  auto project = runner_project(*engine, project_id);
  if (!project) co_return std::unexpected(std::move(project.error()));
  const auto* forge = std::get_if<FactoryProjectSource::Forge>(&project->source.v);
  if (!forge) co_return fail("a folder project already works in its own folder");
  std::string user;
  if (run_as_user) {
    if (!is_factory_user_name(*run_as_user))
      co_return failf("'{}' is not a factory user (wendro-factory or wendro-factory-<name>)", *run_as_user);
    user = *run_as_user;
  } else {
    user = factory_os_user(*project);
  }
  auto existing = node_account(user);
  if (!existing) co_return failf("create the OS user '{}' on this node", user);
  // From here on the node's own spelling is used, so the folder and the commands agree on the
  // account even if the request wrote it in another letter case.
  user = *existing;
  auto user_dir = co_await ensure_factory_user_dir(user);
  if (!user_dir) co_return std::unexpected(std::move(user_dir.error()));
  auto path = checkout_path(*user_dir, forge->repo);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto account = factory_account(*engine, forge->account_id);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!credentials) co_return fail("this node keeps no forge credentials for the factory");
  const Uuid account_id = forge->account_id;
  auto credential = co_await credentials(account_id);
  if (!credential) co_return std::unexpected(std::move(credential.error()));

  // The answer is filled in before the folder is looked for, so a reused checkout and a new one
  // return the same details.
  OwnerCheckout out;
  out.os_user = user;
  out.path = *path;
  if (!path->has_filename()) co_return fail("the checkout path has no name");
  out.name = text::lossy_utf8(path->filename().string());
  using Kind = FactoryEngine::ForgeAccount::Kind;
  if (account->kind == Kind::Github) out.repo_link = ProjectRepoLink{RepoHost::Github, text::ascii_lower(forge->repo)};
  if (account->kind == Kind::AzureDevops) out.repo_link = ProjectRepoLink{RepoHost::AzureDevops, text::ascii_lower(forge->repo)};

  std::error_code ec;
  // `symlink_status` does not follow links, so a symbolic link counts as an existing checkout even
  // when its target is gone. Reuse needs no mark, since nothing on disk is changed.
  if (fs::symlink_status(*path, ec).type() != fs::file_type::not_found) co_return out;
  if (!engine->try_mark_inflight(project_id)) co_return fail(std::string(kBusy));
  Marked mark{*engine, project_id};
  const fs::path factory_dir = engine->factory_dir();
  const std::string repo = forge->repo;
  // The credential is passed without being moved, because the clone address is built from it
  // further down.
  auto mirror = co_await ensure_mirror(factory_dir, *credential, repo);
  if (!mirror) co_return std::unexpected(std::move(mirror.error()));
  auto branch = co_await default_branch(*mirror);
  if (!branch) co_return std::unexpected(std::move(branch.error()));
  if (!path->has_parent_path()) co_return fail("the checkout path has no parent");
  // The owner folder's levels are the account's, made by the account.
  const fs::path parent = path->parent_path();
  const std::string make = "mkdir -p -- " + sh_quote(parent.string());
  auto made = co_await run_script_as(user, *user_dir, make, 120s);  // co_await-ok: named values
  if (!made) co_return std::unexpected(std::move(made.error()).context(fmt::format("could not create {}", parent.string())));
  if (made->exit_code != 0)
    co_return std::unexpected(Error(std::string(text::trim_unicode_space(made->out + made->err))).context(fmt::format("could not create {}", parent.string())));
  // The address is worked out before cloning, so a failure here leaves no half-made checkout
  // behind.
  auto remote = forge::repository_clone_url(*credential, forge->repo);
  if (!remote) co_return std::unexpected(std::move(remote.error()));
  WorkClone clone{engine->factory_dir(), *mirror, *path, user};
  if (auto cloned = co_await clone_owner_checkout(clone, *branch); !cloned) co_return std::unexpected(std::move(cloned.error()));
  // The clone was made from the local mirror, so `origin` has to be pointed at the forge before
  // the owner can use it. If that fails, `hand_over_checkout` removes the folder, and the next
  // request starts afresh instead of reusing it.
  if (auto handed = co_await hand_over_checkout(*path, user, *remote); !handed) co_return std::unexpected(std::move(handed.error()));
  co_return out;
}

// `C:\work\` and `C:/work` both give `C:/work`, while `C:\` keeps its slash and gives `C:/`,
// because a bare `C:` would not mean the drive's root.
std::string checkout_folder_key(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\') && !(folder.size() >= 2 && folder[folder.size() - 2] == ':'))
    folder.remove_suffix(1);
  std::string key(folder);
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

boost::asio::awaitable<Result<ServerMessage>> register_checkout_project(std::optional<Uuid> node_id, OwnerCheckout checkout,
                                                                        Uuid request_id, const CheckoutProjects& projects) {
  const std::string folder = checkout.path.string();
  const std::string key = checkout_folder_key(folder);
  const Uuid reply_node = node_id.value_or(Uuid{});
  // A project that already works in this folder is returned as it is, so repeating a request does
  // not create a second one. Projects tied to a different node are skipped, since the same path
  // there is another folder.
  if (projects.projects)
    for (auto& project : projects.projects())
      if ((!project.node_id || project.node_id == node_id) && checkout_folder_key(project.working_dir) == key)
        co_return ServerMessage::make(sm::ProjectCloned{request_id, reply_node, std::move(project)});
  if (!projects.create) co_return failf("made {} but got no reply creating its project", folder);
  client_message::CreateProject request;
  request.name = checkout.name;
  request.working_dir = folder;
  // Without a node id the run-as account is filed under "*", and the request's own node field
  // stays unset.
  const std::string node_key = node_id ? node_id->to_string() : std::string("*");
  if (node_id) request.node_id = node_key;
  request.run_as_users[node_key] = checkout.os_user;
  request.repo_link = checkout.repo_link;
  auto created = co_await projects.create(std::move(request));
  // The folder stays when creation fails. A repeated request then finds it in `owner_checkout`,
  // skips the cloning and only tries the registration again.
  if (!created) co_return failf("made {} but could not create its project: {}", folder, created.error().message());
  co_return ServerMessage::make(sm::ProjectCloned{request_id, reply_node, std::move(*created)});
}

boost::asio::awaitable<ServerMessage> serve_owner_checkout(std::shared_ptr<FactoryEngine> engine, client_message::CloneFactoryProject request,
                                                          ForgeCredentialLookup credentials, CheckoutProjects projects) {
  const std::optional<Uuid> node_id = engine->node_id();
  std::optional<std::string> user;
  // A blank user counts as none, so the project's own account is chosen rather than the blank name
  // being refused.
  if (request.run_as_user && !text::trim_unicode_space(*request.run_as_user).empty())
    user = std::string(text::trim_unicode_space(*request.run_as_user));
  auto checkout = co_await owner_checkout(engine, request.project_id, std::move(user), std::move(credentials));
  Result<ServerMessage> reply = std::unexpected(Error("no checkout"));
  if (checkout) reply = co_await register_checkout_project(node_id, std::move(*checkout), request.request_id, projects);
  else reply = std::unexpected(std::move(checkout.error()));
  if (reply) co_return std::move(*reply);
  co_return project_clone_error_reply(request.request_id, node_id.value_or(Uuid{}), chain_text(reply.error()));
}

ServerMessage project_clone_error_reply(const Uuid& request_id, const Uuid& node_id, std::string error) {
  // The log line has to come first, because the reply takes the text by move.
  factory_log().warn("factory checkout failed", {log::kv("node_id", node_id.to_string()), log::kv("message", error)});
  return ServerMessage::make(sm::ProjectCloneError{request_id, node_id, std::move(error)});
}

}  // namespace wendro::factory
