#pragma once
// Serving one vault file request kind: on the node the request names (forwarded), else here on
// the blocking pool. The kinds register in two groups, each in a file of its own
// (daemon/notes/handlers/files.cpp, daemon/notes/handlers/entries.cpp); add_notes_handlers joins them.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "daemon/notes/handlers/requests.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/request_properties.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/files/notes.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/run_blocking.hpp"

namespace wendro::notes {

inline constexpr std::chrono::seconds kNotesForwardLimit{120};

// Sets `node_id` on every reply kind of the notes and vault requests (replacing what it held).
void stamp_reply_node_id(ServerMessage& reply, const std::optional<std::string>& node_id);

// The local part of a request: its vault chosen from the configuration, the operation run. A
// session credential's request is served only where its account may reach the vault.
ServerMessage serve_here(const NotesServices& services, const ClientMessage& request, const std::optional<std::string>& node_id,
                         const daemon::SessionCredentialIdentity* credential = nullptr);

template <class P>
void add_note_handler(daemon::server::HandlerTable& table, const std::shared_ptr<const NotesServices>& services,
                      const std::shared_ptr<daemon::server::PeerForwarder>& cluster, const std::optional<Uuid>& node_id) {
  namespace sm = server_message;
  table.on<P>([services, cluster, node_id](daemon::server::RequestContext ctx, P& payload) -> boost::asio::awaitable<std::vector<ServerMessage>> {
    const daemon::IdentityHandle identity = ctx.identity;
    const daemon::SessionCredentialIdentity* credential = identity ? identity->session_credential() : nullptr;
    ClientMessage request = ClientMessage::make(std::move(payload));
    auto named = take_notes_node_id(request).node_id;
    if (named && named->empty()) named.reset();
    std::vector<ServerMessage> replies;
    std::optional<Uuid> elsewhere;
    if (named) {
      if (!cluster) {
        replies.push_back(notes_request_error_reply(
            request, named, "cannot route Notes to an explicit node while this daemon is not clustered"));
        co_return replies;
      }
      auto parsed = Uuid::parse(*named);
      if (!parsed) {
        replies.push_back(notes_request_error_reply(request, named, "invalid node_id: expected a UUID"));
        co_return replies;
      }
      if (!node_id || *parsed != *node_id) elsewhere = *parsed;
    }
    // A peer reaches only the vaults that list it, whatever it names.
    if (ctx.forwarded_from && services->config) {
      auto config = services->config->snapshot();
      if (auto refused = config ? forwarded_vault_refusal(*config, request, ctx.forwarded_from->to_string()) : std::nullopt) {
        replies.push_back(notes_request_error_reply(request, named, std::move(*refused)));
        co_return replies;
      }
    }
    if (elsewhere && credential) {
      // The other node cannot tell which account the credential acts for.
      replies.push_back(notes_request_error_reply(request, named, "a session credential reaches the vaults of its own node only"));
      co_return replies;
    }
    if (elsewhere) {
      daemon::server::RefusalReply refusal = [request, named](std::string message) {
        return notes_request_error_reply(request, named, std::move(message));
      };
      ServerMessage reply = co_await daemon::server::forward_request_to_node_with_timeout(
          cluster.get(), *elsewhere, request, kNotesForwardLimit, daemon::server::kNotInCluster, std::move(refusal));
      replies.push_back(attach_note_error_detail(std::move(reply), request, named));
      co_return replies;
    }
    auto call = [&services, &request, &named, credential]() -> ServerMessage {
      try {
        return serve_here(*services, request, named, credential);
      } catch (const std::exception& e) {
        return notes_request_error_reply(request, named, fmt::format("notes task failed: {}", e.what()));
      }
    };
    if (services->blocking) {
      ServerMessage reply = co_await run_blocking(*services->blocking, call);
      replies.push_back(std::move(reply));
    } else {
      replies.push_back(call());
    }
    co_return replies;
  });
}

// The note file kinds (list, read, write, create, chunks) and the entry kinds (upload, delete,
// rename, copy, folders, colours, search), in the order add_notes_handlers registers them.
void add_note_file_handlers(daemon::server::HandlerTable& table, const std::shared_ptr<const NotesServices>& services,
                            const std::shared_ptr<daemon::server::PeerForwarder>& cluster, const std::optional<Uuid>& node_id);
void add_note_entry_handlers(daemon::server::HandlerTable& table, const std::shared_ptr<const NotesServices>& services,
                              const std::shared_ptr<daemon::server::PeerForwarder>& cluster, const std::optional<Uuid>& node_id);
// The vault list and a vault's settings: list, create, delete, read and write settings.
void add_vault_list_handlers(daemon::server::HandlerTable& table, const std::shared_ptr<const NotesServices>& services,
                             const std::shared_ptr<daemon::server::PeerForwarder>& cluster, const std::optional<Uuid>& node_id);
// The requests on a vault's bucket: a sync now and the connection test.
void add_note_bucket_handlers(daemon::server::HandlerTable& table, const std::shared_ptr<const NotesServices>& services,
                              const std::shared_ptr<daemon::server::PeerForwarder>& cluster, const std::optional<Uuid>& node_id);

}  // namespace wendro::notes
