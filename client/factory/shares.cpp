/*
 * Reads JSON arguments for factory shares, resolves the names in them to ids, and sends the
 * resulting requests to the daemon. Each change runs in the same order: check the arguments, look
 * up nodes, shares, accounts or projects through the link, then send one request under a fresh
 * request id. Accept, update and revoke end in send_factory_action, while create waits for its own
 * reply type because that reply carries the invite link. The last two functions turn results into
 * JSON and a table row.
 */
#include "client/factory/shares.hpp"

#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/commands/history/text.hpp"
#include "client/factory/references.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::factory {

namespace cm = client_message;
namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

// Declares var as the whole Result and leaves the coroutine with its error on failure, so later
// code still writes *var or var->. It expands to several statements, so it cannot be the body of
// an if without braces. It uses co_return and therefore works only in coroutines; the plain
// readers below spell the check out.
#define WENDRO_TRY(var, expr)                                              \
  auto var = (expr);                                                       \
  if (!var) co_return std::unexpected(std::move(var.error()))

// 720 hours is 30 days, or 2592000 seconds once read_share_create_args has converted it.
constexpr std::uint64_t kMaxExpiresHours = 720;

// A JSON null reads the same as a missing key, and so does each key when args is not an object.
// The callers therefore need only one test for absence.
const json::Value* member(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const json::Value* v = args.find(key);
  return v && !v->is_null() ? v : nullptr;
}

// Has three outcomes: an error for a value that is not a string, an empty optional when it is
// missing or blank, and otherwise the trimmed text. So " ab " gives "ab" and "   " counts as not
// given.
Result<std::optional<std::string>> text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return failf("{} must be a string", key);
  const auto t = text::trim_space(v->as_string());
  if (t.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(t));
}

// Blank text fails as "is required" as well, since text_arg already reports it as absent.
Result<std::string> required_string_arg(const json::Value& args, std::string_view key) {
  auto v = text_arg(args, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return failf("{} is required", key);
  return std::move(**v);
}

// Trimmed entries, empty ones dropped; none when absent.
Result<std::optional<std::vector<std::string>>> list_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  // Absent and empty stay distinct: no key gives an empty optional, while [] or [" "] gives a
  // present list with no entries. read_share_update_args relies on this for partner_users.
  if (!v) return std::optional<std::vector<std::string>>();
  if (!v->is_array()) return failf("{} must be a list of strings", key);
  std::vector<std::string> out;
  for (const auto& e : v->as_array()) {
    if (!e.is_string()) return failf("{} must be a list of strings", key);
    const auto t = text::trim_space(e.as_string());
    if (!t.empty()) out.emplace_back(t);
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

// The id goes into the request and comes back in the reply, which is how the waiting code
// recognises its own answer.
std::string new_share_id() { return "share-" + Uuid::v4().to_string(); }

// Without a node it returns an empty optional and sends nothing. Otherwise it costs one cluster
// status request to turn the text into an id.
Task<Result<std::optional<Uuid>>> resolve_share_node(FactoryLink& link, std::optional<std::string> node) {
  if (!node) co_return std::optional<Uuid>();
  WENDRO_TRY(cluster, co_await fetch_cluster_status(link));
  WENDRO_TRY(id, resolve_node_ref(*cluster, *node));
  co_return std::optional<Uuid>(*id);
}

struct Coverage {
  std::vector<Uuid> accounts, projects;
};

// The lists are taken by value so that the coroutine owns them across its awaits. The order of the
// input is kept in the result, and repeats are not removed.
Task<Result<Coverage>> resolve_share_coverage(FactoryLink& link, std::vector<std::string> accounts, std::vector<std::string> projects) {
  std::vector<GithubAccountConfig> listed;
  // The account list is fetched only if at least one entry does not parse as a UUID; ids alone
  // need no request.
  if (std::ranges::any_of(accounts, [](const std::string& a) { return !Uuid::parse(a); })) {
    ClientMessage request = ClientMessage::of(ClientMessageKind::ListGithubAccounts);
    DaemonConnection::Accepts accepts = accept_kind(Kind::GithubAccounts);
    WENDRO_TRY(reply, co_await link.exchange(std::move(request), std::move(accepts)));
    listed = std::move(reply->get<sm::GithubAccounts>()->accounts);
  }
  std::vector<FactoryProject> board_projects;
  // Projects need the board even when they are given as ids, because resolve_factory_project looks
  // them up in its project list.
  if (!projects.empty()) {
    WENDRO_TRY(board, co_await fetch_factory_board(link));
    board_projects = std::move(board->projects);
  }
  Coverage c;
  for (const auto& a : accounts) {
    // An id is passed on as given, without comparing it with the listed accounts.
    if (auto id = Uuid::parse(a)) {
      c.accounts.push_back(*id);
      continue;
    }
    // Gathers each account with this name, ignoring ASCII case, to tell no match from several. Two
    // accounts named "Acme" and "acme" both match "ACME", so the caller is asked for an id.
    std::vector<Uuid> named;
    for (const auto& account : listed)
      if (text::iequals_ascii(account.name, a)) named.push_back(account.id);
    if (named.empty()) co_return failf("no GitHub account named '{}'; pass the account id", a);
    if (named.size() > 1) co_return failf("more than one account is named '{}'; pass its id", a);
    c.accounts.push_back(named.front());
  }
  for (const auto& p : projects) {
    WENDRO_TRY(project, resolve_factory_project(board_projects, p));
    c.projects.push_back((*project)->id);
  }
  co_return c;
}

}  // namespace

// The result points into shares, so that vector must outlive it. The reference is lowercased to
// match the text form of the ids, so "AB12" finds an id that starts with "ab12". An empty
// reference is a prefix of every id; the callers here exclude it through required_string_arg.
Result<const FactoryShare*> resolve_share_reference(const std::vector<FactoryShare>& shares, const std::string& reference) {
  const std::string prefix = text::ascii_lower(reference);
  const FactoryShare* found = nullptr;
  std::size_t n = 0;
  for (const auto& s : shares)
    if (s.id.to_string().starts_with(prefix)) {
      // Keeps the first match but goes on counting, because a second match makes the reference
      // ambiguous.
      if (!found) found = &s;
      ++n;
    }
  if (n == 0) return failf("no factory share matches '{}'", prefix);
  if (n > 1) return failf("'{}' matches more than one share; give more of its id", prefix);
  return found;
}

Task<Result<std::string>> run_share_action(FactoryLink& link, ClientMessage request, std::string request_id) {
  co_return co_await send_factory_action(link, std::move(request), std::move(request_id));
}

// Works on the arguments alone and sends nothing. The checks run in a fixed order, which decides
// the error reported when several arguments are wrong: lists, expiry, name, label, partner users,
// node.
Result<ShareCreateArgs> read_share_create_args(const json::Value& args) {
  auto accounts = list_arg(args, "accounts");
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto projects = list_arg(args, "projects");
  if (!projects) return std::unexpected(std::move(projects.error()));
  ShareCreateArgs out{.accounts = accounts->value_or(std::vector<std::string>{}),
                      .projects = projects->value_or(std::vector<std::string>{})};
  // Blank entries are already gone, so accounts of [" "] with no projects also ends here.
  if (out.accounts.empty() && out.projects.empty()) return fail("share something: pass accounts or projects");
  if (const json::Value* h = member(args, "expires_hours")) {
    // is_unsigned comes first so that as_unsigned is read only from a matching value. 24 gives
    // 86400 seconds, while 0 and 721 are refused. Without the key, expires_secs stays empty.
    if (!h->is_unsigned() || h->as_unsigned() < 1 || h->as_unsigned() > kMaxExpiresHours)
      return failf("expires_hours must be a whole number from 1 to {}", kMaxExpiresHours);
    out.expires_secs = h->as_unsigned() * 3600;
  }
  auto name = required_string_arg(args, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto label = required_string_arg(args, "label");
  if (!label) return std::unexpected(std::move(label.error()));
  auto partner_users = list_arg(args, "partner_users");
  if (!partner_users) return std::unexpected(std::move(partner_users.error()));
  auto node = text_arg(args, "node");
  if (!node) return std::unexpected(std::move(node.error()));
  out.name = std::move(*name);
  out.label = std::move(*label);
  out.partner_users = partner_users->value_or(std::vector<std::string>{});
  out.node = std::move(*node);
  return out;
}

Result<ShareUpdateArgs> read_share_update_args(const json::Value& args) {
  auto accounts = list_arg(args, "accounts");
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  auto projects = list_arg(args, "projects");
  if (!projects) return std::unexpected(std::move(projects.error()));
  ShareUpdateArgs out{.accounts = accounts->value_or(std::vector<std::string>{}),
                      .projects = projects->value_or(std::vector<std::string>{})};
  // The lists are sent as the share's full new coverage, so an update must name what stays as well
  // as what is added.
  if (out.accounts.empty() && out.projects.empty()) return fail("the new lists replace the old ones: pass accounts or projects");
  auto reference = required_string_arg(args, "share");
  if (!reference) return std::unexpected(std::move(reference.error()));
  auto partner_users = list_arg(args, "partner_users");
  if (!partner_users) return std::unexpected(std::move(partner_users.error()));
  out.share = std::move(*reference);
  // Stays optional, unlike in the create arguments, so that the update can tell "leave as they
  // are" from "now none".
  out.partner_users = std::move(*partner_users);
  return out;
}

// Also serves update and revoke, which need the current shares to turn a reference into an id.
Task<Result<std::vector<FactoryShare>>> list_factory_shares_tool(FactoryLink& link) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListFactoryShares);
  DaemonConnection::Accepts accepts = [](const ServerMessage& m) {
    return m.kind == Kind::FactoryShares || m.kind == Kind::FactoryError;
  };
  WENDRO_TRY(reply, co_await link.exchange(std::move(request), std::move(accepts)));
  if (const auto* e = reply->get<sm::FactoryError>()) co_return std::unexpected(link.refusal(e->message));
  co_return std::move(reply->get<sm::FactoryShares>()->shares);
}

// Arguments, node and coverage are resolved before the create request goes out, so a bad name
// fails without a share having been made.
Task<Result<CreatedShare>> create_factory_share_tool(FactoryLink& link, const json::Value& args) {
  WENDRO_TRY(create, read_share_create_args(args));
  WENDRO_TRY(node, co_await resolve_share_node(link, create->node));
  WENDRO_TRY(coverage, co_await resolve_share_coverage(link, create->accounts, create->projects));
  const std::string request_id = new_share_id();
  DaemonConnection::Accepts accepts = [request_id](const ServerMessage& m) {
    // Success and refusal arrive as different message types, and both are matched by request id so
    // that a reply to another request is passed over.
    if (const auto* c = m.get<sm::FactoryShareCreated>()) return c->request_id == request_id;
    const auto* r = m.get<sm::FactoryActionResult>();
    return r && r->request_id == request_id;
  };
  ClientMessage request = ClientMessage::make(cm::CreateFactoryShare{.name = create->name,
                                                                     .label = create->label,
                                                                     .account_ids = coverage->accounts,
                                                                     .project_ids = coverage->projects,
                                                                     .partner_users = create->partner_users,
                                                                     .expires_secs = create->expires_secs,
                                                                     .node_id = *node,
                                                                     .request_id = request_id});
  WENDRO_TRY(reply, co_await link.exchange(std::move(request), std::move(accepts)));
  // Success comes as FactoryShareCreated, so an action result with this id is treated as the
  // refusal. After this line the only accepted type left is FactoryShareCreated, which is why
  // created is used without a null check.
  if (const auto* r = reply->get<sm::FactoryActionResult>()) co_return std::unexpected(link.refusal(r->message));
  auto* created = reply->get<sm::FactoryShareCreated>();
  co_return CreatedShare{.share = std::move(created->share), .link = std::move(created->link)};
}

// The three arguments are read before the node lookup, so a missing link or label fails without a
// request.
Task<Result<std::string>> accept_factory_share_tool(FactoryLink& link, const json::Value& args) {
  WENDRO_TRY(invite, required_string_arg(args, "link"));
  WENDRO_TRY(label, required_string_arg(args, "label"));
  WENDRO_TRY(node_text, text_arg(args, "node"));
  WENDRO_TRY(node, co_await resolve_share_node(link, *node_text));
  const std::string request_id = new_share_id();
  ClientMessage request =
      ClientMessage::make(cm::AcceptFactoryShare{.link = *invite, .label = *label, .node_id = *node, .request_id = request_id});
  co_return co_await run_share_action(link, std::move(request), request_id);
}

Task<Result<std::string>> update_factory_share_tool(FactoryLink& link, const json::Value& args) {
  WENDRO_TRY(update, read_share_update_args(args));
  WENDRO_TRY(shares, co_await list_factory_shares_tool(link));
  // share points into *shares, which lives in this coroutine until it ends.
  WENDRO_TRY(share, resolve_share_reference(*shares, update->share));
  // An absent list sends the share's current partner users again, while a present empty list
  // replaces them with none.
  const std::vector<std::string> users = update->partner_users.value_or((*share)->partner_users);
  const Uuid share_id = (*share)->id;
  WENDRO_TRY(coverage, co_await resolve_share_coverage(link, update->accounts, update->projects));
  const std::string request_id = new_share_id();
  ClientMessage request = ClientMessage::make(cm::UpdateFactoryShare{.share_id = share_id,
                                                                     .account_ids = coverage->accounts,
                                                                     .project_ids = coverage->projects,
                                                                     .partner_users = users,
                                                                     .request_id = request_id});
  co_return co_await run_share_action(link, std::move(request), request_id);
}

Task<Result<std::string>> revoke_factory_share_tool(FactoryLink& link, const json::Value& args) {
  WENDRO_TRY(shares, co_await list_factory_shares_tool(link));
  // args is read here after an await, so the caller's JSON object must stay alive until the task
  // has finished.
  WENDRO_TRY(reference, required_string_arg(args, "share"));
  WENDRO_TRY(share, resolve_share_reference(*shares, *reference));
  const std::string request_id = new_share_id();
  ClientMessage request = ClientMessage::make(cm::RevokeFactoryShare{.share_id = (*share)->id, .request_id = request_id});
  co_return co_await run_share_action(link, std::move(request), request_id);
}

// The link sits beside the share as its own field, so whoever prints or stores this value handles
// the invite link too.
json::Value share_created_json(const CreatedShare& created) {
  return json::Object{{"link", json::Value(created.link)},
                      {"note", json::Value("Single-use invite link, shown once. Give it to the user to send to the partner; "
                                           "never store it in a card, note, commit or log.")},
                      {"share", rec::to_value(created.share)}};
}

std::string format_share_row(const FactoryShare& s) {
  const bool home = s.role == FactoryShareRole::Home;
  // The partner is the other side: the guest seen from a home share, the home seen from a joined
  // one. A home share without a guest shows "(not joined)".
  const std::string partner = home ? (s.guest ? s.guest->label : std::string("(not joined)")) : s.home.label;
  // The first case that fits wins, so a revoked share reads "stopped" even if it is still marked
  // connected. "invited" appears only on the home side. An error is appended to the other states,
  // as in "offline: timeout".
  std::string state = s.revoked_at ? "stopped"
                      : !s.accepted_at && home ? "invited"
                      : s.connected ? "connected"
                                    : "offline";
  if (!s.revoked_at && s.last_error) state += ": " + *s.last_error;
  // The widths only pad, so name and partner are shortened first to keep the columns in line. The
  // first 8 characters of the id can serve as a reference for resolve_share_reference. Two
  // accounts and one project read "2a 1p".
  return fmt::format("{:<10} {:<7} {:<22} {:<16} {:>8}  {}", s.id.to_string().substr(0, 8), rec::enum_name(s.role),
                     truncate_with_ellipsis(s.name, 20), truncate_with_ellipsis(partner, 14),
                     fmt::format("{}a {}p", s.account_ids.size(), s.project_ids.size()), state);
}

#undef WENDRO_TRY

}  // namespace wendro::client::factory
