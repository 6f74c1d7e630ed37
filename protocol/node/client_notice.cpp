/*
 * Declares the JSON forms of a client's kind, a node's connected clients and the client notices,
 * and builds the notices. Each builder fills the ClientNotice fields by position, so reordering
 * that struct means reordering the initialisers here too. The session id is copied into the
 * notice, which doesn't depend on the caller's Uuid afterwards.
 */
#include "protocol/node/client_notice.hpp"

#include <fmt/format.h>

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_VARIANT(ClientKind, App, F(platform).opt_or_none(), F(app_version).opt_or_none())
REC_VARIANT(ClientKind, Cli, F(platform).opt_or_none())
REC_TAGGED(ClientKind, "kind", T(App, "app"), T(Cli, "cli"))

REC_RECORD(ConnectedClientInfo, F(connection_id).req(), F(kind).opt_or_none(), F(name).opt_or_none(),
           F(peer).req(), F(connected_at).req())

REC_ENUM(ClientNoticeLevel, V(Info, "info"), V(Warning, "warning"))
REC_ENUM(ClientNoticeCode, V(ClusterOwnerLookup, "cluster_owner_lookup"), V(OutputLagged, "output_lagged"),
         V(OutputBackpressure, "output_backpressure"))

REC_RECORD(ClientNotice, F(level).req(), F(code).req(), F(message).req(), F(detail).opt_or_none().omit_absent(),
           F(session_id).opt_or_none().omit_absent())

namespace {
// Both warnings share this message, so only their detail text tells a reader which case occurred.
constexpr const char* kFallingBehind = "This client is falling behind on live session output.";
}

ClientNotice owner_lookup_notice(const Uuid& session_id) {
  return {ClientNoticeLevel::Info, ClientNoticeCode::ClusterOwnerLookup,
          "Wendro is still locating the session owner in cluster state.",
          "This attach is routing through the current leader and can take a moment longer than usual.", session_id};
}

ClientNotice output_lagged_notice(const Uuid& session_id, std::uint64_t skipped_chunks) {
  // The plural ending is dropped at exactly 1: a count of 1 gives "1 buffered output chunk", while
  // 0 gives "0 buffered output chunks".
  return {ClientNoticeLevel::Warning, ClientNoticeCode::OutputLagged, kFallingBehind,
          fmt::format("Wendro skipped {} buffered output chunk{} while catching up.", skipped_chunks,
                      skipped_chunks == 1 ? "" : "s"),
          session_id};
}

ClientNotice output_shed_notice(const Uuid& session_id) {
  return {ClientNoticeLevel::Warning, ClientNoticeCode::OutputLagged, kFallingBehind,
          "Wendro briefly skipped live output to keep this connection responsive; it will replay the missed lines.",
          session_id};
}

}  // namespace wendro
