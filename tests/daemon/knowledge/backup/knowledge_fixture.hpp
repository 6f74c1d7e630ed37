#pragma once
// A node's knowledge on disk for the back-up tests: a fresh store, a configuration holding the
// vaults the test names, and the services the knowledge requests use, with a clock the test
// moves. Coroutines run to their end on a private loop.

#include <cstdlib>
#include <fstream>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "daemon/knowledge/requests/services.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::knowledge::testing {

class KnowledgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    services_.db = *opened;
    set_config(config::DaemonConfig{});
    services_.now = [this] { return now_; };
    // The set-up pass works on the agent account's home: never the real one.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    std::filesystem::create_directories(dir_.file("home"));
    ::setenv("HOME", dir_.file("home").c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }
  void set_config(config::DaemonConfig config) {
    if (!services_.config) services_.config = std::make_shared<config::SharedConfig>(std::move(config));
    else services_.config->replace(std::make_shared<const config::DaemonConfig>(std::move(config)));
  }
  config::DaemonConfig config() const { return *services_.config->snapshot(); }
  config::VaultSection vault(std::string id, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    config::VaultSection v;
    v.id = v.name = std::move(id);
    v.local_dir = folder.string();
    return v;
  }
  static void write(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  template <class T>
  static T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return done.get();
  }

  db::testing::TempDir dir_;
  std::optional<std::string> saved_home_;
  KnowledgeServices services_;
  Timestamp now_{1767951000, 0};  // 2026-01-09T09:30:00Z
};

}  // namespace wendro::knowledge::testing
