#pragma once
// What a client says it is, the client connections of a node, and the non-fatal notices the
// daemon sends one client connection.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro {

struct ClientKind {
  struct App {
    std::optional<std::string> platform;
    std::optional<std::string> app_version;
  };
  struct Cli {
    std::optional<std::string> platform;
  };
  std::variant<App, Cli> v;
};
REC_DECLARE(ClientKind::App)
REC_DECLARE(ClientKind::Cli)
REC_DECLARE(ClientKind)

struct ConnectedClientInfo {
  std::string connection_id;
  std::optional<ClientKind> kind;
  std::optional<std::string> name;
  std::string peer;  // remote address and port
  std::int64_t connected_at = 0;  // seconds since the Unix epoch
};
REC_DECLARE(ConnectedClientInfo)

enum class ClientNoticeLevel : std::uint8_t { Info, Warning };
REC_DECLARE(ClientNoticeLevel)

enum class ClientNoticeCode : std::uint8_t { ClusterOwnerLookup, OutputLagged, OutputBackpressure };
REC_DECLARE(ClientNoticeCode)

struct ClientNotice {
  ClientNoticeLevel level{};
  ClientNoticeCode code{};
  std::string message;
  std::optional<std::string> detail;
  std::optional<Uuid> session_id;
};
REC_DECLARE(ClientNotice)

// The notices the daemon sends, each about one session.
ClientNotice owner_lookup_notice(const Uuid& session_id);
ClientNotice output_lagged_notice(const Uuid& session_id, std::uint64_t skipped_chunks);
ClientNotice output_shed_notice(const Uuid& session_id);

}  // namespace wendro
