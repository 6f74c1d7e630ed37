/*
 * Serves tools over JSON-RPC, one message per line in and one per line out. run_stdio_server reads
 * a line, has answer_line turn it into a response or nothing, writes that and only then reads on,
 * so answers leave in the order of the requests. A failed tool call is an ordinary result marked
 * as an error, while an unknown method gets a JSON-RPC error. Bad JSON is logged and skipped, but
 * a read error, a write error or invalid UTF-8 ends the loop.
 */
#include "client/mcp/jsonrpc/stdio.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/mcp/jsonrpc/line_reader.hpp"
#include "client/mcp/jsonrpc/tool_schema_check.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/text/utf8.hpp"
#include "util/version.hpp"

namespace wendro::client::mcp {

namespace {

const log::Log& mcp_log() {
  static const log::Log l("wendro::mcp");
  return l;
}

// Values are copied, because the elements of an initializer list are const. Members stay in the
// order written here; answer_line sorts them later.
json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object out;
  out.reserve(members.size());
  for (const auto& [key, value] : members) out.push_back(json::Member{std::string(key), value});
  return json::Value(std::move(out));
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // The second search cannot fail, as a character that is not blank was found above. For " ab "
  // first is 1 and the last is 2, giving a length of 2.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

json::Value initialize_result(const json::Value& params, const std::string& name) {
  const json::Value* asked = params.is_object() ? params.find("protocolVersion") : nullptr;
  // A version sent as a string is echoed back without a check; the default serves only when it is
  // missing or of another type.
  json::Value version = asked && asked->is_string() ? *asked : json::Value(kDefaultProtocolVersion);
  return object({{"protocolVersion", std::move(version)},
                 {"capabilities", object({{"tools", json::Value(json::Object{})}})},
                 {"serverInfo", object({{"name", json::Value(name)}, {"version", json::Value(kVersion)}})}});
}

// A write may take only part of the text: if 4 of 10 bytes go out, the view moves on by 4 and the
// loop sends the other 6. An interrupted write is tried again with nothing skipped.
Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("writing standard output: {}", std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

json::Value jsonrpc_result(const json::Value& id, json::Value result) {
  return object({{"id", id}, {"jsonrpc", json::Value("2.0")}, {"result", std::move(result)}});
}

json::Value jsonrpc_error(const json::Value& id, std::int64_t code, std::string_view message) {
  return object({{"error", object({{"code", json::Value::integer(code)}, {"message", json::Value(message)}})},
                 {"id", id},
                 {"jsonrpc", json::Value("2.0")}});
}

std::string tool_call_response(const json::Value& id, const Result<std::string>& answer) {
  // Written straight from the answer, keys in their sorted order: no tree of values is built,
  // copied and sorted for each call.
  const std::string failure = answer ? std::string() : "error: " + answer.error().to_string();
  // This view points into answer or failure, so both have to stay in place until the writer has
  // copied the text.
  const std::string_view text = answer ? std::string_view(*answer) : std::string_view(failure);
  json::Writer w;
  w.reserve(text.size() + 96);
  w.begin_object();
  w.key("id");
  // Only an object or array can hold keys out of order. It is sorted in a copy, since the caller's
  // id is const; plain ids skip that cost.
  if (id.is_object() || id.is_array()) {
    json::Value sorted = id;
    json::normalise(sorted);
    w.value(sorted);
  } else {
    w.value(id);
  }
  w.key("jsonrpc");
  w.plain_string("2.0");
  w.key("result");
  w.begin_object();
  w.key("content");
  w.begin_array();
  w.begin_object();
  w.key("text");
  w.string(text);
  w.key("type");
  w.plain_string("text");
  w.end_object();
  w.end_array();
  w.key("isError");
  // The flag tells the client that the text is an error message, as the envelope is the same in
  // both cases.
  w.boolean(!answer.has_value());
  w.end_object();
  w.end_object();
  return w.take();
}

Task<std::optional<std::string>> answer_line(const ToolServer& server, std::string_view raw) {
  const std::string_view line = trim(raw);
  if (line.empty()) co_return std::nullopt;
  auto parsed = json::parse(line);
  // No id can be read from a line that does not parse, so there is nobody to address an answer to.
  if (!parsed) {
    mcp_log().warn(server.unparseable_warn, {log::kv("error", json::describe(line, parsed.error()))});
    co_return std::nullopt;
  }
  const json::Value& message = *parsed;
  const json::Value* method_value = message.is_object() ? message.find("method") : nullptr;
  // A missing method, or one that is not a string, becomes empty and ends in the "method not
  // found" branch if the message has an id.
  const std::string method = method_value && method_value->is_string() ? method_value->as_string() : "";
  const json::Value* id = message.is_object() ? message.find("id") : nullptr;
  // Without an id no answer may be sent, even for a known method. A message that is not an object
  // also stops here, which makes the later use of message as an object valid.
  if (!id) {
    mcp_log().debug("mcp: notification", {log::kv("method", method)});
    co_return std::nullopt;
  }
  const json::Value* params_value = message.find("params");
  const json::Value params = params_value ? *params_value : json::Value();

  json::Value response;
  if (method == "ping") {
    response = jsonrpc_result(*id, json::Value(json::Object{}));
  } else if (method == "initialize") {
    response = jsonrpc_result(*id, initialize_result(params, server.name));
  } else if (method == "tools/list") {
    response = jsonrpc_result(*id, object({{"tools", server.tools()}}));
  } else if (method == "tools/call") {
    const json::Value* name = params.is_object() ? params.find("name") : nullptr;
    const json::Value* arguments = params.is_object() ? params.find("arguments") : nullptr;
    std::string tool = name && name->is_string() ? name->as_string() : "";
    json::Value args = arguments ? *arguments : json::Value(json::Object{});
    // The tool list is fetched on the first call and kept in the server, so later calls are
    // checked against that same list.
    if (!server.catalog) server.catalog = server.tools ? server.tools() : json::Value(json::Array{});
    Result<std::string> answer;
    // The tool runs only if its arguments pass the check; a refusal becomes the answer's error
    // text and takes the same way out as a failed call.
    if (auto checked = check_tool_arguments(*server.catalog, tool, args); !checked)
      answer = std::unexpected(std::move(checked.error()));
    else
      answer = co_await server.call(std::move(tool), std::move(args));
    // Returns past the sorting step below, because this response is already written in key order.
    co_return tool_call_response(*id, answer);
  } else {
    mcp_log().debug("mcp: unknown method", {log::kv("method", method)});
    response = jsonrpc_error(*id, kMethodNotFound, "method not found: " + method);
  }
  // Keys in ascending order at every depth; the id was read in that form already.
  json::normalise(response);
  co_return json::to_compact(response);
}

// Returns success only at the end of input; every other way out carries an error.
Task<Result<void>> run_stdio_server(const ToolServer& server, int in_fd, int out_fd) {
  LineReader reader(in_fd);
  CloseAfterAnswer closes;
  for (;;) {
    auto line = reader.next();
    if (!line) co_return std::unexpected(std::move(line.error()));
    if (!*line) co_return Result<void>{};
    // Checked before parsing, and the whole server stops here instead of skipping the line.
    if (text::first_invalid_utf8(**line) != std::string::npos)
      co_return fail("reading standard input: stream did not contain valid UTF-8");
    auto response = co_await answer_line(server, **line);
    // Notifications, blank lines and bad JSON write nothing, not even an empty line.
    if (!response) continue;
    response->push_back('\n');
    auto written = write_all(out_fd, *response);
    // Awaited after the write, so the client does not wait on it for its answer, and before the
    // test of written, so it also runs when the write failed.
    co_await closes.close_all();
    if (!written) co_return written;
  }
}

}  // namespace wendro::client::mcp
