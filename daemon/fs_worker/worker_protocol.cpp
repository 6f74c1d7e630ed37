/*
 * Turns requests and replies into single JSON lines and back, one writer and one reader for each
 * direction. The readers check the fields in turn and return the first error, so a line is
 * accepted whole or not at all. The writers put the outer object together as text and leave the
 * inner values to their own serializers.
 */
#include "daemon/fs_worker/worker_protocol.hpp"

#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::fs_worker {

namespace {

Result<json::Value> parse_object(std::string_view line) {
  auto value = json::parse(line);
  // The offset counts from the start of this line, not of the stream.
  if (!value) return failf("{} at byte {}", value.error().message, value.error().offset);
  if (!value->is_object()) return fail("expected a JSON object");
  return std::move(*value);
}

Result<std::uint64_t> read_id(const json::Value& v) {
  const auto* id = v.find("id");
  if (!id) return fail("missing field `id`");
  // An id of -1 or "7" is refused here, so a reply cannot be matched through a converted number.
  if (!id->is_unsigned()) return fail("`id` must be an unsigned integer");
  return id->as_unsigned();
}

}  // namespace

Result<WorkerRequest> read_worker_request(std::string_view line) {
  auto v = parse_object(line);
  if (!v) return std::unexpected(v.error());
  WorkerRequest out;
  auto id = read_id(*v);
  if (!id) return std::unexpected(id.error());
  out.id = *id;
  const auto* node = v->find("node_id");
  if (!node) return fail("missing field `node_id`");
  if (!node->is_string()) return fail("`node_id` must be a string");
  out.node_id = node->as_string();
  // A missing `project` and an explicit null both leave the request without a project; anything
  // else must read as a whole project.
  if (const auto* project = v->find("project"); project && !project->is_null()) {
    auto read = rec::read<Project>(*project);
    if (!read) return std::unexpected(std::move(read.error()).context("project"));
    out.project = std::move(*read);
  }
  const auto* msg = v->find("msg");
  if (!msg) return fail("missing field `msg`");
  auto request = read_client_message_value(*msg);
  if (!request) return std::unexpected(std::move(request.error()).context("msg"));
  out.msg = std::move(*request);
  return out;
}

std::string worker_request_line(const WorkerRequest& request) {
  // The doubled brace is the format string's escape for one: id 7 gives {"id":7,"node_id": and the
  // value follows.
  std::string out = fmt::format(R"({{"id":{},"node_id":)", request.id);
  {
    // The writer quotes and escapes the text, so a quote or line break in the node id cannot end
    // the string or the line early.
    json::Writer w;
    w.string(request.node_id);
    out += w.take();
  }
  out += R"(,"project":)";
  out += request.project ? rec::to_json(*request.project) : std::string("null");
  out += R"(,"msg":)";
  write_client_message(request.msg, out);
  out += '}';
  return out;
}

std::string worker_reply_line(std::uint64_t id, const std::vector<std::string>& message_texts) {
  std::string out = fmt::format(R"({{"id":{},"msgs":[)", id);
  // The texts are joined as they are, so each must be valid JSON without a raw line break. Id 7
  // with {"a":1} and {"b":2} gives {"id":7,"msgs":[{"a":1},{"b":2}]}; no texts give an empty list.
  for (std::size_t i = 0; i < message_texts.size(); ++i) {
    if (i) out += ',';
    out += message_texts[i];
  }
  out += "]}";
  return out;
}

Result<WorkerReply> read_worker_reply(std::string_view line) {
  auto v = parse_object(line);
  if (!v) return std::unexpected(v.error());
  WorkerReply out;
  auto id = read_id(*v);
  if (!id) return std::unexpected(id.error());
  out.id = *id;
  const auto* msgs = v->find("msgs");
  if (!msgs || !msgs->is_array()) return fail("`msgs` must be a list");
  // Each message is checked by reading it, and kept as its own text.
  for (const auto& m : msgs->as_array()) {
    // One unreadable message rejects the whole reply, including the messages before it.
    auto message = read_server_message_value(m);
    if (!message) return std::unexpected(std::move(message.error()).context("msgs"));
    out.message_texts.push_back(to_json(*message));
  }
  return out;
}

}  // namespace wendro::daemon::fs_worker
