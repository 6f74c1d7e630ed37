// Forge notification cursors: one compact file per account, replaced whole, read back or absent.

#include <gtest/gtest.h>

#include <fstream>

#include "daemon/forge/core/notification_cursors.hpp"
#include "protocol/rec/declared.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/log/capture.hpp"

namespace wendro::forge {

// A cursor of the shape the pollers keep: members in declaration order.
struct TestCursor {
  std::vector<std::string> review_requested;
  std::vector<std::uint64_t> failed;
  bool operator==(const TestCursor&) const = default;
};
REC_DECLARE(TestCursor)

}  // namespace wendro::forge

#include "protocol/rec/declare.hpp"

namespace wendro::forge {

REC_RECORD(TestCursor, F(review_requested).req(), F(failed).req())

namespace {
namespace fs = std::filesystem;

const Uuid kAccount = *Uuid::parse("0d9b2f8e-63a1-4c1e-9a52-7f3c2b1a0e11");

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NotificationCursors, SaveCreatesTheFolderAndReplacesTheFileWhole) {
  platform::testing::TempDir tmp;
  NotificationCursorStore store(tmp / "state/forge/github", "GitHub");
  save_notification_cursor(store, kAccount, TestCursor{{"o/r#1"}, {7}});
  save_notification_cursor(store, kAccount, TestCursor{{"o/r#1", "o/r#2"}, {}});
  const fs::path file = tmp / "state/forge/github" / (kAccount.to_string() + ".json");
  EXPECT_EQ(slurp(file), R"({"review_requested":["o/r#1","o/r#2"],"failed":[]})");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(store.dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{kAccount.to_string() + ".json"});
  EXPECT_EQ(load_notification_cursor<TestCursor>(store, kAccount), (TestCursor{{"o/r#1", "o/r#2"}, {}}));
}

TEST(NotificationCursors, UnusableFilesLoadAsNoCursor) {
  platform::testing::TempDir tmp;
  NotificationCursorStore store(tmp.path(), "GitHub");
  EXPECT_EQ(load_notification_cursor<TestCursor>(store, kAccount), std::nullopt);  // no file
  for (std::string_view text : {"{not json", R"({"review_requested":"x","failed":[]})", "[]", ""}) {
    std::ofstream(store.cursor_path(kAccount)) << text;
    EXPECT_EQ(load_notification_cursor<TestCursor>(store, kAccount), std::nullopt) << text;
  }
}

TEST(NotificationCursors, AFailedSaveWarnsAndKeepsTheSavedFile) {
  platform::testing::TempDir tmp;
  log::Capture capture;
  // A file where the folder should be: the folder cannot be made.
  std::ofstream(tmp / "blocked") << "x";
  NotificationCursorStore blocked(tmp / "blocked/sub", "Azure DevOps");
  save_notification_cursor(blocked, kAccount, TestCursor{});
  // A folder where the cursor file should be: the rename fails, and the earlier save stays.
  NotificationCursorStore store(tmp / "ok", "GitHub");
  save_notification_cursor(store, kAccount, TestCursor{{"kept"}, {}});
  fs::path other = store.cursor_path(Uuid::v4());
  fs::create_directories(other / "inner");
  save_notification_cursor(store, *Uuid::parse(other.stem().string()), TestCursor{});
  EXPECT_EQ(load_notification_cursor<TestCursor>(store, kAccount), (TestCursor{{"kept"}, {}}));

  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].target, "wendro_daemon::forge::core");
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_TRUE(lines[0].line.starts_with("failed to save Azure DevOps notification cursor account_id=\"" +
                                        kAccount.to_string() + "\" error="))
      << lines[0].line;
  EXPECT_TRUE(lines[1].line.starts_with("failed to save GitHub notification cursor")) << lines[1].line;
}

}  // namespace
}  // namespace wendro::forge
