// The per-kind request tables, generated from the serve column of kinds.def. Kinds outside a
// rule get its "other" answer; the payload type of each kind has the kind's own name.

#include "protocol/client_message/request_properties.hpp"

#include <utility>
#include <variant>

#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/client_message/routing.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro {
namespace {

using K = ClientMessageKind;

// The `node_id` member of a node-selecting kind's payload: text for the notes and report
// kinds, a UUID for the others; none when the request has no payload (it then names no node).
using NodeField = std::variant<std::monostate, std::optional<std::string>*, std::optional<Uuid>*>;

template <class P>
NodeField node_field_of(ClientMessage& request) {
  P* p = request.payload.get<P>();
  return p ? NodeField{&p->node_id} : NodeField{};
}

// The account a failed GitLab request names; saving an account names the account saved.
std::optional<Uuid> gitlab_account(const client_message::SaveGitlabAccount& p) { return p.account.id; }
std::optional<Uuid> gitlab_account(const client_message::DeleteGitlabAccount& p) { return p.id; }
template <class P>
std::optional<Uuid> gitlab_account(const P& p) {
  return p.account_id;
}

// The cases below are generated from the serve column: the node-selecting rules become cases
// of node_field, the GitLab rule cases of gitlab_error_reply, every other rule nothing.
#define WENDRO_KIND(Name, tag, shape, route, access, serve) WENDRO_RULE_##serve(Name)
#define WENDRO_RULE_local(Name)
#define WENDRO_RULE_handshake(Name)
#define WENDRO_RULE_internal(Name)
#define WENDRO_RULE_connection(Name)
#define WENDRO_RULE_member_files(Name)
#define WENDRO_RULE_plugin_run(Name)
#define WENDRO_RULE_factory(Name)
#define WENDRO_RULE_session(Name)
#define WENDRO_RULE_session_stream(Name)
#define WENDRO_RULE_project(Name)
#define WENDRO_RULE_agent(Name)
#define WENDRO_RULE_account(Name)
#define WENDRO_RULE_merged(Name)
#define WENDRO_RULE_handoff(Name)
#define WENDRO_RULE_node(Name) WENDRO_NAMED_NODE_CASE(Name)
#define WENDRO_RULE_workspace_node(Name) WENDRO_NODE_CASE(Name)
#define WENDRO_RULE_config_node(Name) WENDRO_NODE_CASE(Name)
#define WENDRO_RULE_notes_node(Name) WENDRO_NODE_CASE(Name)
#define WENDRO_RULE_report_node(Name) WENDRO_NODE_CASE(Name)
#define WENDRO_RULE_gitlab(Name) WENDRO_GITLAB_CASE(Name)

#define WENDRO_NODE_CASE(Name) \
  case K::Name:                \
    return node_field_of<client_message::Name>(request);
#define WENDRO_GITLAB_CASE(Name)
#define WENDRO_NAMED_NODE_CASE(Name)
NodeField node_field(ClientMessage& request) {
  switch (request.kind) {
#include "protocol/client_message/kinds.def"
    default:
      return NodeField{};
  }
}
#undef WENDRO_NODE_CASE
#undef WENDRO_GITLAB_CASE
#undef WENDRO_NAMED_NODE_CASE

// The `node_id` of a kind served on a named node, as text: a UUID in its canonical form.
std::optional<std::string> node_text(const Uuid& id) { return id.to_string(); }
std::optional<std::string> node_text(const std::optional<Uuid>& id) {
  return id ? std::optional<std::string>(id->to_string()) : std::nullopt;
}
std::optional<std::string> node_text(const std::string& id) { return id; }
std::optional<std::string> node_text(const std::optional<std::string>& id) { return id; }

// A kind of the rule carries a selector, whose node is the field's value; any other carries none.
template <class Id>
NodeSelector<Id> selector(const ClientMessage& request, ServeRule rule, bool take) {
  if (client_kind_rules(request.kind).serve != rule) return NodeSelector<Id>::none();
  auto field = node_field(const_cast<ClientMessage&>(request));
  auto** id = std::get_if<std::optional<Id>*>(&field);
  if (!id) return NodeSelector<Id>::of(std::nullopt);
  return NodeSelector<Id>::of(take ? std::exchange(**id, std::nullopt) : **id);
}

}  // namespace

bool is_member_file_request(ClientMessageKind kind) { return client_kind_rules(kind).serve == ServeRule::member_files; }

bool is_plugin_run_request(const ClientMessage& request) {
  return client_kind_rules(request.kind).serve == ServeRule::plugin_run;
}

NodeSelector<std::string> take_notes_node_id(ClientMessage& request) {
  return selector<std::string>(request, ServeRule::notes_node, true);
}

NodeSelector<std::string> take_report_node_id(ClientMessage& request) {
  return selector<std::string>(request, ServeRule::report_node, true);
}

NodeSelector<Uuid> agent_config_node_id(const ClientMessage& request) {
  return selector<Uuid>(request, ServeRule::config_node, false);
}

NodeSelector<Uuid> workspace_node_id(const ClientMessage& request) {
  return selector<Uuid>(request, ServeRule::workspace_node, false);
}

#define WENDRO_NODE_CASE(Name)
#define WENDRO_NAMED_NODE_CASE(Name)
#define WENDRO_GITLAB_CASE(Name)                                                            \
  case K::Name:                                                                             \
    if (const auto* p = request.get<client_message::Name>()) account = gitlab_account(*p); \
    break;
ServerMessage gitlab_error_reply(const ClientMessage& request, std::string message) {
  std::optional<Uuid> account;
  switch (request.kind) {
#include "protocol/client_message/kinds.def"
    default:
      break;
  }
  return ServerMessage::make(server_message::GitlabError{.account_id = account, .message = std::move(message)});
}
#undef WENDRO_NODE_CASE
#undef WENDRO_GITLAB_CASE
#undef WENDRO_NAMED_NODE_CASE

#define WENDRO_NODE_CASE(Name)
#define WENDRO_GITLAB_CASE(Name)
#define WENDRO_NAMED_NODE_CASE(Name)                                                      \
  case K::Name:                                                                           \
    if (const auto* p = request.get<client_message::Name>()) return NodeSelector<std::string>::of(node_text(p->node_id)); \
    return NodeSelector<std::string>::of(std::nullopt);
NodeSelector<std::string> named_node_id(const ClientMessage& request) {
  switch (request.kind) {
#include "protocol/client_message/kinds.def"
    default:
      return NodeSelector<std::string>::none();
  }
}
#undef WENDRO_NODE_CASE
#undef WENDRO_GITLAB_CASE
#undef WENDRO_NAMED_NODE_CASE
#undef WENDRO_KIND

}  // namespace wendro
