/*
 * Builds the error body through the JSON serializer rather than by joining strings, so quotes in a
 * message cannot break it.
 */
#include "daemon/server/http/routes/json_error_reply.hpp"

#include "util/json/writer.hpp"

namespace wendro::daemon::server {

Response json_error_reply(const Request& request, unsigned status, std::string message) {
  return Response::text(request, status, "application/json",
                        json::to_compact(json::Value(json::Object{{"error", std::move(message)}})));
}

}  // namespace wendro::daemon::server
