/*
 * Turns loosely typed JSON arguments into typed project values, refusing at the first argument
 * that does not fit. Small readers fetch one argument each and keep three outcomes apart: a wrong
 * type is an error, an absent or null argument is an empty optional, the rest is a value. Creation
 * fills empty optionals with defaults, while a patch passes them on as no change. The order of the
 * reads decides which error a caller with several mistakes sees, so moving a read changes
 * behaviour. No state is kept between calls.
 */
#include "client/factory/project_args.hpp"

#include <fmt/format.h>

#include "client/commands/history/text.hpp"
#include "client/factory/board_view.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"

namespace wendro::client::factory {

namespace {

// Null counts as absent, and arguments that are not an object read as if every key were absent.
// The pointer leads into `args` and must not outlive it.
const json::Value* member(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const json::Value* v = args.find(key);
  return v && !v->is_null() ? v : nullptr;
}

// A string, an empty one read as not given.
Result<std::optional<std::string>> nonempty_string(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  if (v->as_string().empty()) return std::optional<std::string>();
  return std::optional<std::string>(v->as_string());
}

// A string with an empty one kept.
Result<std::optional<std::string>> any_string(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  return std::optional<std::string>(v->as_string());
}

// Only a JSON boolean passes; 1 or "true" is refused. Absent stays distinct from false, which the
// patch and the fork checks depend on.
Result<std::optional<bool>> flag(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<bool>();
  if (!v->is_bool()) return failf("{} must be true or false", key);
  return std::optional<bool>(v->as_bool());
}

Result<std::optional<std::uint32_t>> whole_number(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::uint32_t>();
  // The range is checked before the cast, which would otherwise wrap: 4294967295 passes, while
  // 4294967296 would become 0 and is refused.
  if (!v->is_unsigned() || v->as_unsigned() > 0xFFFFFFFFull) return failf("{} must be a whole number", key);
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->as_unsigned()));
}

// A variant name, lower-cased with "-" read as "_".
template <typename E>
Result<std::optional<E>> enum_arg(const json::Value& args, std::string_view key, std::string_view expected,
                                  std::initializer_list<std::pair<std::string_view, E>> names) {
  // An empty string has already become an empty optional here, so it counts as not given and does
  // not fail as an unknown name.
  auto text = nonempty_string(args, key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<E>();
  // "Full-Auto" becomes "full_auto" and matches; the refusal below still quotes the text as typed.
  std::string folded = text::unicode_lower(**text);
  for (auto& c : folded)
    if (c == '-') c = '_';
  for (const auto& [name, value] : names)
    if (folded == name) return std::optional<E>(value);
  return failf("{} must be one of {}, not '{}'", key, expected, **text);
}

// Goes through enum_arg, so "T1" and "t1" give the same tier and an empty string gives none.
Result<std::optional<FactoryTier>> tier_arg(const json::Value& args, std::string_view key) {
  return enum_arg<FactoryTier>(args, key, "t0 or t1",
                               {{"t0", FactoryTier::T0}, {"t1", FactoryTier::T1}, {"t2", FactoryTier::T2},
                                {"t3", FactoryTier::T3}});
}

// The text after the last separator, a single trailing one passed over first.
std::string last_name(std::string_view path, std::string_view separators) {
  // "acme/tools/" loses its last slash and gives "tools"; without this step the cut would fall
  // behind that slash and leave an empty name. A path with no separator is returned whole.
  if (!path.empty() && separators.find(path.back()) != std::string_view::npos) path.remove_suffix(1);
  const auto cut = path.find_last_of(separators);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Decides whether two projects draw on the same source. A forge source never equals a folder one,
// and the early return keeps a forge source away from the std::get calls below, which would throw
// on it. Text is compared exactly, so two spellings of one path count as different, and so does
// another `subdir` of the same folder.
bool same_source(const FactoryProjectSource& a, const FactoryProjectSource& b) {
  const auto* fa = std::get_if<FactoryProjectSource::Forge>(&a.v);
  const auto* fb = std::get_if<FactoryProjectSource::Forge>(&b.v);
  if (fa || fb) return fa && fb && fa->account_id == fb->account_id && fa->repo == fb->repo;
  const auto& da = std::get<FactoryProjectSource::Folder>(a.v);
  const auto& db = std::get<FactoryProjectSource::Folder>(b.v);
  return da.node_id == db.node_id && da.path == db.path && da.subdir == db.subdir;
}

// Leaves `var` holding the whole Result, so with these readers `*var` is the optional and `**var`
// its value. It expands to two statements, the first a declaration, so it cannot be the unbraced
// body of an if, and a name can be used only once in a scope.
#define WENDRO_TRY(var, expr)                                        \
  auto var = (expr);                                                 \
  if (!var) return std::unexpected(std::move(var.error()))

}  // namespace

// Name and id prefix are tested in one condition, so an account matching both ways counts once. An
// exact name gets no precedence: if "ab" is one account's name and the start of another's id, two
// match and the key is refused. An empty key is the start of every id; the project builder passes
// only non-empty ones. The result points into `accounts`, which must outlive it.
Result<const GithubAccountConfig*> resolve_github_account(const std::vector<GithubAccountConfig>& accounts,
                                                          std::string_view key) {
  const std::string folded = text::unicode_lower(key);
  const GithubAccountConfig* found = nullptr;
  std::size_t matches = 0;
  for (const auto& a : accounts)
    if (text::unicode_lower(a.name) == folded || a.id.to_string().starts_with(folded)) {
      if (!found) found = &a;
      ++matches;
    }
  if (matches == 1) return found;
  if (matches == 0) return failf("no GitHub account matches '{}' (see wendro github accounts)", folded);
  return failf("'{}' matches several GitHub accounts: use the id", folded);
}

// Works in stages: choose repo or folder, read what belongs to that kind, refuse a duplicate
// source, then read the settings common to both. The source must be complete before the duplicate
// check can compare it.
Result<FactoryProject> build_factory_project(const json::Value& args, const std::vector<FactoryProject>& projects,
                                             const std::vector<GithubAccountConfig>& accounts,
                                             const ClusterInfo& cluster) {
  WENDRO_TRY(repo, nonempty_string(args, "repo"));
  WENDRO_TRY(folder, nonempty_string(args, "folder"));
  if (*repo && *folder) return fail("name either repo (a forge project) or folder (a folder project), not both");
  if (!*repo && !*folder)
    return fail("name repo (owner/name of a factory account's repository) or folder (a git checkout on a node)");

  FactoryProject p;
  std::string default_name;
  if (*repo) {
    if ((*repo)->find('/') == std::string::npos) return fail("repo must be owner/name");
    WENDRO_TRY(account_key, nonempty_string(args, "account"));
    const GithubAccountConfig* account = nullptr;
    if (*account_key) {
      WENDRO_TRY(named, resolve_github_account(accounts, **account_key));
      account = *named;
    } else {
      // Without a named account the choice must be unambiguous: accounts whose purpose is Browse
      // are passed over, and exactly one other has to remain. With two, the call is refused and
      // the first is not taken.
      std::size_t usable = 0;
      for (const auto& a : accounts)
        if (a.purpose != ForgeAccountPurpose::Browse) {
          if (!account) account = &a;
          ++usable;
        }
      if (usable == 0) return fail("no GitHub account is set up for the factory; add one in the app under Settings > GitHub");
      if (usable > 1) return fail("several GitHub accounts work for the factory: name one with account");
    }
    // Presence alone is tested, so even an empty string or a value of the wrong type is refused
    // with this message.
    for (std::string_view key : {"node", "subdir", "target", "push_remote"})
      if (member(args, key)) return failf("{} is for folder projects", key);
    WENDRO_TRY(fork, flag(args, "fork"));
    if (fork->value_or(false)) p.delivery.v = FactoryDelivery::ForkPullRequest{};
    else p.delivery.v = FactoryDelivery::PullRequest{};
    p.source.v = FactoryProjectSource::Forge{.account_id = account->id, .repo = **repo};
    default_name = last_name(**repo, "/");
    // The account's host node is the default runner; the `runner` argument read further down can
    // replace it.
    p.runner.node_id = account->host_node_id;
  } else {
    WENDRO_TRY(account_key, nonempty_string(args, "account"));
    // A boolean `fork` is refused even when it is false. A value of another type passes this test
    // so that the flag() call below can report the wrong type.
    if (*account_key || (member(args, "fork") && member(args, "fork")->is_bool()))
      return fail("account and fork are for forge projects");
    WENDRO_TRY(fork, flag(args, "fork"));
    WENDRO_TRY(node_key, nonempty_string(args, "node"));
    // Used when `node` is absent. Whichever node results becomes both the source's node and the
    // runner's, so the two agree.
    Uuid node = cluster.node_id;
    if (*node_key) {
      WENDRO_TRY(resolved, resolve_node_ref(cluster, **node_key));
      node = *resolved;
    }
    WENDRO_TRY(target, nonempty_string(args, "target"));
    WENDRO_TRY(push_remote, nonempty_string(args, "push_remote"));
    const std::string branch = target->value_or("main");
    // A remote selects pushing, and without one the branch stays local: `target` "dev" alone gives
    // LocalBranch on "dev", and adding `push_remote` "origin" gives PushBranch to "dev" on
    // "origin".
    if (*push_remote) p.delivery.v = FactoryDelivery::PushBranch{.remote = **push_remote, .target = branch};
    else p.delivery.v = FactoryDelivery::LocalBranch{.target = branch};
    default_name = last_name(**folder, "/\\");
    WENDRO_TRY(subdir, nonempty_string(args, "subdir"));
    p.source.v = FactoryProjectSource::Folder{.node_id = node, .path = **folder, .subdir = *subdir};
    p.runner.node_id = node;
  }

  // Removed projects do not count, so a source can be added again after its project was removed.
  // This runs before the common settings are read, so a duplicate is reported ahead of a bad
  // `autonomy`.
  for (const auto& other : projects)
    if (!other.removed && same_source(other.source, p.source))
      return failf("{} already has a project: {} ({})", project_source_label(p.source), other.name, other.id.to_string());

  // Only a repo project reads `runner`; a folder project keeps the node set above.
  if (*repo) {
    WENDRO_TRY(runner, nonempty_string(args, "runner"));
    if (*runner) {
      WENDRO_TRY(node, resolve_node_ref(cluster, **runner));
      p.runner.node_id = *node;
    }
  }
  WENDRO_TRY(name, nonempty_string(args, "name"));
  // Without a name the last part of the source is used, so "acme/tools" is named "tools".
  p.name = name->value_or(default_name);
  WENDRO_TRY(run_as, nonempty_string(args, "run_as"));
  p.runner.run_as_user = *run_as;
  WENDRO_TRY(autonomy, enum_arg<FactoryAutonomy>(args, "autonomy", "manual, auto or full_auto",
                                                 {{"manual", FactoryAutonomy::Manual},
                                                  {"auto", FactoryAutonomy::Auto},
                                                  {"full_auto", FactoryAutonomy::FullAuto}}));
  WENDRO_TRY(wip_limit, whole_number(args, "wip_limit"));
  WENDRO_TRY(weight, whole_number(args, "weight"));
  WENDRO_TRY(paused, flag(args, "paused"));
  WENDRO_TRY(plan_tier, tier_arg(args, "plan_tier"));
  WENDRO_TRY(merge_tier, tier_arg(args, "merge_tier"));
  WENDRO_TRY(own_user_ack, flag(args, "own_user_ack"));
  WENDRO_TRY(lite, flag(args, "lite"));
  // value_or replaces only an absent argument, so an explicit `wip_limit` or `weight` of 0 is kept
  // as 0.
  p.autonomy = autonomy->value_or(FactoryAutonomy::Manual);
  p.wip_limit = wip_limit->value_or(1);
  p.weight = weight->value_or(1);
  p.paused = paused->value_or(false);
  p.auto_approve_plan_tier = plan_tier->value_or(FactoryTier::T1);
  p.auto_merge_tier = merge_tier->value_or(FactoryTier::T0);
  p.own_user_ack = own_user_ack->value_or(false);
  p.lite = lite->value_or(false);
  p.id = Uuid::v4();
  // One clock reading fills both stamps, so a new project starts with equal times.
  p.created_at = p.updated_at = Timestamp::now();
  return p;
}

// An empty optional in the patch means the argument was not given. Arguments read with any_string
// can also carry an empty string into the patch as a given value; those read with nonempty_string,
// such as `name`, cannot. The stored project is consulted only for its kind and its delivery.
Result<FactoryProjectPatch> build_factory_project_patch(const json::Value& args, const FactoryProject& project,
                                                        const ClusterInfo& cluster, const std::vector<Project>& workspaces) {
  FactoryProjectPatch patch;
  const bool forge = std::holds_alternative<FactoryProjectSource::Forge>(project.source.v);
  WENDRO_TRY(target, nonempty_string(args, "target"));
  WENDRO_TRY(push_remote, any_string(args, "push_remote"));
  WENDRO_TRY(fork, flag(args, "fork"));
  // An empty `push_remote` counts as given here, so a forge project refuses that too. In the same
  // way the next check refuses `fork` false for a folder project.
  if (forge && (*target || *push_remote)) return fail("target and push_remote are for folder projects");
  if (!forge && *fork) return fail("fork is for forge projects");
  WENDRO_TRY(runner, nonempty_string(args, "runner"));
  if (*runner) {
    // The node is resolved before the kind is checked, so an unknown node on a folder project
    // gives the resolver's error.
    WENDRO_TRY(node, resolve_node_ref(cluster, **runner));
    if (!forge) return fail("a folder project runs on its folder's node");
    patch.runner_node_id = *node;
  }
  if (*fork) {
    // `fork` false is a change as well: it selects plain pull requests. Only an absent one leaves
    // the delivery alone.
    if (**fork) patch.delivery = FactoryDelivery{FactoryDelivery::ForkPullRequest{}};
    else patch.delivery = FactoryDelivery{FactoryDelivery::PullRequest{}};
  } else if (*target || *push_remote) {
    // Delivery is replaced as a whole, so the half not named is carried over from the stored one;
    // otherwise a new target would drop the remote. With a stored push to "main" on "origin",
    // `target` "dev" gives a push to "dev" on "origin".
    std::string stored_target = "main";
    std::optional<std::string> stored_remote;
    if (const auto* local = std::get_if<FactoryDelivery::LocalBranch>(&project.delivery.v)) stored_target = local->target;
    if (const auto* push = std::get_if<FactoryDelivery::PushBranch>(&project.delivery.v)) {
      stored_target = push->target;
      stored_remote = push->remote;
    }
    const std::string branch = target->value_or(stored_target);
    // Absent keeps the stored remote, empty drops it and so leads to LocalBranch, and other text
    // replaces it.
    const std::optional<std::string> remote = *push_remote ? (push_remote->value().empty() ? std::nullopt : *push_remote) : stored_remote;
    if (remote) patch.delivery = FactoryDelivery{FactoryDelivery::PushBranch{.remote = *remote, .target = branch}};
    else patch.delivery = FactoryDelivery{FactoryDelivery::LocalBranch{.target = branch}};
  }
  WENDRO_TRY(name, nonempty_string(args, "name"));
  patch.name = *name;
  WENDRO_TRY(autonomy, enum_arg<FactoryAutonomy>(args, "autonomy", "manual, auto or full_auto",
                                                 {{"manual", FactoryAutonomy::Manual},
                                                  {"auto", FactoryAutonomy::Auto},
                                                  {"full_auto", FactoryAutonomy::FullAuto}}));
  patch.autonomy = *autonomy;
  WENDRO_TRY(paused, flag(args, "paused"));
  patch.paused = *paused;
  WENDRO_TRY(lite, flag(args, "lite"));
  patch.lite = *lite;
  WENDRO_TRY(wip_limit, whole_number(args, "wip_limit"));
  patch.wip_limit = *wip_limit;
  WENDRO_TRY(weight, whole_number(args, "weight"));
  patch.weight = *weight;
  WENDRO_TRY(run_as, any_string(args, "run_as"));
  patch.run_as_user = *run_as;
  WENDRO_TRY(ops_user, any_string(args, "ops_user"));
  patch.ops_user = *ops_user;
  WENDRO_TRY(own_user_ack, flag(args, "own_user_ack"));
  patch.own_user_ack = *own_user_ack;
  WENDRO_TRY(plan_tier, tier_arg(args, "plan_tier"));
  patch.auto_approve_plan_tier = *plan_tier;
  WENDRO_TRY(merge_tier, tier_arg(args, "merge_tier"));
  patch.auto_merge_tier = *merge_tier;
  WENDRO_TRY(factory_toml, any_string(args, "factory_toml"));
  patch.factory_toml = *factory_toml;
  WENDRO_TRY(risk_toml, any_string(args, "risk_toml"));
  patch.risk_toml = *risk_toml;
  WENDRO_TRY(workspace, read_workspace_arg(args, workspaces));
  // Unlinking needs a state of its own, as an untouched field already means no change. A kept link
  // matches neither branch and leaves the field as it is.
  if (std::holds_alternative<WorkspaceUnlinked>(*workspace)) patch.wendro_project_id = rec::Patch<Uuid>::clear();
  else if (const auto* id = std::get_if<Uuid>(&*workspace)) patch.wendro_project_id = rec::Patch<Uuid>::of(*id);
  // A value equal to the stored one still counts as a change, while `name` "" alone does not,
  // since it was read as not given.
  if (patch == FactoryProjectPatch{}) return fail("name at least one setting to change");
  return patch;
}

// Both arguments are read before anything is decided, so a wrong type in either is reported first.
// A description without `create_repo` true is refused and not silently dropped; with it, the
// description may be left out.
Result<std::optional<FactoryPrepare>> read_create_repo_request(const json::Value& args, const FactoryProject& project) {
  WENDRO_TRY(description, nonempty_string(args, "description"));
  WENDRO_TRY(create_repo, flag(args, "create_repo"));
  if (create_repo->value_or(false)) {
    if (!std::holds_alternative<FactoryProjectSource::Forge>(project.source.v))
      return fail("create_repo needs repo: only a factory account creates repositories");
    FactoryPrepare prepare;
    prepare.v = FactoryPrepare::CreateRepo{.description = *description};
    return std::optional<FactoryPrepare>(std::move(prepare));
  }
  if (*description) return fail("description is for create_repo");
  return std::optional<FactoryPrepare>();
}

// Keys are written in alphabetical order and stay present when a value is unset, with null in its
// place, so a reader finds the same keys for every project.
json::Value factory_project_json(const FactoryProject& p) {
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); };
  json::Object o;
  o.push_back({"autonomy", json::Value(rec::enum_name(p.autonomy))});
  o.push_back({"delivery", rec::to_value(p.delivery)});
  json::Value dry_run;
  if (p.dry_run)
    dry_run = json::Object{{"at", json::Value(display_utc(p.dry_run->at))}, {"ok", json::Value(p.dry_run->ok)}};
  o.push_back({"dry_run", std::move(dry_run)});
  o.push_back({"id", json::Value(p.id.to_string())});
  o.push_back({"lite", json::Value(p.lite)});
  o.push_back({"merge_tier", json::Value(rec::enum_name(p.auto_merge_tier))});
  o.push_back({"name", json::Value(p.name)});
  o.push_back({"ops_user", text_or_null(p.runner.ops_user)});
  o.push_back({"own_user_ack", json::Value(p.own_user_ack)});
  o.push_back({"paused", json::Value(p.paused)});
  o.push_back({"plan_tier", json::Value(rec::enum_name(p.auto_approve_plan_tier))});
  o.push_back({"runner_node_id", json::Value(p.runner.node_id.to_string())});
  o.push_back({"runs_as", json::Value(project_runs_as_label(p))});
  o.push_back({"source", rec::to_value(p.source)});
  o.push_back({"weight", json::Value(std::uint64_t{p.weight})});
  o.push_back({"wip_limit", json::Value(std::uint64_t{p.wip_limit})});
  o.push_back({"workspace_id", p.wendro_project_id ? json::Value(p.wendro_project_id->to_string()) : json::Value()});
  return json::Value(std::move(o));
}

// Removal is a save of the whole project, so the other fields travel along as they stand, and the
// caller's own project is not changed.
ClientMessage build_project_removal(const FactoryProject& project, const std::string& request_id) {
  FactoryProject copy = project;
  copy.removed = true;
  copy.updated_at = Timestamp::now();
  return ClientMessage::make(client_message::SaveFactoryProject{.project = std::move(copy), .request_id = request_id});
}

Result<WorkspaceArg> read_workspace_arg(const json::Value& args, const std::vector<Project>& workspaces) {
  WENDRO_TRY(workspace, any_string(args, "workspace"));
  if (!*workspace) return WorkspaceArg(WorkspaceLinkKept{});
  // Has to come before the searches, which would treat the empty text as a name to look for.
  if ((*workspace)->empty()) return WorkspaceArg(WorkspaceUnlinked{});
  // Ids are tried over the whole list before names, so a workspace named like another's id cannot
  // take its place. The id text must match exactly.
  for (const auto& w : workspaces)
    if (w.id.to_string() == **workspace) return WorkspaceArg(w.id);
  // When several workspaces share the name, the first listed is taken.
  for (const auto& w : workspaces)
    if (text::iequals_ascii(w.name, **workspace)) return WorkspaceArg(w.id);
  return failf("no workspace named `{}`", **workspace);
}

#undef WENDRO_TRY

}  // namespace wendro::client::factory
