// The per-kind request tables, generated from the serve column of kinds.def. Kinds outside a
// rule get its "other" answer; the payload type of each kind has the kind's own name.

#include "protocol/client_message/request_properties.hpp"

#include <utility>

#include "protocol/client_message/agents.hpp"
#include "protocol/client_message/files.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/client_message/routing.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/ssh_agents.hpp"
#include "protocol/server_message/forges.hpp"

namespace wendro {
namespace {

using K = ClientMessageKind;

// A listed kind carries a selector even when its payload is missing (a request built without
// one): it then names no node, so it is served here.
template <class P>
NodeSelector<std::string> take_node_id(ClientMessage& request) {
  P* p = request.payload.get<P>();
  return NodeSelector<std::string>::of(p ? std::exchange(p->node_id, std::nullopt) : std::nullopt);
}

template <class P>
NodeSelector<Uuid> read_node_id(const ClientMessage& request) {
  const P* p = request.get<P>();
  return NodeSelector<Uuid>::of(p ? p->node_id : std::nullopt);
}

// The account a failed GitLab request names; saving an account names the account saved.
std::optional<Uuid> gitlab_account(const client_message::SaveGitlabAccount& p) { return p.account.id; }
std::optional<Uuid> gitlab_account(const client_message::DeleteGitlabAccount& p) { return p.id; }
template <class P>
std::optional<Uuid> gitlab_account(const P& p) {
  return p.account_id;
}

}  // namespace

bool is_member_file_request(ClientMessageKind kind) { return client_kind_rules(kind).serve == ServeRule::member_files; }

bool is_plugin_run_request(const ClientMessage& request) {
  return client_kind_rules(request.kind).serve == ServeRule::plugin_run;
}

// The cases below are generated from the serve column: each function defines the one rule it
// acts on as a case, every other rule expanding to nothing.
#define WENDRO_TAKE(Name) \
  case K::Name:           \
    return take_node_id<client_message::Name>(request);
#define WENDRO_READ(Name) \
  case K::Name:           \
    return read_node_id<client_message::Name>(request);
#define WENDRO_GITLAB(Name)                                                                 \
  case K::Name:                                                                             \
    if (const auto* p = request.get<client_message::Name>()) account = gitlab_account(*p); \
    break;
#define WENDRO_KIND(Name, tag, shape, route, access, serve) WENDRO_RULE_##serve(Name)

#define WENDRO_RULE_local(Name)
#define WENDRO_RULE_handshake(Name)
#define WENDRO_RULE_internal(Name)
#define WENDRO_RULE_connection(Name)
#define WENDRO_RULE_workspace_node(Name)
#define WENDRO_RULE_config_node(Name)
#define WENDRO_RULE_notes_node(Name) WENDRO_TAKE(Name)
#define WENDRO_RULE_report_node(Name)
#define WENDRO_RULE_member_files(Name)
#define WENDRO_RULE_plugin_run(Name)
#define WENDRO_RULE_gitlab(Name)
NodeSelector<std::string> take_notes_node_id(ClientMessage& request) {
  switch (request.kind) {
#include "protocol/client_message/kinds.def"
    default:
      return NodeSelector<std::string>::none();
  }
}
#undef WENDRO_RULE_local
#undef WENDRO_RULE_handshake
#undef WENDRO_RULE_internal
#undef WENDRO_RULE_connection
#undef WENDRO_RULE_workspace_node
#undef WENDRO_RULE_config_node
#undef WENDRO_RULE_notes_node
#undef WENDRO_RULE_report_node
#undef WENDRO_RULE_member_files
#undef WENDRO_RULE_plugin_run
#undef WENDRO_RULE_gitlab

#define WENDRO_RULE_local(Name)
#define WENDRO_RULE_handshake(Name)
#define WENDRO_RULE_internal(Name)
#define WENDRO_RULE_connection(Name)
#define WENDRO_RULE_workspace_node(Name)
#define WENDRO_RULE_config_node(Name)
#define WENDRO_RULE_notes_node(Name)
#define WENDRO_RULE_report_node(Name) WENDRO_TAKE(Name)
#define WENDRO_RULE_member_files(Name)
#define WENDRO_RULE_plugin_run(Name)
#define WENDRO_RULE_gitlab(Name)
NodeSelector<std::string> take_report_node_id(ClientMessage& request) {
  switch (request.kind) {
#include "protocol/client_message/kinds.def"
    default:
      return NodeSelector<std::string>::none();
  }
}
#undef WENDRO_RULE_local
#undef WENDRO_RULE_handshake
#undef WENDRO_RULE_internal
#undef WENDRO_RULE_connection
#undef WENDRO_RULE_workspace_node
#undef WENDRO_RULE_config_node
#undef WENDRO_RULE_notes_node
#undef WENDRO_RULE_report_node
#undef WENDRO_RULE_member_files
#undef WENDRO_RULE_plugin_run
#undef WENDRO_RULE_gitlab

#define WENDRO_RULE_local(Name)
#define WENDRO_RULE_handshake(Name)
#define WENDRO_RULE_internal(Name)
#define WENDRO_RULE_connection(Name)
#define WENDRO_RULE_workspace_node(Name) WENDRO_READ(Name)
#define WENDRO_RULE_config_node(Name)
#define WENDRO_RULE_notes_node(Name)
#define WENDRO_RULE_report_node(Name)
#define WENDRO_RULE_member_files(Name)
#define WENDRO_RULE_plugin_run(Name)
#define WENDRO_RULE_gitlab(Name)
NodeSelector<Uuid> workspace_node_id(const ClientMessage& request) {
  switch (request.kind) {
#include "protocol/client_message/kinds.def"
    default:
      return NodeSelector<Uuid>::none();
  }
}
#undef WENDRO_RULE_local
#undef WENDRO_RULE_handshake
#undef WENDRO_RULE_internal
#undef WENDRO_RULE_connection
#undef WENDRO_RULE_workspace_node
#undef WENDRO_RULE_config_node
#undef WENDRO_RULE_notes_node
#undef WENDRO_RULE_report_node
#undef WENDRO_RULE_member_files
#undef WENDRO_RULE_plugin_run
#undef WENDRO_RULE_gitlab

#define WENDRO_RULE_local(Name)
#define WENDRO_RULE_handshake(Name)
#define WENDRO_RULE_internal(Name)
#define WENDRO_RULE_connection(Name)
#define WENDRO_RULE_workspace_node(Name)
#define WENDRO_RULE_config_node(Name) WENDRO_READ(Name)
#define WENDRO_RULE_notes_node(Name)
#define WENDRO_RULE_report_node(Name)
#define WENDRO_RULE_member_files(Name)
#define WENDRO_RULE_plugin_run(Name)
#define WENDRO_RULE_gitlab(Name)
NodeSelector<Uuid> agent_config_node_id(const ClientMessage& request) {
  switch (request.kind) {
#include "protocol/client_message/kinds.def"
    default:
      return NodeSelector<Uuid>::none();
  }
}
#undef WENDRO_RULE_local
#undef WENDRO_RULE_handshake
#undef WENDRO_RULE_internal
#undef WENDRO_RULE_connection
#undef WENDRO_RULE_workspace_node
#undef WENDRO_RULE_config_node
#undef WENDRO_RULE_notes_node
#undef WENDRO_RULE_report_node
#undef WENDRO_RULE_member_files
#undef WENDRO_RULE_plugin_run
#undef WENDRO_RULE_gitlab

#define WENDRO_RULE_local(Name)
#define WENDRO_RULE_handshake(Name)
#define WENDRO_RULE_internal(Name)
#define WENDRO_RULE_connection(Name)
#define WENDRO_RULE_workspace_node(Name)
#define WENDRO_RULE_config_node(Name)
#define WENDRO_RULE_notes_node(Name)
#define WENDRO_RULE_report_node(Name)
#define WENDRO_RULE_member_files(Name)
#define WENDRO_RULE_plugin_run(Name)
#define WENDRO_RULE_gitlab(Name) WENDRO_GITLAB(Name)
ServerMessage gitlab_error_reply(const ClientMessage& request, std::string message) {
  std::optional<Uuid> account;
  switch (request.kind) {
#include "protocol/client_message/kinds.def"
    default:
      break;
  }
  return ServerMessage::make(server_message::GitlabError{.account_id = account, .message = std::move(message)});
}
#undef WENDRO_RULE_local
#undef WENDRO_RULE_handshake
#undef WENDRO_RULE_internal
#undef WENDRO_RULE_connection
#undef WENDRO_RULE_workspace_node
#undef WENDRO_RULE_config_node
#undef WENDRO_RULE_notes_node
#undef WENDRO_RULE_report_node
#undef WENDRO_RULE_member_files
#undef WENDRO_RULE_plugin_run
#undef WENDRO_RULE_gitlab

#undef WENDRO_KIND
#undef WENDRO_TAKE
#undef WENDRO_READ
#undef WENDRO_GITLAB

}  // namespace wendro
