/*
 * Sets up a test so that it only has to write notes, put objects and call the sync. SetUp sends
 * log output to a NotesLog and fills the vault's settings with the fake bucket's endpoint and
 * keys; TearDown puts the former output back and searches the captured lines for the secret key. A
 * derived fixture that overrides either method must call this one's too.
 */
#pragma once
// A vault folder beside a folder outside it, a fake bucket the vault syncs with, and the notes
// log lines, for the pull, push and upload tests.

#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/config/sections/notes.hpp"
#include "tests/fixtures/fake_s3/fake_s3.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/log/log.hpp"

namespace wendro::notes_sync::testing {

namespace fs = std::filesystem;

class NotesLog final : public log::Output {
 public:
  log::Level level_for(std::string_view) const override { return log::Level::debug; }
  void write(std::string_view target, log::Level level, std::string_view line) override {
    if (target != "wendro_daemon::notes") return;
    std::lock_guard lock(mutex);
    lines.emplace_back(level, std::string(line));
  }
  // Counts lines, not occurrences, that contain the text at the given level or above. A text that
  // begins two different messages counts both.
  std::size_t count(std::string_view text, log::Level level = log::Level::trace) const {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [l, line] : lines)
      if (line.find(text) != std::string::npos && l >= level) ++n;
    return n;
  }
  std::string all() const {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& [l, line] : lines) out += line + "\n";
    return out;
  }
  // Code under test may log from another thread. The mutex is not recursive, so count() and all()
  // must not be called while holding it.
  mutable std::mutex mutex;
  std::vector<std::pair<log::Level, std::string>> lines;
};

class SyncTest : public ::testing::Test {
 protected:
  static constexpr const char* kAccessKey = "AKTEST";
  // Given to both the bucket and the vault. It must stay distinctive, or the search in TearDown
  // could match an innocent line.
  static constexpr const char* kSecretKey = "vault-secret-Zq81";

  void SetUp() override {
    previous_ = log::set_output(logs);
    log::refresh_levels();
    fs::create_directories(vault_dir());
    fs::create_directories(outside());
    vault.id = "v1";
    vault.name = "Team";
    vault.enabled = true;
    vault.local_dir = vault_dir().string();
    vault.bucket = "b";
    vault.endpoint = s3.endpoint();
    vault.access_key = kAccessKey;
    vault.secret_key = kSecretKey;
  }
  void TearDown() override {
    log::set_output(previous_);
    log::refresh_levels();
    // No secret reaches a log line.
    EXPECT_EQ(logs->all().find(kSecretKey), std::string::npos);
  }

  fs::path vault_dir() const { return tmp / "vault"; }
  fs::path outside() const { return tmp / "outside"; }

  void write_local(const std::string& rel, const std::string& text) {
    fs::path p = vault_dir() / fs::path(rel);
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are written before the
    // next call.
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read_local(const std::string& rel) const { return slurp(vault_dir() / fs::path(rel)); }
  // A missing file reads as an empty string, so absence has to be checked with fs::exists.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Sets a local note's last-write time to `seconds` since the epoch.
  void set_mtime(const std::string& rel, time_t seconds) {
    // Zero nanoseconds let a note tie exactly with an object stamped in whole seconds.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (vault_dir() / fs::path(rel)).c_str(), times, 0), 0);
  }
  // Requests of `method` made since `from` (an index into the request log).
  std::size_t requests_of(std::string_view method, std::size_t from = 0) {
    std::size_t n = 0;
    auto all = s3.requests();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].method == method) ++n;
    return n;
  }

  platform::testing::TempDir tmp;
  object_store::testing::FakeS3 s3{"b", kAccessKey, kSecretKey};
  config::VaultSection vault;
  std::shared_ptr<NotesLog> logs = std::make_shared<NotesLog>();

 private:
  std::shared_ptr<log::Output> previous_;
};

}  // namespace wendro::notes_sync::testing
