#pragma once
// Small fixed tables over the kinds of client requests: which go to a team member's file
// worker, which name the node that serves them, which are plugin calls, and how a failed GitLab
// request becomes its error reply. Each answer depends on the kind (and at most one field), and
// none allocates, blocks or fails.

#include <optional>
#include <string>
#include <utility>

#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro {

// The node a request names by its kind's `node_id`. A kind without the field carries no
// selector (`carried` false); a kind with it carries one, whose `node_id` may still be absent,
// meaning this node.
template <class Id>
struct NodeSelector {
  bool carried = false;
  std::optional<Id> node_id;

  static NodeSelector none() { return {}; }
  static NodeSelector of(std::optional<Id> id) { return {true, std::move(id)}; }
  friend bool operator==(const NodeSelector&, const NodeSelector&) = default;
};

// The project and node file kinds that a team member's connection hands to the member file
// worker. File search is not one: it is served off the loop by itself.
bool is_member_file_request(ClientMessageKind kind);

// For the notes, vault and notes settings kinds: moves the request's `node_id` out (leaving the
// request without one) so that the request can be forwarded to that node and served there
// locally. Every other kind, the OpenRouter settings included, carries no selector and is left
// as it is.
NodeSelector<std::string> take_notes_node_id(ClientMessage& request);

// The same for the report kinds that act on one stored report; posting, listing, marking read
// and listing tags carry no selector.
NodeSelector<std::string> take_report_node_id(ClientMessage& request);

// Reads (without taking) the node of the agent document and asset requests that act on a
// node's files; every other kind carries no selector, which callers treat as this node.
NodeSelector<Uuid> agent_config_node_id(const ClientMessage& request);

// Reads the node of the workspace creation requests (`create_agent_workspace`,
// `create_workspace_project`); every other kind carries no selector.
NodeSelector<Uuid> workspace_node_id(const ClientMessage& request);

// Reads the node a request of a kind served on a named node (the `node` place) names by its
// `node_id`, as text (a UUID field in its canonical form); every other kind carries no selector.
NodeSelector<std::string> named_node_id(const ClientMessage& request);

// The plugin calls served on a path of their own: inspecting, status, log, views and commands.
bool is_plugin_run_request(const ClientMessage& request);

// The `gitlab_error` reply to a failed GitLab request: `message` as given, `account_id` the
// account the request names (for saving an account, its own id), absent for any other kind.
ServerMessage gitlab_error_reply(const ClientMessage& request, std::string message);

}  // namespace wendro
