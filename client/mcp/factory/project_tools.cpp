/*
 * Carries out the tools that manage GitHub accounts, factory projects and factory users. The entry
 * point at the end makes one link and one request id, then picks a handler by name. A handler
 * typically fetches current state, resolves the caller's reference against it, builds a checked
 * request and sends it, so bad input tends to fail before anything is changed. Account tools match
 * their replies by message kind or account id, whereas project and user tools pass the request id
 * to `send_factory_action`. Errors travel back as failed results through an early-return macro.
 */
#include "client/mcp/factory/project_tools.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "client/factory/board_view.hpp"
#include "client/factory/card_edit.hpp"
#include "client/factory/project_args.hpp"
#include "client/factory/references.hpp"
#include "client/commands/history/text.hpp"
#include "client/mcp/factory/readers.hpp"
#include "client/mcp/factory/tool_link.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;
namespace args = factory_args;

namespace {

// Declares `var` as the whole Result, so later code reads the value as `*var` or `var->`, and a
// Result that holds an optional or a pointer needs `**var`. It expands to several statements, so
// it can't be the unbraced body of an `if`, and each use in a scope needs a fresh name. The
// `co_return` limits it to coroutines, which is why the plain functions here write the check out.
#define WENDRO_TRY(var, expr)                                              \
  auto var = (expr);                                                       \
  if (!var) co_return std::unexpected(std::move(var.error()))

// The reply is dereferenced without a null check, which relies on the accept filter letting
// through just the message kind that holds the accounts.
Task<Result<std::vector<GithubAccountConfig>>> fetch_github_accounts(ToolLink& link) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListGithubAccounts);
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::GithubAccounts);
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->get<sm::GithubAccounts>()->accounts);
}

// These are `Project` records, a different type from the `FactoryProject` records on the board.
// `update_tool` needs them to resolve its `workspace` argument.
Task<Result<std::vector<Project>>> fetch_workspaces(ToolLink& link) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListProjects);
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ProjectList);
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->get<sm::ProjectList>()->projects);
}

// Keys are written in alphabetical order. A missing `org` or `company_run_as` gives an empty JSON
// value, but a missing `company_repo` is shown as "hq", so a reader of this row can't tell an
// unset repository from one explicitly named "hq".
json::Value github_account_json(const GithubAccountConfig& a) {
  json::Array standby;
  for (const auto& id : a.standby_node_ids) standby.emplace_back(id.to_string());
  return json::Object{{"company_repo", json::Value(a.company_repo.value_or("hq"))},
                      {"company_run_as", a.company_run_as ? json::Value(*a.company_run_as) : json::Value()},
                      {"host_node_id", json::Value(a.host_node_id.to_string())},
                      {"id", json::Value(a.id.to_string())},
                      {"name", json::Value(a.name)},
                      {"org", a.org ? json::Value(*a.org) : json::Value()},
                      {"owner_kind", json::Value(rec::enum_name(a.owner_kind))},
                      {"purpose", json::Value(rec::enum_name(a.purpose))},
                      {"standby_node_ids", json::Value(std::move(standby))}};
}

// A word of an enumeration, lower-cased with "-" read as "_"; none for an empty text.
template <typename E>
Result<std::optional<E>> enum_word(const json::Value& a, std::string_view key, std::string_view expected,
                                   std::initializer_list<std::pair<std::string_view, E>> names) {
  // There are three outcomes: an error for a wrong type or unknown word, an empty optional when
  // nothing was asked for, and the matched value. Callers must therefore check the Result first
  // and then the optional.
  auto value = args::optional_raw_text_arg(a, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value || (*value)->empty()) return std::optional<E>();
  // The input is folded but the table is not, so the names passed in must already be lower case
  // with underscores. "Factory" folds to "factory" and matches, while the error message quotes the
  // text as the caller typed it.
  std::string folded = text::ascii_lower(**value);
  for (auto& c : folded)
    if (c == '-') c = '_';
  for (const auto& [name, e] : names)
    if (folded == name) return std::optional<E>(e);
  return failf("{} must be one of {}, not '{}'", key, expected, **value);
}

// Applies the arguments to its own copy of the account and returns the full record, so settings
// that were not named keep their present values. An absent argument changes nothing. An empty
// string is ignored for `name`, `purpose` and `owner_kind`, but clears `org`, `company_repo` and
// `company_run_as`.
Result<GithubAccountConfig> build_github_account_update(const json::Value& a, GithubAccountConfig account) {
  const GithubAccountConfig before = account;
  auto name = args::optional_raw_text_arg(a, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  if (*name && !(*name)->empty()) account.name = **name;
  auto purpose = enum_word<ForgeAccountPurpose>(a, "purpose", "browse, factory or both",
                                                {{"browse", ForgeAccountPurpose::Browse},
                                                 {"factory", ForgeAccountPurpose::Factory},
                                                 {"both", ForgeAccountPurpose::Both}});
  if (!purpose) return std::unexpected(std::move(purpose.error()));
  if (*purpose) account.purpose = **purpose;
  auto org = args::optional_raw_text_arg(a, "org");
  if (!org) return std::unexpected(std::move(org.error()));
  // With `org` absent the old value stays, "" resets it to none, and "team" stores "team". The
  // factory check at the end then judges the outcome.
  if (*org) account.org = (*org)->empty() ? std::nullopt : *org;
  auto owner = enum_word<GithubOwnerKind>(a, "owner_kind", "organization or user",
                                          {{"organization", GithubOwnerKind::Organization}, {"user", GithubOwnerKind::User}});
  if (!owner) return std::unexpected(std::move(owner.error()));
  if (*owner) account.owner_kind = **owner;
  auto repo = args::optional_raw_text_arg(a, "company_repo");
  if (!repo) return std::unexpected(std::move(repo.error()));
  if (*repo) {
    // "hq" passes and "team/hq" is refused, because the owner part already comes from the
    // account's `org`.
    if ((*repo)->find('/') != std::string::npos)
      return fail("company_repo is a repository name inside the account's organization, without the owner");
    account.company_repo = (*repo)->empty() ? std::nullopt : *repo;
  }
  auto run_as = args::optional_raw_text_arg(a, "company_run_as");
  if (!run_as) return std::unexpected(std::move(run_as.error()));
  if (*run_as) {
    // The empty text skips the user name check because it means "clear this setting", not a user
    // with an empty name.
    if (!(*run_as)->empty() && !is_factory_user_name(**run_as))
      return fail("company_run_as is a factory user: wendro-factory or wendro-factory-<name>");
    account.company_run_as = (*run_as)->empty() ? std::nullopt : *run_as;
  }
  // Compares the results, not which arguments were present, so naming a setting with the value it
  // already has also counts as no change. For example, `purpose` "both" on an account that is
  // already Both, with nothing else given, ends here.
  if (account == before) return fail("name at least one setting to change");
  // Checked after every setting has been applied, so one call may set `purpose` and `org` together
  // in either order. It also refuses to clear `org` while the purpose stays Factory or Both. A
  // Browse account may go without one.
  if (account.purpose != ForgeAccountPurpose::Browse && !account.org)
    return fail("a factory account needs org, the organization or user it works in");
  return account;
}

Task<Result<std::string>> accounts_tool(ToolLink& link) {
  WENDRO_TRY(accounts, co_await fetch_github_accounts(link));
  json::Array rows;
  for (const auto& a : *accounts) rows.push_back(github_account_json(a));
  co_return render_tool_json(json::Value(std::move(rows)), 4000, link.settings().token);
}

// Serves both the settings change and the app check, which share the lookup of the account by the
// caller's reference. `update` picks the branch, and each branch returns from within.
Task<Result<std::string>> account_tool(bool update, const json::Value& a, ToolLink& link) {
  WENDRO_TRY(accounts, co_await fetch_github_accounts(link));
  WENDRO_TRY(key, args::require_string_arg(a, "account"));
  WENDRO_TRY(account, factory::resolve_github_account(*accounts, *key));
  // Copied out because the id is needed after the request: to find the saved row in the reply, or
  // inside the filter that recognises the check's answer.
  const Uuid id = (*account)->id;
  if (update) {
    WENDRO_TRY(changed, build_github_account_update(a, **account));
    ClientMessage request = ClientMessage::make(cm::SaveGithubAccount{std::move(*changed)});
    // The error kind has to be accepted too, otherwise a refusal would not be taken as the reply
    // to this save. It is tested first below, since the accounts message is dereferenced
    // unchecked.
    DaemonConnection::Accepts accepts = [](const ServerMessage& m) {
      return m.kind == ServerMessageKind::GithubAccounts || m.kind == ServerMessageKind::GithubError;
    };
    WENDRO_TRY(reply, co_await link.exchange(std::move(request), std::move(accepts)));
    if (const auto* e = reply->get<sm::GithubError>()) co_return fail(e->message);
    // The reply lists accounts, not just the changed one, so the row is found by id. The answer
    // thus shows the account as the daemon reports it after saving, not the record that was sent.
    for (const auto& saved : reply->get<sm::GithubAccounts>()->accounts)
      if (saved.id == id) co_return render_tool_json(github_account_json(saved), 4000, link.settings().token);
    co_return fail("the account is gone");
  }
  ClientMessage request = ClientMessage::make(cm::CheckGithubApp{id});
  // A saved-token message counts only when it names this account, so one about another account
  // does not end the wait. The id is captured by value because the filter is moved into the
  // exchange.
  DaemonConnection::Accepts accepts = [id](const ServerMessage& m) {
    if (m.kind == ServerMessageKind::GithubError) return true;
    const auto* saved = m.get<sm::GithubTokenSaved>();
    return saved && saved->account_id == id;
  };
  WENDRO_TRY(reply, co_await link.exchange(std::move(request), std::move(accepts)));
  if (const auto* e = reply->get<sm::GithubError>()) co_return fail(e->message);
  co_return render_tool_json(rec::to_value(reply->get<sm::GithubTokenSaved>()->auth), 4000, link.settings().token);
}

// Asks for an inspection of the project's source with a `prepare` step attached and waits for the
// answer. Success carries no value: the caller needs only to know that it may go on to save the
// project.
Task<Result<void>> create_repository(ToolLink& link, const FactoryProject& project, FactoryPrepare prepare) {
  // A separate id from the one the later save uses, so the inspection reply is matched to this
  // request alone. The filter keeps its own copy.
  const std::string request_id = tool_request_id("");
  DaemonConnection::Accepts accepts = [request_id](const ServerMessage& m) {
    const auto* inspection = m.get<sm::FactoryInspection>();
    return inspection && inspection->request_id == request_id;
  };
  ClientMessage request = ClientMessage::make(
      cm::InspectFactoryProject{.source = project.source, .prepare = std::move(prepare), .request_id = request_id});
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (auto refused = create_repo_reply_text(*reply->get<sm::FactoryInspection>())) co_return fail(std::move(*refused));
  co_return Result<void>{};
}

// What building or changing a project reads first: the board, the cluster and the accounts,
// one request after another (the workspaces only when a change names one).
struct FactoryProjectContext {
  FactoryBoard board;
  ClusterInfo cluster;
  std::vector<GithubAccountConfig> accounts;
  std::vector<Project> workspaces;
};

// Stops at the first request that fails. `workspaces` is left empty here, and a caller that needs
// it must fill it in before building its patch.
Task<Result<FactoryProjectContext>> load_factory_project_context(ToolLink& link) {
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  WENDRO_TRY(cluster, co_await factory::fetch_cluster_status(link));
  WENDRO_TRY(accounts, co_await fetch_github_accounts(link));
  co_return FactoryProjectContext{.board = std::move(*board), .cluster = std::move(*cluster), .accounts = std::move(*accounts)};
}

// The order matters: the project is built and the repository request read before anything is sent
// that changes state, so invalid arguments create no repository. The repository comes next and the
// project is saved last, so a refused repository leaves no project saved for it.
Task<Result<std::string>> create_tool(const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(context, co_await load_factory_project_context(link));
  WENDRO_TRY(project, factory::build_factory_project(a, context->board.projects, context->accounts, context->cluster));
  WENDRO_TRY(prepare, factory::read_create_repo_request(a, *project));
  // `prepare` is a Result around an optional: the macro has dealt with the error, and an empty
  // optional means no repository was asked for, so the save follows directly.
  if (*prepare) {
    WENDRO_TRY(created, co_await create_repository(link, *project, std::move(**prepare)));
  }
  // The project is copied into the message, not moved, because its id, name and source are read
  // again for the answer text.
  ClientMessage request = ClientMessage::make(cm::SaveFactoryProject{.project = *project, .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  co_return fmt::format("{}: project {} \"{}\" ({})", *done, project->id.to_string(), project->name,
                        factory::project_source_label(project->source));
}

Task<Result<std::string>> update_tool(const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(context, co_await load_factory_project_context(link));
  // Depends on the argument being present, whatever its value, and has to come before the patch is
  // built, which looks the workspace up in this list.
  if (args::member(a, "workspace")) {
    WENDRO_TRY(listed, co_await fetch_workspaces(link));
    context->workspaces = std::move(*listed);
  }
  WENDRO_TRY(ref, args::require_string_arg(a, "project"));
  WENDRO_TRY(project, factory::resolve_factory_project(context->board.projects, *ref));
  // Sends a patch against the project's id, not a whole record as `create_tool` does. The resolved
  // project is read again for the answer, so `context`, which holds the list it was found in, has
  // to stay alive until the end.
  WENDRO_TRY(patch, factory::build_factory_project_patch(a, **project, context->cluster, context->workspaces));
  ClientMessage request = ClientMessage::make(
      cm::PatchFactoryProject{.project_id = (*project)->id, .patch = std::move(*patch), .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  co_return fmt::format("{}: {}", *done, (*project)->name);
}

// Removal and the dry run: the project named, one request about it.
Task<Result<std::string>> project_action_tool(bool remove, const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  WENDRO_TRY(ref, args::require_string_arg(a, "project"));
  WENDRO_TRY(project, factory::resolve_factory_project(board->projects, *ref));
  // Both requests carry the same request id, so the wait below is shared and just the message and
  // the closing text differ.
  ClientMessage request =
      remove ? factory::build_project_removal(**project, request_id)
             : ClientMessage::make(cm::DryRunFactoryProject{.project_id = (*project)->id, .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  if (remove) co_return fmt::format("{}: {}", *done, (*project)->name);
  // The reply confirms the request and does not contain the dry run's outcome, so the text tells
  // the reader where to look for it.
  co_return fmt::format("{}. The result shows on {} (wendro factory project show).", *done, (*project)->name);
}

// The cluster is fetched even when no node is named, because the default is the `node_id` that the
// cluster status reports. A given reference is resolved against that same status, and a failed
// lookup becomes the tool's error.
Task<Result<Uuid>> node_arg(const json::Value& a, ToolLink& link) {
  WENDRO_TRY(cluster, co_await factory::fetch_cluster_status(link));
  WENDRO_TRY(node, args::optional_text_arg(a, "node"));
  if (!*node) co_return cluster->node_id;
  co_return resolve_node_ref(*cluster, **node);
}

Task<Result<std::string>> user_create_tool(const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(name, args::require_string_arg(a, "name"));
  // Checked before the node lookup, so a bad name costs no request. Two forms are in play from
  // here: the request carries the short name as given, and the sign-in commands use the user name
  // derived from it.
  const auto user = factory_user_name_for(*name);
  if (!user) co_return failf("'{}' is not a valid name: use 1 to 16 lowercase letters, digits or dashes", *name);
  WENDRO_TRY(node, co_await node_arg(a, link));
  ClientMessage request = ClientMessage::make(cm::CreateFactoryUser{.node_id = *node, .name = *name, .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  co_return fmt::format(
      "{}. Sign it in as that user: sudo -iu {} claude auth login (Claude Code), codex login --device-auth (Codex) or "
      "opencode auth login (OpenCode, and OpenRouter with the person's own key); see `wendro factory users sign-in {} "
      "--provider <name>`.",
      *done, *user, *user);
}

// Reads the user and provider first, so bad arguments fail before the cluster is asked. The text
// from `send_factory_action` is the whole answer.
Task<Result<std::string>> install_cli_tool(const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(install, read_install_cli_args(a));
  WENDRO_TRY(node, co_await node_arg(a, link));
  ClientMessage request = ClientMessage::make(cm::InstallFactoryUserCli{
      .node_id = *node, .user = install->user, .provider = install->provider, .request_id = request_id});
  co_return co_await factory::send_factory_action(link, std::move(request), request_id);
}

}  // namespace

// The sense is inverted: an empty optional means success and a text means refusal.
// `create_repository` turns that text into its error. A refusal without a message gets the fixed
// wording, so a failure is not mistaken for success.
std::optional<std::string> create_repo_reply_text(const server_message::FactoryInspection& reply) {
  if (reply.ok) return std::nullopt;
  return reply.message.value_or("the repository could not be created");
}

Result<InstallCliArgs> read_install_cli_args(const json::Value& a) {
  auto user_ref = args::require_string_arg(a, "user");
  if (!user_ref) return std::unexpected(std::move(user_ref.error()));
  auto user = factory::factory_user_arg(*user_ref);
  if (!user) return std::unexpected(std::move(user.error()));
  auto provider_word = args::optional_text_arg(a, "provider");
  if (!provider_word) return std::unexpected(std::move(provider_word.error()));
  // Claude is the provider when the argument is absent. A given one replaces it only after it has
  // been parsed and accepted.
  InstallCliArgs install{.user = std::move(*user), .provider = AgentProvider::Claude};
  if (*provider_word) {
    auto provider = factory::parse_agent_provider(**provider_word);
    if (!provider) return std::unexpected(std::move(provider.error()));
    // OpenRouter is a provider the parser recognises, so it must be turned away here, with a
    // message that points to the CLI to install instead.
    if (*provider == AgentProvider::OpenRouter)
      return fail("OpenRouter has no CLI to install: its key is OpenCode's sign-in, so install opencode");
    install.provider = *provider;
  }
  return install;
}

// The list has to agree with the dispatch chain in `call_factory_project_tool`. The array size is
// written out: more names than 9 would not compile, while a size larger than the list would leave
// empty entries that match an empty name.
bool is_factory_project_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "wendro_github_accounts",        "wendro_github_app_check",        "wendro_github_account_update",
      "wendro_factory_user_create",    "wendro_factory_user_install_cli", "wendro_factory_project_create",
      "wendro_factory_project_update", "wendro_factory_project_delete",  "wendro_factory_project_dry_run"};
  return std::ranges::find(kNames, name) != kNames.end();
}

// Takes the name and arguments by value so that they live in the coroutine while the handlers,
// which hold references to them, are suspended. `settings` stays a reference and must outlive the
// task.
Task<Result<std::string>> call_factory_project_tool(std::string name, json::Value a, const ToolConnectSettings& settings) {
  ToolLink link(settings);
  // Made once per call and shared by the project and user handlers, which use it both in the
  // message and when waiting for the result. The account handlers do without it.
  const std::string request_id = tool_request_id("");
  if (name == "wendro_github_accounts") co_return co_await accounts_tool(link);
  if (name == "wendro_github_account_update") co_return co_await account_tool(true, a, link);
  if (name == "wendro_github_app_check") co_return co_await account_tool(false, a, link);
  if (name == "wendro_factory_project_create") co_return co_await create_tool(a, link, request_id);
  if (name == "wendro_factory_project_update") co_return co_await update_tool(a, link, request_id);
  if (name == "wendro_factory_project_delete") co_return co_await project_action_tool(true, a, link, request_id);
  if (name == "wendro_factory_project_dry_run") co_return co_await project_action_tool(false, a, link, request_id);
  if (name == "wendro_factory_user_create") co_return co_await user_create_tool(a, link, request_id);
  if (name == "wendro_factory_user_install_cli") co_return co_await install_cli_tool(a, link, request_id);
  co_return failf("unknown factory project tool {}", name);
}

#undef WENDRO_TRY

}  // namespace wendro::client::mcp
