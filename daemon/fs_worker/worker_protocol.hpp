#pragma once
// The member file worker's line protocol: the daemon writes one request per line on the
// worker's standard input, the worker answers each with one reply line on its standard output,
// in the order the requests finish; the `id` matches them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/project/project.hpp"
#include "util/error.hpp"

namespace wendro::daemon::fs_worker {

struct WorkerRequest {
  std::uint64_t id = 0;
  std::string node_id;             // copied into the node file replies
  std::optional<Project> project;  // the one project a project request may reach
  ClientMessage msg;
};

// Errors: the JSON syntax error, "missing field `id`" and the like, the request's own.
Result<WorkerRequest> read_worker_request(std::string_view line);
// {"id":..,"node_id":..,"project":..|null,"msg":..}, no line end.
std::string worker_request_line(const WorkerRequest& request);

// {"id":..,"msgs":[..]} from the replies' JSON texts, no line end.
std::string worker_reply_line(std::uint64_t id, const std::vector<std::string>& message_texts);

struct WorkerReply {
  std::uint64_t id = 0;
  std::vector<std::string> message_texts;  // each one server message's JSON text
};
Result<WorkerReply> read_worker_reply(std::string_view line);

}  // namespace wendro::daemon::fs_worker
