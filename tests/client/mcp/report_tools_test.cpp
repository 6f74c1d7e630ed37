// The report tools against a scripted daemon: what a post, an update, an attachment and a
// listing send, how a staged upload is cut into chunks, and the texts the agent reads.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "client/mcp/report/requests.hpp"
#include "client/mcp/report/tools.hpp"
#include "protocol/client_message/files/files.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/reports.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "protocol/server_message/files/uploads.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "util/json/parser.hpp"

namespace wendro::client::mcp {
namespace {

namespace cm = client_message;
namespace sm = server_message;
using testing::ScriptedDaemon;

// Drives the report tools against a daemon that lives inside the test. A `Call` owns the
// connection, turns argument text into JSON and runs one tool; its handler answers the requests
// and keeps the attachment count that comes back in each stored report. `outcome` folds success
// and failure into one string, so a case can compare either, and `TempFile` supplies real files to
// upload. Afterwards the tests read the recorded requests by kind. The later tests of line
// formatting, content types and environment variables call plain functions and need no daemon.
// This id is shared by the scripted answers and the expected texts.
const Uuid kReport = *Uuid::parse("cccccccc-1111-4222-8333-000000000001");

// The attachments are default-built entries: only their number matters, because the post tool
// prints it in "posted with 2 attachment(s)".
Report report(std::size_t attachments = 0) {
  Report r;
  r.id = kReport;
  r.title = "t";
  r.attachments.resize(attachments);
  return r;
}

// A daemon that stores what it is sent: a post or an attachment answers the report with one
// more attachment each time; a chunk is staged, or refused when `refuse_chunks` is set.
struct Call {
  std::unique_ptr<ScriptedDaemon> owned = std::make_unique<ScriptedDaemon>();
  // Members are built in declaration order, so this reference is bound before the next line moves
  // the pointer out. Moving a `unique_ptr` leaves the object where it is, so `daemon` stays usable
  // for as long as the connection keeps it, while `owned` is null from then on.
  ScriptedDaemon& daemon = *owned;
  DaemonConnection connection{std::move(owned)};
  // Counts over the life of one `Call`, so a test that expects an exact count needs a fresh one.
  std::size_t attached = 0;
  bool refuse_chunks = false;

  Call() {
    // The handler captures `this`, so a `Call` has to stay at the address where it was built.
    daemon.on_request = [this](const ClientMessage& m, ScriptedDaemon& d) {
      // A post or an update answers with the current count and leaves it unchanged; the next line
      // counts up first, so its answer already includes the new attachment. A post with two files
      // therefore sees 0, 1 and 2.
      if (m.kind == ClientMessageKind::PostReport || m.kind == ClientMessageKind::UpdateReport) d.push(sm::ReportPosted{report(attached)});
      if (m.kind == ClientMessageKind::AddReportAttachment) d.push(sm::ReportPosted{report(++attached)});
      if (const auto* chunk = m.get<cm::StageUploadChunk>()) {
        d.push(sm::TeamDeleted{});  // an unrelated push first is passed over
        // Both answers copy the request id and upload id from the chunk, which ties them to it,
        // unlike the push before them.
        if (refuse_chunks) d.push(sm::UploadChunkError{.request_id = chunk->request_id, .upload_id = chunk->upload_id, .message = "disk full"});
        else d.push(sm::UploadChunkStaged{.request_id = chunk->request_id, .upload_id = chunk->upload_id});
      }
      if (m.kind == ClientMessageKind::ListReports) d.push(sm::ReportList{.reports = {}, .unread_count = 0});
    };
  }
  // The parse result is dereferenced unchecked, so `arguments` must be valid JSON; faulty
  // arguments are tested as valid JSON of the wrong shape.
  Result<std::string> run(const std::string& name, const std::string& arguments) {
    return testing::run(run_report_tool(name, *json::parse(arguments), connection));
  }
};

std::string outcome(const Result<std::string>& r) { return r ? *r : "error: " + r.error().to_string(); }

// A file of `size` bytes that exists as long as this object does.
struct TempFile {
  std::filesystem::path path;
  TempFile(std::string name, std::size_t size) {
    // The process id keeps test processes that run side by side apart. It goes in front, so the
    // extension, from which the content type is derived, stays at the end.
    path = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
    // The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file is closed before a tool opens it.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }
  // Runs also when a failed ASSERT returns early from the test.
  ~TempFile() { std::filesystem::remove(path); }
};

// Arguments are checked before anything is sent. A value of the wrong type counts as absent: the
// number 5 gives "report_id is required", and `[3]` holds no string, so it counts as an empty
// list. Level names are case-sensitive, so "Warning" is refused.
TEST(ReportTools, ArgumentFaultsSendNothing) {
  struct Case {
    std::string tool, arguments, error;
  } cases[] = {
      {"report_post", R"({"body": "b"})", "error: title is required"},
      {"report_post", R"({"title": "t", "level": "Warning"})", "error: invalid level Warning"},
      {"report_update", R"({"report_id": 5})", "error: report_id is required"},
      {"report_attach", R"({"report_id": "cccccccc-1111-4222-8333-000000000001", "paths": [3]})",
       "error: paths must list at least one file"},
      {"report_nope", R"({})", "error: unknown tool: report_nope"},
  };
  for (const auto& c : cases) {
    // A new `Call` for each case, so an empty request list speaks for that case alone.
    Call call;
    EXPECT_EQ(outcome(call.run(c.tool, c.arguments)), c.error) << c.arguments;
    EXPECT_TRUE(call.daemon.requests.empty()) << c.tool;
  }
  Call bad;
  // A string that is no UUID gets a different text from a missing one. Only the start is compared,
  // as the parser's own reason follows it.
  EXPECT_TRUE(outcome(bad.run("report_update", R"({"report_id": "nope"})")).starts_with("error: report_id must be a UUID: "));
}

TEST(ReportTools, PostUploadsEachAttachmentInChunks) {
  // The second file is five bytes over one chunk, so it needs a full chunk and one of 5 bytes. The
  // upper-case extension checks that the type lookup ignores case.
  TempFile small("chart.PNG", 10), large("run.log", kReportChunkBytes + 5);
  Call call;
  ::setenv("WENDRO_TASK_ID", "cccccccc-1111-4222-8333-000000000002", 1);
  // The paths are pasted into the JSON unescaped, so they must hold no quote or backslash. The tag
  // 1 is not a string and is dropped, which leaves only "a".
  const std::string arguments = R"({"title": "done", "level": "success", "tags": ["a", 1], "attachments": [")" +
                                small.path.string() + R"(", ")" + large.path.string() + R"("]})";
  // The 2 comes from the daemon's answer to the last attachment, not from the answer to the post,
  // which still says 0.
  EXPECT_EQ(outcome(call.run("report_post", arguments)), "report " + kReport.to_string() + " posted with 2 attachment(s)");
  ::unsetenv("WENDRO_TASK_ID");
  const auto posts = call.daemon.sent(ClientMessageKind::PostReport);
  ASSERT_EQ(posts.size(), 1u);
  const auto* post = posts[0].get<cm::PostReport>();
  EXPECT_EQ(post->level, ReportLevel::Success);
  EXPECT_EQ(post->tags, std::vector<std::string>{"a"});
  // The arguments name no task; the id is taken from WENDRO_TASK_ID, set above.
  EXPECT_EQ(post->task_id->to_string(), "cccccccc-1111-4222-8333-000000000002");
  const auto chunks = call.daemon.sent(ClientMessageKind::StageUploadChunk);
  ASSERT_EQ(chunks.size(), 3u);  // the small file in one chunk, the large one in two
  EXPECT_TRUE(chunks[0].get<cm::StageUploadChunk>()->last);
  // Chunks arrive in file order: index 0 is the small file, 1 and 2 are the large one. Only the
  // final chunk of a file carries `last`, and each offset is the number of bytes already sent,
  // here one full chunk.
  EXPECT_FALSE(chunks[1].get<cm::StageUploadChunk>()->last);
  EXPECT_EQ(chunks[1].get<cm::StageUploadChunk>()->data.bytes.size(), kReportChunkBytes);
  EXPECT_EQ(chunks[2].get<cm::StageUploadChunk>()->offset, kReportChunkBytes);
  EXPECT_EQ(chunks[2].get<cm::StageUploadChunk>()->data.bytes.size(), 5u);
  // The shared upload id is what joins the two chunks into one file.
  EXPECT_EQ(chunks[1].get<cm::StageUploadChunk>()->upload_id, chunks[2].get<cm::StageUploadChunk>()->upload_id);
  const auto attaches = call.daemon.sent(ClientMessageKind::AddReportAttachment);
  ASSERT_EQ(attaches.size(), 2u);
  EXPECT_EQ(attaches[0].get<cm::AddReportAttachment>()->mime, "image/png");
  EXPECT_EQ(attaches[1].get<cm::AddReportAttachment>()->mime, "text/plain");
  // Only the last path component is sent, not the directory.
  EXPECT_EQ(attaches[1].get<cm::AddReportAttachment>()->name, large.path.filename().string());
}

TEST(ReportTools, UploadFailuresNameTheFile) {
  TempFile file("notes.md", 3);
  Call refused;
  refused.refuse_chunks = true;
  const std::string args = R"({"report_id": "cccccccc-1111-4222-8333-000000000001", "paths": [")" + file.path.string() + R"("]})";
  // The daemon's message alone would not say which of several files failed, so the tool puts the
  // path in front of it.
  EXPECT_EQ(outcome(refused.run("report_attach", args)), "error: uploading " + file.path.string() + ": disk full");
  Call missing;
  EXPECT_EQ(outcome(missing.run("report_attach", R"({"report_id": "cccccccc-1111-4222-8333-000000000001", "paths": ["/no/such"]})")),
            "error: reading /no/such: No such file or directory");
  // The file is read before its first chunk goes out, so an unreadable one leaves no trace at the
  // daemon.
  EXPECT_TRUE(missing.daemon.requests.empty());
}

// A file name that is not UTF-8 cannot be sent as the attachment's name.
TEST(ReportTools, AFileNameThatIsNotTextIsSentAsAttachment) {
  // The byte 0xff occurs nowhere in valid UTF-8. The hex escape ends at the dot, which is no hex
  // digit.
  TempFile file("chart-\xff.png", 3);
  Call call;
  // Called directly, since JSON argument text is itself UTF-8 and could not carry this path.
  auto attached = testing::run(upload_report_attachment(call.connection, kReport, file.path));
  ASSERT_TRUE(attached) << attached.error().to_string();
  const auto attaches = call.daemon.sent(ClientMessageKind::AddReportAttachment);
  ASSERT_EQ(attaches.size(), 1u);
  EXPECT_EQ(attaches[0].get<cm::AddReportAttachment>()->name, "attachment");
  // The type falls back together with the name: the .png ending is not used here.
  EXPECT_EQ(attaches[0].get<cm::AddReportAttachment>()->mime, "application/octet-stream");
}

// Whole numbers from 0 up are clamped to 1..200, so 0 gives 1 and 500 gives 200. A negative
// number, a fraction or a string is treated as not given and yields the default of 20, so -5
// becomes 20 and not 1.
TEST(ReportTools, ListClampsTheLimitAndFilters) {
  struct Case {
    std::string arguments;
    std::uint32_t limit;
  } cases[] = {{R"({})", 20}, {R"({"limit": 0})", 1}, {R"({"limit": 500})", 200}, {R"({"limit": -5})", 20},
               {R"({"limit": 2.5})", 20}, {R"({"limit": "10"})", 20}};
  for (const auto& c : cases) {
    Call call;
    EXPECT_EQ(outcome(call.run("report_list", c.arguments)), "no matching reports");
    const auto sent = call.daemon.sent(ClientMessageKind::ListReports);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get<cm::ListReports>()->limit, c.limit) << c.arguments;
  }
  Call filtered;
  ASSERT_TRUE(filtered.run("report_list", R"({"level": "error", "tag": "prod"})"));
  const auto lists = filtered.daemon.sent(ClientMessageKind::ListReports);
  ASSERT_EQ(lists.size(), 1u);
  const auto* list = lists[0].get<cm::ListReports>();
  // The tool takes one level, while the filter holds a list, so it arrives as a list of one.
  EXPECT_EQ(list->filter.levels, std::vector<ReportLevel>{ReportLevel::Error});
  EXPECT_EQ(list->filter.tag, "prod");
  Call refused;
  // Replaces the handler set by the constructor. A general error push, which names no request,
  // still ends the waiting call with its message.
  refused.daemon.on_request = [](const ClientMessage&, ScriptedDaemon& d) { d.push(sm::Error{.message = "no reports here"}); };
  EXPECT_EQ(outcome(refused.run("report_list", "{}")), "error: no reports here");
}

// The level is padded to seven characters before the two-space gap, so "info" is followed by five
// spaces. The time is cut to the minute, not rounded: 05:06:59.5 prints as 05:06Z. An unread
// report has "* " before its title, and the task and tag columns vanish when they are empty.
TEST(FormatReportLine, ColumnsTaskAndTags) {
  Report r = report();
  r.level = ReportLevel::Warning;
  r.read = true;
  r.created_at = *Timestamp::parse_rfc3339("2026-03-04T05:06:59.5Z");
  EXPECT_EQ(format_report_line(r), kReport.to_string() + "  warning  2026-03-04 05:06Z  t");
  r.level = ReportLevel::Info;
  r.read = false;
  r.task_name = "nightly build";
  r.tags = {"a", "b"};
  EXPECT_EQ(format_report_line(r), kReport.to_string() + "  info     2026-03-04 05:06Z  * t  (nightly build)  [a, b]");
}

// Only the text after the last dot of the file name counts, in any case. An empty extension, a
// leading dot as in ".png" and a dot in a directory name all give the general binary type.
TEST(AttachmentContentType, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"Chart.PNG", "image/png"},        {"bundle.tar.gz", "application/octet-stream"},
      {"name.", "application/octet-stream"}, {".png", "application/octet-stream"},
      {"data.JSON", "application/json"}, {"/tmp/a.dir/README", "application/octet-stream"},
      {"t.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}};
  for (const auto& [name, type] : cases) EXPECT_EQ(attachment_content_type(name), type) << name;
}

// An id passed in wins over both variables and is taken as a Claude conversation. Without one,
// exactly one variable must be set: with both, the caller cannot be told apart and the result is
// none. Surrounding spaces are trimmed in either source.
TEST(ReportAgentFromEnv, WhichConversation) {
  struct Case {
    const char *claude, *codex;
    std::optional<std::string> given;
    std::string want;  // provider:conversation, or none
  } cases[] = {
      {nullptr, nullptr, std::nullopt, "none"},
      {"c-1", nullptr, std::nullopt, "claude:c-1"},
      {nullptr, " x-1 ", std::nullopt, "codex:x-1"},
      {"c-1", "x-1", std::nullopt, "none"},
      {"c-1", "x-1", " mine ", "claude:mine"},
      {nullptr, nullptr, "mine", "claude:mine"},
  };
  for (const auto& c : cases) {
    // The environment belongs to the whole process, so both variables are set or cleared for every
    // case; otherwise a value from the previous case, or from the shell that started the tests,
    // would change the result.
    if (c.claude) ::setenv("CLAUDE_CODE_SESSION_ID", c.claude, 1);
    else ::unsetenv("CLAUDE_CODE_SESSION_ID");
    if (c.codex) ::setenv("CODEX_THREAD_ID", c.codex, 1);
    else ::unsetenv("CODEX_THREAD_ID");
    auto agent = report_agent_from_env(c.given, std::nullopt, "/work");
    std::string got = "none";
    if (agent) got = std::string(agent->provider == AgentProvider::Codex ? "codex" : "claude") + ":" + agent->conversation_id;
    EXPECT_EQ(got, c.want);
    if (agent && agent->provider == AgentProvider::Codex) {
      EXPECT_EQ(agent->working_dir, "/work");
    }
  }
  ::unsetenv("CLAUDE_CODE_SESSION_ID");
  ::unsetenv("CODEX_THREAD_ID");
}

}  // namespace
}  // namespace wendro::client::mcp
