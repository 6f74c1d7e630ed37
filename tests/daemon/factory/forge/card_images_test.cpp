// A task card's images handed to the factory account its run works as: each image of the
// project's store copied into a file of that account's own, and the task's text pointing at the
// copy; what is not a file of the store (another project's image, a link out of the store) keeps
// its path.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/factory/stages/forge/card_images.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::factory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRunAs = "wendro-factory-test";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(CardImages, AreCopiedForTheRunsAccountAndTheTextPointsAtTheCopies) {
  if (::geteuid() != 0) GTEST_SKIP() << "the copy is given to another OS account: run as root";
  auto account = platform::lookup_account(std::string(kRunAs));
  if (!account) GTEST_SKIP() << "no OS account " << kRunAs << " on this node";

  db::testing::TempDir dir;
  const fs::path attachments = dir.path() / "attachments", scratch = dir.path() / "factory" / "scratch";
  const Uuid project = Uuid::v4(), other = Uuid::v4();
  const fs::path store = attachments / ("factory-" + project.to_string());
  const fs::path shot = store / Uuid::v4().to_string() / "shot.png";
  write(shot, "PNG!");
  ASSERT_EQ(::chmod(shot.c_str(), 0600), 0);
  const fs::path theirs = attachments / ("factory-" + other.to_string()) / Uuid::v4().to_string() / "b.png";
  write(theirs, "theirs");
  write(dir.path() / "secret.png", "secret");
  const fs::path link = store / Uuid::v4().to_string() / "link.png";
  fs::create_directories(link.parent_path());
  fs::create_symlink(dir.path() / "secret.png", link);

  const std::string text = "See ![a](" + shot.string() + ") and again ![a](" + shot.string() + "), ![b](" + theirs.string() + "), ![c](" +
                           link.string() + ").";
  auto handed = hand_card_images(attachments, scratch, project, *account, text);
  ASSERT_TRUE(handed) << handed.error().to_string();

  // Both mentions point at one new file of the store, the account's own and readable by it alone.
  EXPECT_EQ(handed->find(shot.string()), std::string::npos) << *handed;
  const std::size_t at = handed->find("](") + 2;
  const fs::path copy = handed->substr(at, handed->find(')', at) - at);
  EXPECT_NE(handed->find(copy.string(), at + copy.string().size()), std::string::npos) << "the second mention is rewritten too";
  EXPECT_EQ(copy.parent_path().parent_path(), store);
  EXPECT_EQ(copy.filename(), "shot.png");
  EXPECT_EQ(slurp(copy), "PNG!");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, account->uid);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another project's image and a link that leaves the store are not handed over.
  EXPECT_NE(handed->find("![b](" + theirs.string() + ")"), std::string::npos) << *handed;
  EXPECT_NE(handed->find("![c](" + link.string() + ")"), std::string::npos) << *handed;
  EXPECT_TRUE(fs::is_empty(scratch)) << "no staged copy is left behind";
}

TEST(CardImages, StagingRefusesWhatIsNotAFileOfTheStore) {
  db::testing::TempDir dir;
  const fs::path store = dir.path() / "attachments" / "factory-p", scratch = dir.path() / "scratch";
  write(store / "u" / "a.png", "a");
  write(dir.path() / "attachments" / "factory-q" / "u" / "b.png", "b");
  struct Case {
    std::string path, error;
  } cases[] = {
      {"relative/a.png", "not a file path"},
      {(store / "u" / "missing.png").string(), "no such attachment"},
      {(store / "u" / ".." / ".." / "factory-q" / "u" / "b.png").string(),
       (store / "u" / ".." / ".." / "factory-q" / "u" / "b.png").string() + " is not an attachment of factory-p"},
      {(store / "u").string() + "/", "not a file path"},
  };
  for (const auto& c : cases) {
    auto staged = stage_card_attachment(store, c.path, scratch);
    ASSERT_FALSE(staged) << c.path;
    EXPECT_EQ(staged.error().to_string(), c.error) << c.path;
  }
  auto gone = stage_card_attachment(dir.path() / "attachments" / "factory-none", (store / "u" / "a.png").string(), scratch);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "the attachments folder is gone");
  auto staged = stage_card_attachment(store, (store / "u" / "a.png").string(), scratch);
  ASSERT_TRUE(staged) << staged.error().to_string();
  EXPECT_EQ(slurp(*staged), "a");
}

}  // namespace
}  // namespace wendro::factory
