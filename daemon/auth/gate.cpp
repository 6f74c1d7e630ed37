#include "daemon/auth/gate.hpp"

#include "daemon/auth/account_rules.hpp"
#include "daemon/auth/layout_slot_rule.hpp"

#include <algorithm>
#include <array>

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/client_message/named_ids.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/client_message/routing.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/factory/factory_names.hpp"
#include "protocol/rec/values.hpp"
#include "util/json/parser.hpp"
#include "util/text/ascii.hpp"
#include "util/json/writer.hpp"
#include "util/toml/secret_keys.hpp"

namespace wendro::daemon {
namespace {

using K = ClientMessageKind;

// Who besides an admin may send a kind is the kind table's access column. A session
// credential gets what the client's tool servers and hooks send for their own session: the
// node trust commands (membership, controllers, trust zones, the cluster token) stay out, as
// they change the whole cluster, which a program inside one session must not. A member works
// with sessions on the OS users the owner granted; everything that changes the node itself
// stays with the owner.
bool allowed(const ClientMessage& request, KindAccess who) {
  return (client_kind_rules(request.kind).access & who) != 0;
}

// Whether every session the request names is the one the credential is bound to: anywhere in
// its payload, or at its top level for the kinds whose payload holds whole records.
bool names_only_session(const ClientMessage& request, const Uuid& bound) {
  const bool top_only = (client_kind_rules(request.kind).access & kAccessSessionTopOnly) != 0;
  bool only = true;
  for_each_named_id(request, [&](NamedIdKind kind, std::string_view id) {
    if (kind != NamedIdKind::session) return;
    auto named = Uuid::parse(id);
    if (!named || *named != bound) only = false;
  }, top_only);
  return only;
}

std::string refused(const ClientMessage& r, std::string_view reason) {
  return std::string(r.name()) + " is refused: " + std::string(reason);
}

std::string_view noun(NamedIdKind kind) {
  switch (kind) {
    case NamedIdKind::agent: return "agent";
    case NamedIdKind::team: return "team";
    case NamedIdKind::task: return "task";
    case NamedIdKind::session: break;
  }
  return "session";
}

// Whether a team is the account's, for a credential bound to no session: every session and agent
// of it that this node knows runs as the account, and it knows one at least (a look-up that
// fails counts against it).
bool team_is_accounts(const GateServices& s, const ScopeOwner& team, std::string_view account) {
  std::size_t known = 0;
  auto runs_as_account = [&](NamedIdKind kind, const Uuid& id) {
    auto owner = s.scope_owner(kind, id);
    if (!owner) return false;
    if (!*owner) return true;
    ++known;
    return same_account((*owner)->account, account, s.daemon_account);
  };
  for (const auto& session : team.sessions)
    if (!runs_as_account(NamedIdKind::session, session)) return false;
  for (const auto& agent : team.agents)
    if (!runs_as_account(NamedIdKind::agent, agent)) return false;
  return known > 0;
}

// The agents, teams and tasks the request names, anywhere in its payload (or at its top level
// for the kinds that carry whole records), against the credential's scope.
std::optional<std::string> scope_refusal(const GateServices& s, const SessionCredentialIdentity& c,
                                         const ClientMessage& r) {
  if (!s.scope_owner) return std::nullopt;
  const bool top_only = (client_kind_rules(r.kind).access & kAccessSessionTopOnly) != 0;
  std::optional<std::string> refusal;
  const ServeRule serve = client_kind_rules(r.kind).serve;
  const bool served_at_session = serve == ServeRule::session || serve == ServeRule::session_stream;
  for_each_named_id(r, [&](NamedIdKind kind, std::string_view id) {
    // A bound credential names no session but its own (the pre-check holds it there).
    if (refusal || (kind == NamedIdKind::session && c.session_id)) return;
    auto uuid = Uuid::parse(id);
    if (!uuid) return;  // no object has it: the handler answers that
    auto owner = s.scope_owner(kind, *uuid);
    const std::string what = std::string(noun(kind)) + " " + uuid->to_string();
    if (!owner) {
      refusal = refused(r, "the " + what + " could not be checked (" + owner.error().to_string() + ")");
      return;
    }
    if (!*owner) {
      // A session this node does not know would be carried to the node that has it, which
      // cannot tell whose the request is.
      if (kind == NamedIdKind::session && served_at_session)
        refusal = refused(r, what + " is not on this node; a session credential reaches only its own account's "
                                    "sessions on its own node");
      return;
    }
    if (kind == NamedIdKind::team) {
      if (!c.session_id) {
        // Bound to no session, it is held to the teams its account's sessions and agents make up.
        if (!team_is_accounts(s, **owner, c.os_user))
          refusal = refused(r, what + " works as another account; a session credential reaches only its own "
                                      "account's teams");
        return;
      }
      const auto& sessions = (*owner)->sessions;
      const auto& agents = (*owner)->agents;
      const bool own = std::find(sessions.begin(), sessions.end(), *c.session_id) != sessions.end() ||
                       (c.chat && std::find(agents.begin(), agents.end(), *c.chat) != agents.end());
      if (!own)
        refusal = refused(r, what + " is not this session's team; a session credential reaches only its own team");
    } else if (!same_account((*owner)->account, c.os_user, s.daemon_account)) {
      refusal = refused(r, what + " runs as another account; a session credential reaches only what runs as its own");
    }
  }, top_only);
  return refusal;
}

std::optional<std::string> factory_agent_refusal(const GateServices& s, const SessionCredentialIdentity& c,
                                                 std::string_view name) {
  std::string text(name);
  if (is_factory_user_name(c.os_user))
    return text + " is refused: the factory's own agents cannot change factory projects or accounts";
  if (!c.session_id || !s.is_factory_agent_session) return std::nullopt;
  auto factory = s.is_factory_agent_session(*c.session_id);
  if (!factory) return text + " is refused: the agent could not be checked (" + factory.error().to_string() + ")";
  if (*factory) return text + " is refused: the factory's own agents cannot change factory projects or accounts";
  return std::nullopt;
}

// The other node a node-addressed request names (its `node_id`), in a cluster; none where it is
// served here or where its handler answers a `node_id` that names no node.
std::optional<Uuid> other_node_named(const GateServices& s, const ClientMessage& r) {
  if (!s.node_id) return std::nullopt;  // standalone: there is nowhere to carry it
  std::optional<std::string> named;
  switch (client_kind_rules(r.kind).serve) {
    case ServeRule::node: named = named_node_id(r).node_id; break;
    case ServeRule::notes_node: {
      ClientMessage copy = r;
      named = take_notes_node_id(copy).node_id;
      break;
    }
    case ServeRule::workspace_node:
      if (auto id = workspace_node_id(r).node_id) named = id->to_string();
      break;
    case ServeRule::config_node:
      if (auto id = agent_config_node_id(r).node_id) named = id->to_string();
      break;
    default: return std::nullopt;
  }
  if (!named) return std::nullopt;
  auto node = Uuid::parse(*named);
  if (!node) return std::nullopt;
  if (auto here = Uuid::parse(*s.node_id); here && *here == *node) return std::nullopt;
  return *node;
}

// A request carried to another node is served there as the node's own (the node cannot tell
// which account sent it, so it would act with the daemon's rights): a session credential's is
// refused. Kept: the task runs another node answers with the account they belong to (this
// connection holds them to its own), and the node reads that tell of no account's work.
std::optional<std::string> other_node_refusal(const GateServices& s, const ClientMessage& r) {
  if (r.kind == K::CreateTask || r.kind == K::ListTaskRuns || r.kind == K::ListAgentModels ||
      r.kind == K::GetNodeControllers)
    return std::nullopt;
  auto node = other_node_named(s, r);
  if (!node) return std::nullopt;
  return refused(r, "it names node " + node->to_string() +
                        ", and a session credential acts only on its own node (the other node cannot tell whose "
                        "request it is). Run it from a session on that node, from the Wendro app or with the admin "
                        "token.");
}

std::optional<std::string> session_credential_rules(const GateServices& s, const SessionCredentialIdentity& c,
                                                    const ClientMessage& r) {
  std::string name(r.name());
  if (names_layout_slot(r)) return check_layout_slot_request(s.find_project, c, r);
  if (auto* t = r.get<client_message::CreateTask>()) {
    bool own_node = !t->node_id || (s.node_id && *t->node_id == *s.node_id);
    if (!own_node || !t->failover_nodes.empty())
      return refused(r,
                     "a session credential only controls work on its own node. Run it from the Wendro app or with "
                     "the admin token.");
    return task_env_refusal(name, t->env);
  }
  if (auto* t = r.get<client_message::UpdateTask>()) {
    if (t->env) return task_env_refusal(name, *t->env);
    return std::nullopt;
  }
  if (auto* save = r.get<client_message::SaveFactoryCard>()) {
    std::expected<std::optional<FactoryCard>, std::string> stored{std::nullopt};
    if (s.load_factory_card) {
      auto loaded = s.load_factory_card(save->card.id);
      if (loaded) stored = std::move(*loaded);
      else stored = std::unexpected(loaded.error().to_string());
    }
    std::optional<std::string> agent_rule;
    if (stored && *stored) agent_rule = factory_agent_refusal(s, c, name);
    return card_save_refusal(name, stored, save->card, agent_rule);
  }
  if (r.kind == K::SaveFactoryProject || r.kind == K::PatchFactoryProject || r.kind == K::SaveGithubAccount ||
      r.kind == K::CheckGithubApp || r.kind == K::CreateFactoryUser)
    if (auto refusal = factory_agent_refusal(s, c, name)) return refusal;
  if (auto* save = r.get<client_message::SaveGithubAccount>(); save && s.stored_github_account) {
    // Which nodes hold an account's token is the owner's call, made in the app.
    auto stored = s.stored_github_account(save->account.id);
    if (stored && (stored->host_node_id != save->account.host_node_id ||
                   stored->standby_node_ids != save->account.standby_node_ids))
      return refused(r, "a session credential cannot change the nodes that hold an account's token; do that in the app");
  }
  return std::nullopt;
}

void redact_value(json::Value& v) {
  if (v.is_object()) {
    auto& members = v.as_object();
    std::erase_if(members, [](const json::Member& m) { return m.key != "type" && toml::is_secret_key(m.key); });
    for (auto& m : members) redact_value(m.value);
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) redact_value(e);
  }
}

template <class P>
void force_run_as(ClientMessage& r, const std::optional<std::string>& user) {
  if (auto* p = r.payload.get<P>()) p->run_as_user = user;
}

}  // namespace

std::optional<std::string> restricted_identity_check(const ConnectionIdentity& identity, const ClientMessage& request) {
  if (identity.is_admin()) return std::nullopt;
  std::string name(request.name());
  if (auto* c = identity.session_credential()) {
    // Starting a session or an agent is open to a credential only for the slot of a saved
    // layout it names, which the kind's rules check.
    if (!allowed(request, kAccessSession) && !starts_layout_slot(request))
      return name + std::string(kSessionCredentialRefusal);
    if (c->session_id && !names_only_session(request, *c->session_id))
      return name + std::string(kSessionCredentialRefusal);
    return std::nullopt;
  }
  if (identity.member()) {
    if (allowed(request, kAccessMember)) return std::nullopt;
    return name + " is not permitted for a team member. Ask the node owner to run it.";
  }
  if (allowed(request, kAccessShare)) return std::nullopt;
  return name + " is not permitted over a factory share.";
}

std::optional<std::string> authorize_client_request(const GateServices& services, const ConnectionIdentity& identity,
                                                    const ClientMessage& request) {
  if (identity.is_admin()) return std::nullopt;
  if (auto pre = restricted_identity_check(identity, request)) return pre;
  if (auto* c = identity.session_credential()) {
    if (auto refusal = other_node_refusal(services, request)) return refusal;
    if (auto refusal = scope_refusal(services, *c, request)) return refusal;
    if (auto refusal = account_rule_refusal(services, *c, request)) return refusal;
    return session_credential_rules(services, *c, request);
  }
  if (auto* m = identity.member()) {
    const std::optional<std::string>* run_as = nullptr;
    if (auto* p = request.get<client_message::NewSession>()) run_as = &p->run_as_user;
    if (auto* p = request.get<client_message::CreateAgent>()) run_as = &p->run_as_user;
    if (auto* p = request.get<client_message::CreateTask>()) run_as = &p->run_as_user;
    if (run_as && (!*run_as || std::find(m->os_users.begin(), m->os_users.end(), **run_as) == m->os_users.end())) {
      std::string allowed;
      for (const auto& u : m->os_users) allowed += (allowed.empty() ? "" : ", ") + u;
      return refused(request, "team member " + m->display_name + " may not run as " +
                                  (*run_as ? **run_as : std::string("the daemon's own account")) + " (allowed: " +
                                  (allowed.empty() ? std::string("no OS user on this node") : allowed) +
                                  "). Ask the node owner to change your OS users under Settings > Members.");
    }
  }
  return std::nullopt;
}

void constrain_member_run_as(const MemberIdentity& member, ClientMessage& request) {
  auto fix = [&](std::optional<std::string>& run_as) {
    if (run_as && std::find(member.os_users.begin(), member.os_users.end(), *run_as) != member.os_users.end()) return;
    run_as = member.default_os_user;
  };
  if (auto* p = request.payload.get<client_message::NewSession>()) fix(p->run_as_user);
  if (auto* p = request.payload.get<client_message::CreateAgent>()) fix(p->run_as_user);
  if (auto* p = request.payload.get<client_message::CreateTask>()) fix(p->run_as_user);
}

void constrain_session_run_as(const SessionCredentialIdentity& credential, ClientMessage& request) {
  // Root is never a run-as account (nothing is switched to it): the sessions of a root daemon's
  // own account run without one, and so does the work they start, which then follows the
  // node's defaults (an agent is refused there rather than run as root).
  const auto account = credential.superuser ? std::nullopt : std::optional<std::string>(credential.os_user);
  force_run_as<client_message::NewSession>(request, account);
  force_run_as<client_message::CreateAgent>(request, account);
  force_run_as<client_message::CreateTask>(request, account);
  // A task whose account, command, folder or environment a session credential changes runs as
  // the credential's account from then on: else a program inside a session could set another
  // account, clear the run-as user (the task then falls back to the daemon's own account), or
  // point a task of another account at its command. An update that changes none of these (a
  // pause, a schedule, a name) leaves the task's account as it is.
  if (auto* p = request.payload.get<client_message::UpdateTask>())
    if (p->run_as_user.given() || p->executor || p->working_dir || p->env)
      p->run_as_user = account ? rec::Patch<std::string>::of(*account) : rec::Patch<std::string>::clear();
}

void stamp_share_request(const FactoryShareIdentity& share, ClientMessage& request) {
  auto stamp = [&](std::optional<ClientIdentity>& person) { person = share.acting; };
  if (auto* p = request.payload.get<client_message::SaveFactoryCard>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::MoveFactoryCard>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::MoveFactoryCardToProject>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::ApproveFactoryProposal>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::HoldFactoryCard>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::ReleaseFactoryCard>()) stamp(p->person);
  if (auto* p = request.payload.get<client_message::FactoryItemAction>()) stamp(p->person);
}

void adjust_request_for_identity(const ConnectionIdentity& identity, ClientMessage& request) {
  if (auto* m = identity.member()) constrain_member_run_as(*m, request);
  else if (auto* s = identity.factory_share()) stamp_share_request(*s, request);
  else if (auto* c = identity.session_credential()) {
    constrain_session_run_as(*c, request);
    constrain_session_project(*c, request);
  }
}

bool is_protected_task_env_key(std::string_view name) {
  if (name.size() < 3) return false;
  std::string up(name);
  for (char& ch : up)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  static constexpr std::array<std::string_view, 12> kExact{"LOCPATH",     "NLSPATH",          "NIS_PATH", "GCONV_PATH",
                                                           "GETCONF_DIR", "HOSTALIASES",      "LOCALDOMAIN",
                                                           "RES_OPTIONS", "GLIBC_TUNABLES",   "RESOLV_HOST_CONF",
                                                           "TZDIR",       "TMPDIR"};
  if (std::find(kExact.begin(), kExact.end(), up) != kExact.end()) return true;
  std::string_view u = up;
  return u.starts_with("LD_") || u.starts_with("DYLD_") || u.starts_with("MALLOC_");
}

std::optional<std::string> task_env_refusal(std::string_view request_name,
                                            const std::map<std::string, std::string>& env) {
  std::string names;
  for (const auto& [k, v] : env)
    if (is_protected_task_env_key(k)) names += (names.empty() ? "" : ", ") + k;
  if (names.empty()) return std::nullopt;
  return std::string(request_name) + " is refused: a session credential cannot set " + names +
         " in a task env. The task env is applied after the account switch, so the switch never sees it; this "
         "refusal is defence in depth against a root process loading code from it. Set it inside the task's "
         "command instead, or use the node admin token.";
}

std::optional<std::string> card_save_refusal(std::string_view request_name,
                                             const std::expected<std::optional<FactoryCard>, std::string>& stored,
                                             const FactoryCard& card,
                                             const std::optional<std::string>& factory_agent) {
  std::string name(request_name);
  if (!stored) return name + " is refused: the card could not be checked (" + stored.error() + ")";
  if (!*stored) {
    bool proposal = card.column == FactoryColumn::Backlog && !card.removed &&
                    std::holds_alternative<FactoryCardAuthor::Employee>(card.author.v) && !card.run_id &&
                    !card.claimed_by && !card.hold;
    if (proposal) return std::nullopt;
    return name + " is refused: a session credential files a new card only as a Backlog proposal";
  }
  if (factory_agent) return factory_agent;
  const FactoryCard& old = **stored;
  std::string changed;
  auto check = [&](bool differs, std::string_view label) {
    if (differs) changed += (changed.empty() ? "" : ", ") + std::string(label);
  };
  check(card.board_id != old.board_id, "board");
  check(card.source != old.source, "linked issue");
  check(card.recipe != old.recipe, "recipe");
  check(card.agent != old.agent, "agent");
  check(card.parent_id != old.parent_id, "parent");
  check(card.depends_on != old.depends_on, "dependencies");
  check(card.run_as_user != old.run_as_user, "run-as user");
  check(card.stages != old.stages, "stages");
  if (changed.empty()) return std::nullopt;
  return name + " is refused: an agent edits a card's title, brief, labels and acceptance checks; its " + changed +
         " stay with the owner";
}

std::optional<std::string> redact_for_session_credential(std::string_view frame) {
  auto v = json::parse(frame);
  if (!v || !v->is_object()) return std::nullopt;
  redact_value(*v);
  return json::to_compact(*v);
}

}  // namespace wendro::daemon
