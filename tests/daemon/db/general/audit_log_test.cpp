// Audit lines: key order, millisecond times, escaping, peers, and the disabled log.

#include <fstream>

#include "daemon/db/general/audit_log.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::audit {
namespace {

using boost::asio::ip::make_address;

// Checks audit lines first as strings from format_audit_entry, then as files on disk. The file
// tests open a log in a fresh temporary folder, write through the per-kind functions and read the
// file back while the log is still open, so an entry has to reach the file without waiting for a
// close. The last two tests cover the edges: an unusable path gives a disabled log instead of an
// error, and a log that outgrows its size limit moves on to numbered files.
TEST(AuditLog, EntryShapes) {
  // The 89 ms remainder has to print as .089, so a formatter that drops the leading zero fails.
  constexpr std::int64_t kMs = 1741064767089;  // 2025-03-04T05:06:07.089Z
  struct Case {
    std::optional<Peer> peer;
    std::optional<std::string_view> detail;
    const char* line;
  };
  // An absent peer or detail leaves its key out instead of writing null. The long IPv6 loopback
  // must come out in its short form, and a newline must become the two characters \n, or one entry
  // would span two lines.
  const Case cases[] = {
      {std::nullopt, std::nullopt, R"({"timestamp":"2025-03-04T05:06:07.089Z","event":"e"})"},
      {make_address("10.0.0.7"), "invalid_token",
       R"({"timestamp":"2025-03-04T05:06:07.089Z","event":"e","peer_ip":"10.0.0.7","detail":"invalid_token"})"},
      {make_address("0:0:0:0:0:0:0:1"), std::nullopt,
       R"({"timestamp":"2025-03-04T05:06:07.089Z","event":"e","peer_ip":"::1"})"},
      {std::nullopt, "a \"q\" \\ b\nc", R"({"timestamp":"2025-03-04T05:06:07.089Z","event":"e","detail":"a \"q\" \\ b\nc"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_audit_entry(kMs, "e", c.peer, c.detail), c.line);
  EXPECT_EQ(format_audit_entry(0, "e", {}, {}), R"({"timestamp":"1970-01-01T00:00:00.000Z","event":"e"})");
}

// A file that cannot be opened gives an empty list, so callers check the line count or that the
// file exists.
std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(AuditLog, PerKindOperationsWriteOneLineEach) {
  db::testing::TempDir dir;
  auto path = dir.file("audit.log");
  AuditLog log = AuditLog::open(path);
  ASSERT_TRUE(log.enabled());
  audit_session_created(log, std::nullopt);
  audit_pairing_locked(log, -1500);
  // The false picks the "revoked" event, and the two strings are joined by a space into one
  // detail.
  audit_cluster_member(log, false, "node", "key");
  audit_factory_share(log, "joined", "0b3e1e47-5b7a-4f0e-9d6c-2f1a7c9e8d01", make_address("::ffff:1.2.3.4"));
  auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(R"("event":"session_created","detail":"-"})"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("event":"pairing_locked","detail":"-1500"})"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("event":"cluster_member_revoked","detail":"node key"})"), std::string::npos);
  EXPECT_NE(lines[3].find(R"("event":"factory_share_joined","peer_ip":"::ffff:1.2.3.4")"), std::string::npos);
  // Start of the tail plus its length must equal the line's length, which proves that nothing
  // follows the detail.
  EXPECT_EQ(lines[0].size(), lines[0].find("\"event\"") + std::string(R"("event":"session_created","detail":"-"})").size());
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(AuditLog, MissingFolderIsCreatedAndAnUnusablePathDisables) {
  db::testing::TempDir dir;
  AuditLog nested = open_audit_log(dir.file("logs") / "audit.log");
  EXPECT_TRUE(nested.enabled());
  EXPECT_EQ(std::filesystem::status(dir.file("logs")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  { std::ofstream(dir.file("plain")) << "x"; }
  // The capture has to exist before the failing open, or the message would be missed.
  db::testing::LogCapture logs({db::kAuditTarget});
  // "plain" is a regular file, so no folder can be made or entered at that path.
  AuditLog blocked = open_audit_log(dir.file("plain") / "audit.log");
  EXPECT_FALSE(blocked.enabled());
  EXPECT_TRUE(logs.sink().contains("failed to create audit log directory") ||
              logs.sink().contains("failed to open audit log file"));
  audit_pairing_cleared(blocked);  // swallowed
}

// A flood of entries (a client retrying a refused sign-in) cannot fill the disk: the log
// rotates by size, keeps its newest files, and loses no entry within them.
TEST(AuditLog, RotatesBySize) {
  db::testing::TempDir dir;
  auto path = dir.file("audit.log");
  // The count of 3 includes the live file: audit.log, .1 and .2 may exist, .3 may not.
  AuditLog log = AuditLog::open(path, 4096, 3);
  ASSERT_TRUE(log.enabled());
  for (int i = 0; i < 1000; ++i) audit_auth_rate_limited(log, make_address("10.0.0.1"));
  std::size_t lines = 0;
  for (auto p : {path, dir.file("audit.log.1"), dir.file("audit.log.2")}) {
    ASSERT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_LE(std::filesystem::file_size(p), 4096u) << p;
    for (const auto& line : read_lines(p)) {
      // Matching the whole tail also catches an entry cut in two at a file boundary.
      EXPECT_TRUE(line.ends_with(R"("event":"auth_rate_limited","peer_ip":"10.0.0.1"})")) << line;
      ++lines;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("audit.log.3")));
  // A line takes 90 bytes with its newline, so 4096 bytes hold 45 entries, and the 1000 written
  // overflow the three files many times.
  EXPECT_GT(lines, 40u);
  EXPECT_EQ(std::filesystem::status(dir.file("audit.log.1")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace wendro::audit
