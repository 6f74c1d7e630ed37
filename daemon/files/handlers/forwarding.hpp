#pragma once
// Files that another node of the cluster holds. A request naming another node in `node_id`, or
// naming a project stored for another node, is sent there unchanged, and that node's last reply
// is the answer (it names the serving node, so a client reads a prepared archive from there).
// Every failure of the way there is answered in the request's own error reply. A node that runs
// alone serves every `node_id` itself.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/files/files_services.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::files {

inline constexpr std::string_view kRemoteTargetStandalone = "target node is remote but this daemon is standalone";
inline constexpr std::string_view kRemoteProjectStandalone = "project lives on another node but this daemon is standalone";

// The node that serves a request naming `node_id`: none when this node does (no `node_id`, this
// node's own id, or any id on a node that is not part of a cluster), else the named node.
std::optional<Uuid> node_elsewhere(const FilesServices& services, const std::optional<Uuid>& node_id);

// How long a forwarded file request may take on the serving node: an archive build 1800 s, an
// archive read or an upload window 600 s, anything else 30 s.
std::chrono::seconds file_forward_timeout(ClientMessageKind kind);

// Sends `request` to `node` and answers the last message of its reply. `refusal` makes the
// request's error reply from a text: `fallback` when this node has no link to the cluster,
// "failed to reach peer node: {}", "invalid response from peer: {}", "peer returned no message".
boost::asio::awaitable<ServerMessage> forward_file_request(const FilesServices& services, const Uuid& node,
                                                           const ClientMessage& request, std::string_view fallback,
                                                           std::function<ServerMessage(std::string)> refusal);

// The archive requests' way there (builds and chunk reads): `forward_file_request` with the
// archive replies for its failures, `archive_error` for a prepare and `fs_chunk_error` for a
// chunk read.
boost::asio::awaitable<ServerMessage> forward_archive_request(const FilesServices& services, const Uuid& node,
                                                              const ClientMessage& request, std::string_view fallback);
// The builds' form (`fs_prepare_archive`, `prepare_project_archive`) of the above; another
// kind is answered `archive_error` without being sent.
boost::asio::awaitable<ServerMessage> forward_archive_build(const FilesServices& services, const Uuid& node,
                                                            const ClientMessage& build, std::string_view fallback);

}  // namespace wendro::daemon::files
