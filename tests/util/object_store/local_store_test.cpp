// The store over a folder: round trips, listings, removal, and keys or links that would lead
// outside the folder.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/util/platform/temp_dir.hpp"
#include "util/object_store/local_store.hpp"

namespace wendro::object_store {
namespace {
namespace fs = std::filesystem;

// Exercises a folder-backed store through its interface and then looks at the disk directly, so a
// mistake shared by put and get would still show. The fixture gives each test a fresh vault
// folder, with a sibling folder holding one file that no key may reach. Results have two levels: a
// failed result means the key was refused or the operation could not be done, while a successful
// one holding nothing or false means there was no such object. The tests keep these two cases
// apart.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps the store's order, so comparing the result checks the sorting as well as the keys.
std::vector<std::string> keys_of(const std::vector<ObjectMeta>& list) {
  std::vector<std::string> out;
  for (const ObjectMeta& m : list) out.push_back(m.key);
  return out;
}

class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "vault");
    fs::create_directories(tmp_ / "outside");
    std::ofstream(tmp_ / "outside/secret.md") << "secret";
    // A failed open is fatal here, so no test body runs with an unset store.
    auto s = open_local_vault_store(tmp_ / "vault");
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
  }
  fs::path vault() const { return tmp_ / "vault"; }

  platform::testing::TempDir tmp_;
  SharedObjectStore store_;
};

TEST_F(LocalStoreTest, RoundTrip) {
  // The explicit length of 13 (5 + 1 + 6 + 1) is needed because a plain literal would end at the
  // zero byte.
  std::string bytes("line\n\0binary\xff", 13);
  ASSERT_TRUE(store_->put("Práce/plan.md", bytes));
  EXPECT_EQ(read_file(vault() / "Práce/plan.md"), bytes) << "the key is the file's relative path";

  auto got = store_->get("Práce/plan.md");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->body, bytes);
  EXPECT_EQ((*got)->meta.key, "Práce/plan.md");
  EXPECT_EQ((*got)->meta.size, bytes.size());

  // The leading slash is deliberate: it has to name the same object as the key without it.
  auto head = store_->head("/Práce/plan.md");
  ASSERT_TRUE(head && *head);
  EXPECT_EQ((*head)->size, bytes.size());
  struct stat st {};
  ASSERT_EQ(::stat((vault() / "Práce/plan.md").c_str(), &st), 0);
  // Compared down to the nanosecond, so a store that rounds to whole seconds would fail on most
  // files.
  EXPECT_EQ((*head)->last_modified, Timestamp(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)))
      << "the file's own time";

  // The new body is shorter than the 13 bytes before it, so a write without truncation would leave
  // a visible tail.
  ASSERT_TRUE(store_->put("Práce/plan.md", "short"));
  EXPECT_EQ(store_->get("Práce/plan.md").value()->body, "short") << "a put replaces the whole object";
  EXPECT_EQ(keys_of(store_->list("").value()), std::vector<std::string>{"Práce/plan.md"})
      << "no temporary file is left behind";
}

TEST_F(LocalStoreTest, MissingIsToldApart) {
  fs::create_directories(vault() / "dir");
  // Three kinds of absence: no such file, a folder in its place, and a missing parent. All must be
  // successes holding nothing, not errors.
  for (std::string_view key : {"nope.md", "dir", "nope/deeper.md"}) {
    auto head = store_->head(key);
    ASSERT_TRUE(head) << key << ": " << head.error().to_string();
    EXPECT_FALSE(*head) << key;
    auto get = store_->get(key);
    ASSERT_TRUE(get) << key;
    EXPECT_FALSE(*get) << key;
    auto removed = store_->remove(key);
    ASSERT_TRUE(removed) << key;
    EXPECT_FALSE(*removed) << key;
  }
  EXPECT_TRUE(fs::is_directory(vault() / "dir")) << "a folder is not an object to remove";
}

TEST_F(LocalStoreTest, ListsFilesBelowAPrefix) {
  for (std::string_view k : {"a.md", "ab.md", "a/x.md", "a/b/y.md", "a-c/z.md"}) ASSERT_TRUE(store_->put(k, "1"));
  fs::create_directories(vault() / "empty");
  ::symlink((tmp_ / "outside").c_str(), (vault() / "a/out").c_str());
  ::symlink("../ab.md", (vault() / "a/link.md").c_str());
  // Imitates the temporary file of an unfinished put, which a listing has to leave out.
  std::ofstream(vault() / "a/.x.md.wendro-0e4b8a44-3c1f-4a55-9c4c-43a5c1d5e6f7.tmp") << "partial";

  // Keys sort by bytes over the whole path: '-' comes before '.', and '.' before '/', so a-c/z.md
  // and a.md precede a/b/y.md. Sorting folder by folder would give another order.
  EXPECT_EQ(keys_of(store_->list("").value()),
            (std::vector<std::string>{"a-c/z.md", "a.md", "a/b/y.md", "a/x.md", "ab.md"}));
  // A prefix names a folder here, unlike in FakeS3, which matches the start of the key's text.
  EXPECT_EQ(keys_of(store_->list("a").value()), (std::vector<std::string>{"a/b/y.md", "a/x.md"}))
      << "links and files being written are not objects; \"ab.md\" is not below \"a\"";
  EXPECT_EQ(keys_of(store_->list("/a/b/").value()), std::vector<std::string>{"a/b/y.md"});
  EXPECT_TRUE(store_->list("nothing/here").value().empty());
  EXPECT_TRUE(store_->list("a.md").value().empty()) << "a file has nothing below it";
  // Climbing out has to be an error; an empty listing would hide the refusal.
  EXPECT_FALSE(store_->list("a/../..")) << "a prefix is read by the key rules";

  auto listed = store_->list("a/b").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].size, 1u);
}

TEST_F(LocalStoreTest, RemoveDeletesOneFile) {
  ASSERT_TRUE(store_->put("a/x.md", "1"));
  ASSERT_TRUE(store_->put("a/y.md", "2"));
  EXPECT_TRUE(store_->remove("a/x.md").value());
  EXPECT_FALSE(fs::exists(vault() / "a/x.md"));
  EXPECT_TRUE(fs::exists(vault() / "a/y.md"));
  EXPECT_FALSE(store_->remove("a/x.md").value()) << "a second delete finds nothing";
}

TEST_F(LocalStoreTest, KeysNeverLeaveTheFolder) {
  ::symlink((tmp_ / "outside").c_str(), (vault() / "out").c_str());
  ::symlink((tmp_ / "outside/secret.md").c_str(), (vault() / "secret.md").c_str());
  // Covers a direct climb, a climb after a folder name, a doubled leading slash, and a linked
  // folder with both an existing and a new file behind it.
  const std::string_view refused[] = {"../outside/secret.md", "a/../../outside/secret.md", "//outside/secret.md",
                                      "out/secret.md", "out/new.md"};
  for (std::string_view key : refused) {
    // A false result means an error. A key reported merely as missing would be a success and fail
    // this check.
    EXPECT_FALSE(store_->get(key)) << key << " was read";
    EXPECT_FALSE(store_->head(key)) << key;
    EXPECT_FALSE(store_->put(key, "overwritten")) << key << " was written";
    EXPECT_FALSE(store_->remove(key)) << key;
  }

  // A link as the object itself is not followed: reading refuses it, a put replaces the link.
  EXPECT_FALSE(store_->get("secret.md"));
  EXPECT_FALSE(store_->head("secret.md"));
  EXPECT_FALSE(store_->remove("secret.md"));
  // Writing through the link would change the outside file, which is read again below.
  ASSERT_TRUE(store_->put("secret.md", "mine"));
  EXPECT_FALSE(fs::is_symlink(vault() / "secret.md"));

  EXPECT_EQ(read_file(tmp_ / "outside/secret.md"), "secret");
  // Still one entry, so the refused put to out/new.md created nothing there.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_ / "outside"), fs::directory_iterator()), 1);

  ASSERT_TRUE(store_->put("/etc/passwd", "inside")) << "a leading slash is dropped: the key is relative";
  EXPECT_EQ(read_file(vault() / "etc/passwd"), "inside");
}

TEST_F(LocalStoreTest, PutOverAFolderFails) {
  // Both directions of the conflict are tried: a file where a folder stands, and a folder needed
  // where a file stands.
  fs::create_directories(vault() / "a/b");
  EXPECT_FALSE(store_->put("a/b", "x"));
  ASSERT_TRUE(store_->put("f", "x"));
  EXPECT_FALSE(store_->put("f/g", "x")) << "a file cannot also be a folder";
}

TEST(LocalStoreOpen, MissingFolderFails) {
  platform::testing::TempDir tmp;
  // Opening does not create the folder, so a mistyped path shows up as an error and not as an
  // empty store.
  EXPECT_FALSE(open_local_vault_store(tmp / "missing"));
}

}  // namespace
}  // namespace wendro::object_store
