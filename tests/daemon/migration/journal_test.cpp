// The migration journal on disk: the head found through the hash chain (a damaged newest file
// falls back, a damaged middle one breaks the chain, the chain's other faults), the record
// names that count, appends, and the lock: one holder at a time, a stale lock reclaimed, a
// live or invalid holder refused, and a drop that leaves another holder's file alone.

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/migration/journal/journal.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/json/parser.hpp"

namespace wendro::migration {
namespace {

json::Value payload(std::string phase) {
  json::Object o;
  o.push_back({"phase", json::Value(std::move(phase))});
  return json::Value(std::move(o));
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

// The pid of a process that has ended and been reaped.
pid_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class Journal : public ::testing::Test {
 protected:
  fs::path dir() const { return temp_.path() / "records"; }
  // Generations 1..n appended under one lock; their paths.
  std::vector<fs::path> append(int n) {
    auto lock = acquire_journal_lock(dir());
    EXPECT_TRUE(lock) << lock.error().to_string();
    std::vector<fs::path> paths;
    for (int i = 1; i <= n; ++i) {
      auto r = append_journal_record(dir(), *lock, payload(fmt::format("phase {}", i)));
      EXPECT_TRUE(r) << r.error().to_string();
      paths.push_back(r->path);
    }
    return paths;
  }
  std::string head_error() {
    auto head = read_journal_head(dir());
    return head ? std::string("no error") : head.error().to_string();
  }
  platform::testing::TempDir temp_;
};

TEST_F(Journal, GenerationsChainAndTheHeadIsTheNewest) {
  auto none = read_journal_head(dir());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto paths = append(3);
  auto head = read_journal_head(dir());
  ASSERT_TRUE(head && *head);
  EXPECT_EQ((*head)->generation, 3u);
  EXPECT_EQ((*head)->envelope.payload.find("phase")->as_string(), "phase 3");
  EXPECT_EQ(paths[0].filename().string().substr(0, 28), "record-00000000000000000001-");
  // The canonical form: keys in byte order, no whitespace.
  EXPECT_TRUE(read(paths[1]).starts_with(R"({"generation":2,"payload":{"phase":"phase 2"},"payload_sha256":")"))
      << read(paths[1]);
  // Names that do not count, and a record-named folder, are passed over.
  write(dir() / "record-0000000000000000001-0c8f5f5e-7f0e-4a7e-9d8e-1c2b3a4d5e6f.json", "{}");
  write(dir() / "record-00000000000000000009-not-a-uuid.json", "{}");
  fs::create_directories(dir() / "record-00000000000000000009-0c8f5f5e-7f0e-4a7e-9d8e-1c2b3a4d5e6f.json");
  write(dir() / "notes.txt", "x");
  auto listed = list_journal_records(dir());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  // Numeric order, lowest first.
  EXPECT_EQ((*listed)[0].generation, 1u);
  EXPECT_EQ((*listed)[2].generation, 3u);
  EXPECT_EQ((*read_journal_head(dir()))->generation, 3u);
  EXPECT_FALSE(list_journal_records(dir() / "missing"));
  EXPECT_EQ(*read_journal_head(dir() / "missing"), std::nullopt);
}

TEST_F(Journal, DamagedFilesAndChainFaultsAreFoundOrPassedOver) {
  auto paths = append(3);
  const std::string third = read(paths[2]), second = read(paths[1]);
  write(paths[2], "{not json");
  EXPECT_EQ((*read_journal_head(dir()))->generation, 2u);  // a damaged newest file falls back
  write(paths[2], third);
  write(paths[1], second.substr(0, second.size() - 2));
  EXPECT_EQ(head_error(), "journal hash chain is broken before generation 3");
  write(paths[1], second);
  // An unsupported schema anywhere stops every read.
  write(dir() / "record-00000000000000000007-0c8f5f5e-7f0e-4a7e-9d8e-1c2b3a4d5e6f.json", R"({"schema_version":2})");
  EXPECT_EQ(head_error(), fmt::format("journal record {} uses unsupported schema version 2",
                                      (dir() / "record-00000000000000000007-0c8f5f5e-7f0e-4a7e-9d8e-1c2b3a4d5e6f.json").string()));
  fs::remove_all(dir());
  // A lone record-named file that fails its payload check.
  fs::create_directories(dir());
  write(dir() / "record-00000000000000000001-0c8f5f5e-7f0e-4a7e-9d8e-1c2b3a4d5e6f.json",
        R"({"generation":1,"payload":{},"payload_sha256":"00","previous_record_sha256":null,"schema_version":1})");
  EXPECT_EQ(head_error(), fmt::format("journal {} contains records but none are valid", dir().string()));
}

TEST_F(Journal, HandMadeChainsWithGapsOrLooseEnds) {
  auto record = [&](std::uint64_t g, std::optional<std::string> previous, std::string id) {
    auto p = payload("x");
    std::string prev = previous ? "\"" + *previous + "\"" : "null";
    std::string text = fmt::format(R"({{"generation":{},"payload":{{"phase":"x"}},"payload_sha256":"{}","previous_record_sha256":{},"schema_version":1}})",
                                   g, journal_payload_sha256(p), prev);
    fs::create_directories(dir());
    auto path = dir() / fmt::format("record-{:020}-{}.json", g, id);
    write(path, text);
  };
  const std::string a = "0c8f5f5e-7f0e-4a7e-9d8e-1c2b3a4d5e6a", b = "0c8f5f5e-7f0e-4a7e-9d8e-1c2b3a4d5e6b";
  record(1, std::string(64, 'a'), a);
  EXPECT_EQ(head_error(), "journal hash chain is broken before generation 1");
  fs::remove_all(dir());
  record(2, std::nullopt, a);
  EXPECT_EQ(head_error(), "journal hash chain ends unexpectedly at generation 2");
  fs::remove_all(dir());
  record(1, std::nullopt, a);
  auto first = read_journal_head(dir());
  ASSERT_TRUE(first && *first);
  record(3, (*first)->record_sha256, b);
  EXPECT_EQ(head_error(), "journal generation 3 does not follow generation 1");
  fs::remove_all(dir());
  record(1, std::nullopt, a);
  record(1, std::nullopt, b);
  EXPECT_EQ(head_error(), "journal contains multiple valid records for generation 1");
}

TEST_F(Journal, OneHolderAtATimeAndStaleLocksAreReclaimed) {
  const fs::path lock_path = dir() / kJournalLockName;
  {
    auto lock = acquire_journal_lock(dir());
    ASSERT_TRUE(lock) << lock.error().to_string();
    auto second = acquire_journal_lock(dir());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(),
              fmt::format("journal lock {} is held by live process or has an ambiguous holder", lock_path.string()));
    EXPECT_TRUE(verify_journal_lock(*lock, dir()));
    EXPECT_FALSE(verify_journal_lock(*lock, temp_.path() / "elsewhere"));
  }
  EXPECT_FALSE(fs::exists(lock_path));  // released on drop

  struct Case {
    const char* what;
    std::string metadata;
    std::string error;  // empty: reclaimed
  };
  const std::vector<Case> cases = {
      {"dead holder", fmt::format(R"({{"acquired_unix_ms":1,"pid":{},"token":"t"}})", dead_pid()), ""},
      {"live holder", fmt::format(R"({{"acquired_unix_ms":1,"pid":{},"token":"t"}})", ::getppid()),
       fmt::format("journal lock {} is held by live process {}", lock_path.string(), ::getppid())},
      {"pid 0", R"({"acquired_unix_ms":1,"pid":0,"token":"t"})", "journal lock PID is invalid"},
      // As a pid_t this would be -1: every process the daemon may signal.
      {"pid past pid_t", R"({"acquired_unix_ms":1,"pid":4294967295,"token":"t"})", "journal lock PID is invalid"},
      {"garbage", "nonsense", fmt::format("journal lock {} has ambiguous metadata", lock_path.string())},
  };
  for (const auto& c : cases) {
    write(lock_path, c.metadata);
    auto lock = acquire_journal_lock(dir());
    if (c.error.empty()) {
      ASSERT_TRUE(lock) << c.what << ": " << lock.error().to_string();
      EXPECT_TRUE(verify_journal_lock(*lock, dir())) << c.what;
    } else {
      ASSERT_FALSE(lock) << c.what;
      EXPECT_EQ(lock.error().to_string(), c.error) << c.what;
      fs::remove(lock_path);
    }
  }
  EXPECT_FALSE(fs::exists(lock_path));
  for (const auto& e : fs::directory_iterator(dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".stale-lock-")) << e.path();
}

TEST_F(Journal, ADropLeavesAnotherHoldersFileAndAnAppendNeedsTheLock) {
  const fs::path lock_path = dir() / kJournalLockName;
  {
    auto lock = acquire_journal_lock(dir());
    ASSERT_TRUE(lock);
    // Someone replaced the file meanwhile: appends refuse, and the drop leaves it.
    fs::remove(lock_path);
    write(lock_path, R"({"acquired_unix_ms":1,"pid":1,"token":"theirs"})");
    auto refused = append_journal_record(dir(), *lock, payload("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "journal lock ownership changed");
  }
  EXPECT_NE(read(lock_path).find("theirs"), std::string::npos);
  auto listed = list_journal_records(dir());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace wendro::migration
