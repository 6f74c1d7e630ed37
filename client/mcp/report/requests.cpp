/*
 * Turns each report operation into a request message to the daemon and waits for the one reply
 * that settles it. Posting, updating and the final step of attaching all end in the same wait,
 * since the daemon answers each of them with the whole stored report; listing has its own reply
 * kind. An attachment takes two stages: the file's bytes go up chunk by chunk under one upload id,
 * then a request ties that id to the report. The caller owns the connection and must not overlap
 * calls on it, because a report reply is picked out by its kind alone.
 */
#include "client/mcp/report/requests.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "client/mcp/report/tools.hpp"
#include "client/session_env.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/reports.hpp"
#include "protocol/server_message/files/uploads.hpp"
#include "util/platform/sys_error.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;
using Kind = ServerMessageKind;

namespace {

// Reads a variable with surrounding white space cut off; unset, empty and blank all come back as
// none, so callers test one condition. For "  ab " first is 2 and the last kept index is 3, giving
// length 3 - 2 + 1 = 2. The result is a copy, so it does not depend on the environment's storage.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s = v;
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  return std::string(s.substr(first, s.find_last_not_of(" \t\n\r\f\v") - first + 1));
}

// The wait begins only once the send has succeeded; a failed send returns its own error, as no
// reply would follow.
Task<Result<Report>> send_and_await(DaemonConnection& connection, ClientMessage request) {
  if (auto sent = co_await connection.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
  co_return co_await await_report_posted(connection);
}

}  // namespace

// Takes the next ReportPosted as the answer without comparing ids, which is right only while a
// single request is outstanding.
Task<Result<Report>> await_report_posted(DaemonConnection& connection) {
  auto accept = accept_kind(Kind::ReportPosted);
  auto reply = co_await wait_for_reply(connection, std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The error kind is tested before the report is read, because the last line dereferences the
  // reply as a ReportPosted.
  if (const auto* error = reply->get<sm::Error>()) co_return fail(error->message);
  co_return reply->get<sm::ReportPosted>()->report;
}

// The session id comes from the environment here, not from the caller, while task, run and project
// ids are the caller's to fill in.
Task<Result<Report>> submit_report(DaemonConnection& connection, NewReport report) {
  ClientMessage request = ClientMessage::make(cm::PostReport{.title = std::move(report.title),
                                                             .body = std::move(report.body),
                                                             .level = report.level,
                                                             .task_id = report.task_id,
                                                             .run_id = report.run_id,
                                                             .session_id = uuid_from_env("SESSION_ID"),
                                                             .project_id = report.project_id,
                                                             .tags = std::move(report.tags),
                                                             .agent = std::move(report.agent)});
  co_return co_await send_and_await(connection, std::move(request));
}

// Fields left as none are passed on as none, which keeps "not given" distinct from an empty string
// or an empty tag list.
Task<Result<Report>> submit_report_update(DaemonConnection& connection, const Uuid& report_id,
                                          std::optional<std::string> title, std::optional<std::string> body,
                                          std::optional<ReportLevel> level, std::optional<std::vector<std::string>> tags) {
  ClientMessage request = ClientMessage::make(cm::UpdateReport{.report_id = report_id,
                                                               .title = std::move(title),
                                                               .body = std::move(body),
                                                               .level = level,
                                                               .tags = std::move(tags),
                                                               .node_id = std::nullopt});
  co_return co_await send_and_await(connection, std::move(request));
}

// Reads and sends one chunk at a time, so memory use stays near one chunk whatever the file's
// size. Each chunk must be acknowledged before the next is read. A failure at any point returns
// before the attach request, so the report is not touched by a partial upload.
Task<Result<Report>> upload_report_attachment(DaemonConnection& connection, const Uuid& report_id,
                                              const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // errno is copied at once, since later calls may overwrite it.
    const int err = errno;
    co_return platform::fail_errno(err, "reading {}", shown);
  }
  // One id for the whole file links its chunks to each other and to the attach request; the
  // request id below is new for each chunk.
  const Uuid upload = Uuid::v4();
  std::uint64_t offset = 0;
  for (bool last = false; !last;) {
    rec::Base64Bytes chunk;
    chunk.bytes.resize(kReportChunkBytes);
    file.read(reinterpret_cast<char*>(chunk.bytes.data()), static_cast<std::streamsize>(kReportChunkBytes));
    if (file.bad()) {
      const int err = errno;
      co_return platform::fail_errno(err, "reading {}", shown);
    }
    chunk.bytes.resize(static_cast<std::size_t>(file.gcount()));
    // A short read marks the end. A 20 MiB file goes as 8, 8 and 4 MiB at offsets 0, 8 and 16 MiB.
    // A file of exactly 8 MiB needs a second, empty chunk to carry the last flag, and an empty
    // file sends just that one empty chunk.
    last = chunk.bytes.size() < kReportChunkBytes;
    // Taken before the chunk is moved into the request, because the offset is advanced by it after
    // the reply.
    const std::size_t length = chunk.bytes.size();
    ClientMessage request = ClientMessage::make(cm::StageUploadChunk{
        .request_id = Uuid::v4().to_string(), .upload_id = upload, .offset = offset, .data = std::move(chunk), .last = last});
    if (auto sent = co_await connection.send(std::move(request)); !sent) co_return std::unexpected(std::move(sent.error()));
    // Both outcomes are accepted, so a refused chunk ends the wait and can be reported with the
    // file's path.
    DaemonConnection::Accepts accepts = [](const ServerMessage& m) {
      return m.kind == Kind::UploadChunkStaged || m.kind == Kind::UploadChunkError;
    };
    auto reply = co_await wait_for_reply(connection, std::move(accepts));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const auto* error = reply->get<sm::Error>()) co_return failf("uploading {}: {}", shown, error->message);
    if (const auto* refused = reply->get<sm::UploadChunkError>()) co_return failf("uploading {}: {}", shown, refused->message);
    offset += length;
  }
  file.close();
  std::string name = path.filename().string();
  // The daemon stores the name as text: a final part that is no file name or not UTF-8 is not sent.
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) name = "attachment";
  // The content type follows the name actually sent, so a file renamed to "attachment" has no
  // extension and goes as application/octet-stream.
  ClientMessage attach = ClientMessage::make(cm::AddReportAttachment{
      .report_id = report_id, .name = name, .mime = attachment_content_type(name), .upload_id = upload, .node_id = std::nullopt});
  co_return co_await send_and_await(connection, std::move(attach));
}

Task<Result<std::vector<Report>>> fetch_report_list(DaemonConnection& connection, ReportFilter filter, std::uint32_t limit) {
  ClientMessage request = ClientMessage::make(cm::ListReports{.filter = std::move(filter), .before = std::nullopt, .limit = limit});
  auto accept = accept_kind(Kind::ReportList);
  auto reply = co_await tool_roundtrip(connection, std::move(request), std::move(accept));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->get<sm::ReportList>()->reports;
}

// Explicit arguments win over the environment. The provider is settled first, then the id is
// looked up for that provider only, so asking for Codex with just the Claude variable set yields
// none.
std::optional<ReportAgent> report_agent_from_env(std::optional<std::string> conversation_id,
                                                 std::optional<AgentProvider> provider,
                                                 std::optional<std::string> current_dir) {
  const auto claude = env_text("CLAUDE_CODE_SESSION_ID");
  const auto codex = env_text("CODEX_THREAD_ID");
  auto trim = [](std::optional<std::string> s) -> std::optional<std::string> {
    if (!s) return std::nullopt;
    const auto first = s->find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return std::nullopt;
    return s->substr(first, s->find_last_not_of(" \t\n\r\f\v") - first + 1);
  };
  // Trimmed before the provider is chosen, so a blank id counts as no id in the test below.
  conversation_id = trim(std::move(conversation_id));
  if (!provider) {
    // Codex is inferred only when its variable stands alone. With both set, a given conversation
    // id selects Claude; with neither set, Claude is assumed and the result is none unless an id
    // was given.
    if (codex && !claude) provider = AgentProvider::Codex;
    else if (!codex || conversation_id) provider = AgentProvider::Claude;
    else return std::nullopt;  // both programs' variables and nothing to tell them apart
  }
  const bool is_codex = *provider == AgentProvider::Codex;
  std::optional<std::string> id = conversation_id ? conversation_id : (is_codex ? codex : claude);
  if (!id) return std::nullopt;
  // The folder's source differs by provider: Codex uses the caller's current folder, Claude its
  // own project variable.
  return ReportAgent{.provider = *provider,
                     .conversation_id = std::move(*id),
                     .working_dir = is_codex ? trim(std::move(current_dir)) : env_text("CLAUDE_PROJECT_DIR"),
                     .run_as_user = std::nullopt};
}

}  // namespace wendro::client::mcp
