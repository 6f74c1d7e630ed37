// The report requests on one node's store, against a real database and attachment folder: what
// each answers, what it stores and which change it sends.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/db/general/reports.hpp"
#include "daemon/db/teams/tasks.hpp"
#include "daemon/reports/requests.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/reports.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::reports {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;

// Sends client messages through the request handler and checks the replies, the stored rows and
// the broadcast changes. `ask` wraps a payload and `ask_message` runs the handler to its end, so
// the changes it sent can be drained right after without waiting. `run_db_save` and `run_get` go
// past the store, for a row the handler would not write and for checks that do not depend on its
// answers. Uploads are files in the temporary directory that the store reaches through two
// callbacks, `resolve` and `remove`.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(db);
    db_ = *db;
    StagedUploads uploads;
    uploads.resolve = [this](const Uuid& id) -> Result<StagedFile> {
      auto found = staged_.find(id);
      // The map entry stays after `remove`, so the file check is what makes a used upload fail the
      // second time; tests can still look up its old path in `staged_`.
      if (found == staged_.end() || !std::filesystem::exists(found->second))
        return fail("the uploaded file is no longer on this node; attach it again");
      return StagedFile{id, found->second, std::filesystem::file_size(found->second)};
    };
    uploads.remove = [](const StagedFile& f) { std::filesystem::remove(f.path); };
    store_ = std::make_shared<ReportStore>(db_, dir_.file("reports"), pool_, std::move(uploads));
    store_->set_local_node_id(node_);
  }

  template <class P>
  Replies ask(P payload) {
    return ask_message(ClientMessage::make(std::move(payload)));
  }
  // A default caller carries no account and acts as the admin, which is what `ask` relies on.
  Replies ask_message(ClientMessage message, ReportCaller caller = {}) {
    asio::io_context io;
    Replies out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { out = co_await handle_report_request(store_, std::move(message), caller); },
        asio::detached);
    io.run();
    return out;
  }
  static std::string error_of(const Replies& r) {
    // Two replies, none, or one of another type give this marker, so a comparison with an expected
    // error fails with readable text instead of a null access.
    if (r.size() != 1 || !r[0].get<sm::Error>()) return "(not one error)";
    return r[0].get<sm::Error>()->message;
  }
  Report post(std::string title, std::vector<std::string> tags = {}, std::string body = "body") {
    auto r = ask(cm::PostReport{.title = std::move(title), .body = std::move(body), .level = ReportLevel::Warning, .tags = std::move(tags)});
    EXPECT_EQ(r.size(), 1u);
    const auto* posted = r.empty() ? nullptr : r[0].get<sm::ReportPosted>();
    EXPECT_TRUE(posted) << error_of(r);
    // A blank report after a failed post lets the test go on and show further failures rather than
    // dereference null.
    return posted ? posted->report : Report{};
  }
  Uuid stage(std::string bytes) {
    Uuid id = Uuid::v4();
    auto path = dir_.file("staged-" + id.to_string());
    std::ofstream(path, std::ios::binary) << bytes;
    staged_[id] = path;
    return id;
  }
  // Takes the changes waiting now, so the next call shows only what later requests sent.
  std::vector<ReportChange> drain(Broadcast<ReportChange>::Receiver& rx) {
    std::vector<ReportChange> out;
    for (auto got = rx.try_recv(); got.kind == Broadcast<ReportChange>::Received::Kind::message; got = rx.try_recv())
      out.push_back(*got.message);
    return out;
  }
  bool run_db_save(const Report& r) {
    // Saving the row directly skips the account and node that posting fills in, and sends no
    // change.
    auto saved = db::save_report(*db_, report_row(r));
    // gtest evaluates the streamed text only when the check fails, so `error()` is not read on
    // success.
    EXPECT_TRUE(saved) << saved.error().to_string();
    return saved.has_value();
  }
  Report run_get(const Uuid& id) {
    auto row = db::load_report(*db_, id.to_string());
    // The outer value tells whether the query worked, the inner one whether a row was found.
    EXPECT_TRUE(row && *row);
    if (!row || !*row) return Report{};
    auto r = report_from_row(**row);
    return r ? *r : Report{};
  }
  sm::ReportList list(ReportFilter filter = {}, std::uint32_t limit = 50) {
    auto r = ask(cm::ListReports{.filter = std::move(filter), .limit = limit});
    const auto* l = r.empty() ? nullptr : r[0].get<sm::ReportList>();
    EXPECT_TRUE(l) << error_of(r);
    return l ? *l : sm::ReportList{};
  }

  // Members are destroyed in reverse order, so the store, the database handle and the pool go
  // before the directory that holds their files.
  db::testing::TempDir dir_;
  asio::thread_pool pool_{2};
  db::DatabaseHandle db_;
  std::shared_ptr<ReportStore> store_;
  std::map<Uuid, std::filesystem::path> staged_;
  Uuid node_ = Uuid::v4();
};

TEST_F(Reports, PostStoresAndListsThenRefusesBadInputInOrder) {
  auto rx = store_->changes().subscribe();
  // The title is trimmed, and tags are lower-cased before duplicates are dropped: "Nightly" and
  // "nightly" leave one tag.
  Report r = post("  nightly run ", {"Nightly", "nightly"});
  EXPECT_EQ(r.title, "nightly run");
  EXPECT_EQ(r.tags, std::vector<std::string>{"nightly"});
  EXPECT_EQ(r.node_id, node_);
  EXPECT_EQ(r.source, ReportSource::Agent);
  EXPECT_EQ(r.created_at, r.updated_at);
  auto changes = drain(rx);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ReportChange::Upserted>(changes[0].v));

  post("second");
  auto listed = list();
  ASSERT_EQ(listed.reports.size(), 2u);
  EXPECT_EQ(listed.reports[0].title, "second");  // newest first
  EXPECT_EQ(listed.unread_count, 2u);
  EXPECT_EQ(list({}, 0).reports.size(), 1u);  // a limit of 0 counts as 1
  // The filter's tag is normalised like the stored ones, so upper case still matches.
  EXPECT_EQ(list({.tag = "NIGHTLY"}).reports.size(), 1u);
  // Another node's reports are not here; the unread count is still this node's.
  auto other = list({.node_id = Uuid::v4()});
  EXPECT_TRUE(other.reports.empty());
  EXPECT_EQ(other.unread_count, 2u);

  // A blank title is reported before too many tags.
  std::vector<std::string> many{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"};
  EXPECT_EQ(error_of(ask(cm::PostReport{.title = " ", .tags = many})), "report title must not be empty");
  EXPECT_EQ(error_of(ask(cm::PostReport{.title = "t", .tags = many})), "a report holds at most 10 tags");
  // 262144 is 256 times 1024, and the limit is inclusive: one byte more is refused here, while the
  // exact size is posted at the end.
  EXPECT_EQ(error_of(ask(cm::PostReport{.title = "t", .body = std::string(262145, 'b')})),
            "report body is 262145 bytes; the limit is 262144 bytes");
  // The receiver was drained after the first post, so the three refusals sent nothing.
  EXPECT_TRUE(drain(rx).size() == 1u);  // only the second post
  EXPECT_EQ(post("at the limit", {}, std::string(262144, 'b')).body.size(), 262144u);
}

TEST_F(Reports, PostTakesTheTaskName) {
  Task task;
  task.id = Uuid::v4();
  task.name = "backup";
  auto saved = db::save_task(*db_, task);
  ASSERT_TRUE(saved) << saved.error().to_string();
  // The request carries only the id; the name comes from the saved task row.
  auto r = ask(cm::PostReport{.title = "t", .task_id = task.id});
  ASSERT_TRUE(r[0].get<sm::ReportPosted>()) << error_of(r);
  EXPECT_EQ(r[0].get<sm::ReportPosted>()->report.task_name, "backup");
  // An unknown task id does not refuse the post; the report just has no task name.
  auto unknown = ask(cm::PostReport{.title = "t", .task_id = Uuid::v4()});
  EXPECT_FALSE(unknown[0].get<sm::ReportPosted>()->report.task_name);
}

TEST_F(Reports, UpdateSavesEvenWithNoFieldAndRefusesUnknownReports) {
  Report r = post("first");
  auto rx = store_->changes().subscribe();
  // No field is set, yet the report is saved again and one change goes out. Both times may fall in
  // the same millisecond, hence the comparison with `GE`.
  auto updated = ask(cm::UpdateReport{.report_id = r.id});
  ASSERT_TRUE(updated[0].get<sm::ReportPosted>()) << error_of(updated);
  EXPECT_GE(updated[0].get<sm::ReportPosted>()->report.updated_at, r.updated_at);
  EXPECT_EQ(drain(rx).size(), 1u);
  auto changed = ask(cm::UpdateReport{.report_id = r.id, .title = " renamed ", .level = ReportLevel::Error, .tags = std::vector<std::string>{"A b"}});
  const Report& now = changed[0].get<sm::ReportPosted>()->report;
  EXPECT_EQ(now.title, "renamed");
  EXPECT_EQ(now.level, ReportLevel::Error);
  // Tags are lower-cased and the inner space becomes a hyphen: "A b" turns into "a-b".
  EXPECT_EQ(now.tags, std::vector<std::string>{"a-b"});
  EXPECT_EQ(error_of(ask(cm::UpdateReport{.report_id = r.id, .title = ""})), "report title must not be empty");
  Uuid unknown = Uuid::v4();
  EXPECT_EQ(error_of(ask(cm::UpdateReport{.report_id = unknown})), "report " + unknown.to_string() + " not found");
  EXPECT_EQ(list().reports.front().title, "renamed");
}

// A session credential acts as its session's account: it posts as that account, lists only that
// account's reports (whatever account its filter names), and changes only those. The daemon's
// own account also holds the reports stored before accounts were recorded.
TEST_F(Reports, ASessionCredentialPostsAsItsAccountAndReachesOnlyItsReports) {
  // Set before the first post, because a post from a caller without an account takes this one.
  store_->set_daemon_account("owner");
  // Account names match whatever their case: "OWNER" reaches the reports stored under "owner".
  const ReportCaller alice{"alice"}, bob{"bob"}, owner{"OWNER"};
  auto post_as = [&](const ReportCaller& caller, std::string title) {
    auto r = ask_message(ClientMessage::make(cm::PostReport{.title = std::move(title), .body = "b"}), caller);
    EXPECT_TRUE(r.size() == 1 && r[0].get<sm::ReportPosted>()) << error_of(r);
    return r.size() == 1 && r[0].get<sm::ReportPosted>() ? r[0].get<sm::ReportPosted>()->report : Report{};
  };
  Report admins = post_as({}, "admin's");
  Report alices = post_as(alice, "alice's");
  Report bobs = post_as(bob, "bob's");
  EXPECT_EQ(admins.account, "owner");
  EXPECT_EQ(alices.account, "alice");
  // The copy keeps the creation time of alice's report, which puts it above the admin's earlier
  // one in the owner's list.
  Report older = alices;  // stored before accounts were recorded
  older.id = Uuid::v4();
  older.title = "older";
  older.account.reset();
  ASSERT_TRUE(run_db_save(older));

  auto titles_for = [&](const ReportCaller& caller, ReportFilter filter) {
    auto r = ask_message(ClientMessage::make(cm::ListReports{.filter = std::move(filter), .limit = 50}), caller);
    const auto* l = r.size() == 1 ? r[0].get<sm::ReportList>() : nullptr;
    EXPECT_TRUE(l) << error_of(r);
    std::vector<std::string> out;
    if (l)
      for (const auto& rep : l->reports) out.push_back(rep.title);
    // The count rides along as the last entry, so one comparison covers both the titles and the
    // unread count.
    if (l) out.push_back("unread " + std::to_string(l->unread_count));
    return out;
  };
  EXPECT_EQ(titles_for(alice, {}), (std::vector<std::string>{"alice's", "unread 1"}));
  EXPECT_EQ(titles_for(alice, {.account = "bob"}), (std::vector<std::string>{"alice's", "unread 1"}));
  EXPECT_EQ(titles_for(owner, {}), (std::vector<std::string>{"older", "admin's", "unread 2"}));
  // Four reports plus the unread entry make five.
  EXPECT_EQ(titles_for({}, {}).size(), 5u);  // the admin: every account's, and the count
  // The unread count follows the account filter, unlike a node filter, which leaves it at the
  // node's total.
  EXPECT_EQ(titles_for({}, {.account = "bob"}), (std::vector<std::string>{"bob's", "unread 1"}));

  const Uuid unknown = Uuid::v4();
  struct Case {
    ReportCaller caller;
    Report target;
    bool allowed;
  };
  // The refusals must come first: an allowed case renames its target and adds a file, and bob's
  // report and the older one appear in both kinds. Alice is refused the older report although it
  // was copied from hers, because a report without an account belongs to the daemon's.
  for (const Case& c : {Case{alice, bobs, false}, Case{alice, admins, false}, Case{alice, older, false},
                        Case{owner, older, true}, Case{bob, bobs, true}}) {
    SCOPED_TRACE(*c.caller.account + " on " + c.target.title);
    auto updated = ask_message(ClientMessage::make(cm::UpdateReport{.report_id = c.target.id, .title = "changed"}),
                               c.caller);
    auto attached = ask_message(
        ClientMessage::make(cm::AddReportAttachment{.report_id = c.target.id, .name = "a", .upload_id = stage("x")}),
        c.caller);
    if (c.allowed) {
      EXPECT_TRUE(updated[0].get<sm::ReportPosted>()) << error_of(updated);
      EXPECT_TRUE(attached[0].get<sm::ReportPosted>()) << error_of(attached);
      continue;
    }
    EXPECT_EQ(error_of(updated), "UpdateReport is refused: report " + c.target.id.to_string() +
                                     " is not this account's; a session credential changes only its own account's "
                                     "reports");
    // `rfind` with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error_of(attached).rfind("AddReportAttachment is refused: report ", 0), 0u) << error_of(attached);
    // Read past the handler, to show that neither refused request reached the row.
    auto stored = run_get(c.target.id);
    EXPECT_EQ(stored.title, c.target.title);
    EXPECT_TRUE(stored.attachments.empty());
  }
  auto missing = ask_message(ClientMessage::make(cm::UpdateReport{.report_id = unknown}), alice);
  // The lookup comes before the account check, so an unknown id is reported as not found even to a
  // session credential.
  EXPECT_EQ(error_of(missing), "report " + unknown.to_string() + " not found");
}

TEST_F(Reports, AttachmentsAreStoredReadInChunksAndBounded) {
  Report r = post("with files");
  // Two full mebibytes and ten bytes, so a read can be cut both by the chunk limit and by the end
  // of the file.
  const std::string big(2 * 1048576 + 10, 'z');
  Uuid upload = stage(big);
  auto attached = ask(cm::AddReportAttachment{.report_id = r.id, .name = "../docs/.hidden notes.txt", .mime = " Text/Plain ", .upload_id = upload});
  ASSERT_TRUE(attached[0].get<sm::ReportPosted>()) << error_of(attached);
  const ReportAttachment a = attached[0].get<sm::ReportPosted>()->report.attachments.at(0);
  // Only the last path part stays and its leading dot goes: "../docs/.hidden notes.txt" becomes
  // "hidden notes.txt".
  EXPECT_EQ(a.name, "hidden notes.txt");
  EXPECT_EQ(a.mime, "text/plain");
  EXPECT_EQ(a.size, big.size());
  EXPECT_FALSE(std::filesystem::exists(staged_[upload]));  // the staged upload is consumed
  // The same upload cannot be attached twice.
  EXPECT_EQ(error_of(ask(cm::AddReportAttachment{.report_id = r.id, .name = "x", .mime = "", .upload_id = upload})),
            "the uploaded file is no longer on this node; attach it again");

  // A request for 5000000 bytes is cut to 1048576, the most one chunk holds. Reading at the end or
  // with length 0 gives an empty chunk, not an error, and a read starting four bytes before the
  // end gives those four.
  struct Case {
    std::uint64_t offset;
    std::uint32_t len;
    std::size_t expect;
  } cases[] = {{0, 5000000, 1048576}, {big.size(), 10, 0}, {100, 0, 0}, {big.size() - 4, 100, 4}};
  for (const auto& c : cases) {
    auto chunk = ask(cm::ReadReportAttachmentChunk{.request_id = "rq", .report_id = r.id, .attachment_id = a.id, .offset = c.offset, .len = c.len});
    const auto* got = chunk[0].get<sm::ReportAttachmentChunk>();
    ASSERT_TRUE(got) << c.offset;
    EXPECT_EQ(got->data.bytes.size(), c.expect) << c.offset;
    EXPECT_EQ(got->total, big.size());
    EXPECT_EQ(got->mime, "text/plain");
    EXPECT_EQ(got->request_id, "rq");
  }
  Uuid missing = Uuid::v4();
  auto refused = ask(cm::ReadReportAttachmentChunk{.request_id = "r2", .report_id = r.id, .attachment_id = missing, .len = 1});
  // A failed read has its own reply type that carries the request id, so the asker can match it to
  // its read.
  ASSERT_TRUE(refused[0].get<sm::ReportAttachmentChunkError>());
  EXPECT_EQ(refused[0].get<sm::ReportAttachmentChunkError>()->message, "attachment " + missing.to_string() + " not found");
  EXPECT_EQ(refused[0].get<sm::ReportAttachmentChunkError>()->request_id, "r2");

  // An empty name is refused and its upload removed all the same; the 21st attachment too.
  Uuid empty_name = stage("e");
  // "///" leaves nothing once the slashes are gone, so it counts as empty.
  EXPECT_EQ(error_of(ask(cm::AddReportAttachment{.report_id = r.id, .name = "///", .mime = "", .upload_id = empty_name})),
            "attachment name must not be empty");
  EXPECT_FALSE(std::filesystem::exists(staged_[empty_name]));
  // One attachment is there already and the failed attempts added none, so nineteen more reach the
  // limit of twenty.
  for (int i = 1; i < 20; ++i)
    ASSERT_TRUE(ask(cm::AddReportAttachment{.report_id = r.id, .name = "f", .mime = "", .upload_id = stage("x")})[0].get<sm::ReportPosted>());
  Uuid last = stage("21");
  EXPECT_EQ(error_of(ask(cm::AddReportAttachment{.report_id = r.id, .name = "f", .mime = "", .upload_id = last})),
            "a report holds at most 20 attachments");
  EXPECT_FALSE(std::filesystem::exists(staged_[last]));

  // Deleting the report removes its folder and sends one deleted change.
  auto rx = store_->changes().subscribe();
  // Success has no reply; the deleted change is what announces it.
  EXPECT_TRUE(ask(cm::DeleteReport{.report_id = r.id}).empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("reports") / r.id.to_string()));
  auto changes = drain(rx);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(std::get<ReportChange::Deleted>(changes[0].v).report_id, r.id);
  EXPECT_EQ(error_of(ask(cm::DeleteReport{.report_id = r.id})), "report " + r.id.to_string() + " not found");
}

// A folder that cannot be made answers its own text, not its cause, and the upload is gone.
TEST_F(Reports, AttachmentFolderThatCannotBeMade) {
  Report r = post("blocked");
  // Works only while the directory does not exist yet, which holds because a post without files
  // leaves it absent. Opening a stream on an existing directory would fail silently, and the
  // report's folder could then be created.
  std::ofstream(dir_.file("reports")) << "a file where the folder should be";
  Uuid upload = stage("bytes");
  const std::string folder = (dir_.file("reports") / r.id.to_string()).string();
  EXPECT_EQ(error_of(ask(cm::AddReportAttachment{.report_id = r.id, .name = "f", .mime = "", .upload_id = upload})),
            "failed to create " + folder);
  EXPECT_FALSE(std::filesystem::exists(staged_[upload]));
  EXPECT_TRUE(list().reports.at(0).attachments.empty());
}

TEST_F(Reports, StateChangesAndMarkingRead) {
  Report a = post("a");
  Report b = post("b");
  auto rx = store_->changes().subscribe();
  // Archiving marks read even when read false is asked for; the answer is empty.
  EXPECT_TRUE(ask(cm::SetReportState{.report_id = a.id, .read = false, .archived = true}).empty());
  EXPECT_EQ(list({.archived = true}).reports.at(0).read, true);
  EXPECT_EQ(error_of(ask(cm::SetReportState{.report_id = Uuid::v4()})).find("not found") != std::string::npos, true);
  const std::vector<std::string> eleven{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"};
  EXPECT_EQ(error_of(ask(cm::SetReportState{.report_id = b.id, .tags = eleven})), "a report holds at most 10 tags");
  drain(rx);
  // A filter naming another node changes nothing.
  EXPECT_TRUE(ask(cm::MarkReportsRead{.filter = {.node_id = Uuid::v4()}}).empty());
  EXPECT_TRUE(drain(rx).empty());
  // Archiving already marked `a` read and the refused tags left `b` alone, so `b` is the one
  // report left for the next request to mark.
  EXPECT_EQ(list().unread_count, 1u);
  EXPECT_TRUE(ask(cm::MarkReportsRead{}).empty());
  auto changes = drain(rx);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(std::get<ReportChange::Read>(changes[0].v).report_ids, std::vector<Uuid>{b.id});
  EXPECT_EQ(list().unread_count, 0u);
  // Nothing left to mark: no change.
  EXPECT_TRUE(ask(cm::MarkReportsRead{}).empty());
  EXPECT_TRUE(drain(rx).empty());
}

TEST_F(Reports, TagsOtherKindsAndChangeMessages) {
  post("a", {"zeta", "alpha"});
  post("b", {"alpha"});
  // This request has no payload, so it is built from its kind and does not go through `ask`.
  auto tags = ask_message(ClientMessage::of(ClientMessageKind::ListReportTags));
  ASSERT_TRUE(tags[0].get<sm::ReportTags>());
  // Each tag appears once and in alphabetical order, though "zeta" was posted first and "alpha"
  // twice.
  EXPECT_EQ(tags[0].get<sm::ReportTags>()->tags, (std::vector<std::string>{"alpha", "zeta"}));
  // The default request also names no stored report, so the message text is checked first.
  EXPECT_EQ(error_of(ask(cm::ContinueReportInAgent{})), "type a message to send to the run's session");
  auto replied = ask(cm::ReplyToReportInSession{});
  ASSERT_EQ(replied.size(), 1u);
  EXPECT_TRUE(replied[0].get<sm::ReportReplyResult>()) << "a reply is a report request, answered with its result";
  // With no node in the change, the message has none either.
  ServerMessage read = report_change_message(ReportChange{ReportChange::Read{std::nullopt, {}}});
  ASSERT_TRUE(read.get<sm::ReportsRead>());
  EXPECT_FALSE(read.get<sm::ReportsRead>()->node_id);
}

// The node stamp: set once; a report without a node is local everywhere, one with another
// node's id is not local here; a store whose id was never set stamps none.
TEST_F(Reports, TheNodeStampIsSetOnceAndDecidesLocality) {
  store_->set_local_node_id(Uuid::v4());  // ignored: the id was set already
  EXPECT_EQ(store_->local_node_id(), node_);
  Report report;
  EXPECT_TRUE(report_is_local(*store_, report));
  report = stamp_local_node_id(*store_, std::move(report));
  EXPECT_EQ(report.node_id, node_);
  EXPECT_TRUE(report_is_local(*store_, report));
  report.node_id = Uuid::v4();
  EXPECT_FALSE(report_is_local(*store_, report));
  // Shares the database but never receives an id of its own.
  ReportStore unset(db_, dir_.file("unset"), pool_);
  EXPECT_EQ(stamp_local_node_id(unset, Report{}).node_id, std::nullopt);
  // Without an id of its own, the store still treats a report that names a node as foreign.
  EXPECT_FALSE(report_is_local(unset, report));
}

}  // namespace
}  // namespace wendro::daemon::reports
