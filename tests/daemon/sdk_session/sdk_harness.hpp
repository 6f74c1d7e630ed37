/*
 * Gives a test a session manager whose coroutines run on an event loop in a thread of its own,
 * while the test body stays on the main thread and blocks for results. The create and kill helpers
 * hand a coroutine to that loop through run and wait for its value, and the chunk helpers copy a
 * session's output under its lock so that tests can poll it. Work that the session code must not
 * do on the loop gets a separate pool of two threads. Teardown depends on the loop still running,
 * so the order of steps in the destructor matters.
 */
#pragma once
// An in-process session manager with a store, for SDK-mode sessions driven by the fake agent:
// sessions are created as a client's `new_session` creates them, each with its own script.

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "daemon/session/agent_program/sdk/process.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/lifecycle/create.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "tests/support/eventually.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::session::testing {

using namespace std::chrono_literals;

inline std::string fake_agent_path() { return std::string(WENDRO_TEST_BINARY_DIR) + "/fixtures/fake_agent"; }

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return static_cast<bool>(test_support::eventually(done, limit));
}

// Every chunk the session has published, in order.
inline std::vector<std::string> chunks_of(const Session& s) {
  std::vector<std::string> out;
  // The loop's thread can add frames while a test reads, so the copy is made under the ring's lock
  // and the caller gets strings of its own.
  std::lock_guard lock(s.output().ring->mutex);
  for (const auto& f : s.output().ring->ring.frames) out.push_back(f.data);
  return out;
}

inline std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& c : chunks) all += c + "\n";
  return all;
}

// Counts chunks, not occurrences: a chunk that holds the text twice adds one.
inline std::size_t count_holding(const Session& s, std::string_view text) {
  std::size_t n = 0;
  for (const auto& c : chunks_of(s))
    if (c.find(text) != std::string::npos) ++n;
  return n;
}

class SdkTest : public ::testing::Test {
 protected:
  // The thread starts running the loop here, before the manager exists; the work guard keeps run()
  // from returning while there is nothing to do.
  SdkTest() : runner_([this] { io_.run(); }) {
    SessionSettings settings{.db = db_};
    manager_ = std::make_unique<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone", minter_),
                                                Broadcast<json::Value>("events", 64), std::move(settings));
  }
  // Each kill goes through run and needs a live loop, so the sessions end first. Only then is the
  // manager released, the guard dropped and the loop stopped; the join comes last, since
  // destroying a joinable thread would terminate the test program.
  ~SdkTest() override {
    for (const auto& id : manager_->list_sessions()) kill(*Uuid::parse(id));
    manager_.reset();
    work_.reset();
    io_.stop();
    runner_.join();
  }

  // Must not be called on the loop's own thread, which would then wait for a coroutine that it has
  // to run itself. The coroutine refers to locals of this call, which stay in place because get()
  // blocks until the value is set.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::promise<T> result;
    auto done = result.get_future();
    boost::asio::co_spawn(
        io_, [&]() -> boost::asio::awaitable<void> { result.set_value(co_await std::move(task)); }, boost::asio::detached);
    return done.get();
  }

  // A script file for the fake agent, one entry a line.
  std::string script(const std::vector<std::string>& lines) {
    // The counter gives script-1, script-2 and so on, so a second agent in the same test does not
    // overwrite the script of the first.
    auto path = tmp_.path() / ("script-" + std::to_string(++scripts_));
    std::ofstream out(path);
    for (const auto& l : lines) out << l << "\n";
    return path.string();
  }

  // Returns null, with a test failure recorded, when the session cannot be created. With no script
  // lines, no FAKE_AGENT_SCRIPT entry is added to the session's environment.
  std::shared_ptr<Session> create(AgentProvider provider, const std::vector<std::string>& script_lines = {},
                                  std::optional<std::string> resume_id = std::nullopt,
                                  std::optional<std::string> command = std::nullopt,
                                  std::vector<std::string> arguments = {}) {
    std::map<std::string, std::string> env;
    if (!script_lines.empty()) env["FAKE_AGENT_SCRIPT"] = script(script_lines);
    CreateSessionRequest req{.name = "sdk",
                             .working_dir = tmp_.path().string(),
                             .command = command.value_or(fake_agent_path()),
                             .arguments = std::move(arguments),
                             .resume_id = std::move(resume_id),
                             .env = std::move(env),
                             .mode = SessionMode::Sdk,
                             .provider = provider};
    auto info = run(create_session(*manager_, req, blocking_));
    EXPECT_TRUE(info) << info.error().to_string();
    return info ? manager_->find_session(info->id) : nullptr;
  }

  void kill(const Uuid& id) {
    // The coroutine reads the lambda's captures, and the lambda lives until the end of this
    // statement, which run extends to the coroutine's end. It returns a dummy true because run has
    // to set a value.
    run([&]() -> boost::asio::awaitable<bool> {
      co_await kill_local_session(*manager_, id, blocking_, db_);
      co_return true;
    }());
  }

  // Null when the session has no back end or one of another kind.
  static std::shared_ptr<SdkProcess> process_of(Session& s) {
    return s.with_state([](SessionState& st) { return std::dynamic_pointer_cast<SdkProcess>(st.backend); });
  }
  static std::uint64_t generation_of(Session& s) {
    return s.with_state([](SessionState& st) { return st.generation; });
  }

  SessionCredentialIssuer::Minter minter_ = [](const SessionGrant& grant) -> Result<std::string> {
    return "grant-for-" + (grant.sid ? grant.sid->to_string() : std::string("none"));
  };
  platform::testing::TempDir tmp_;
  db::testing::TempDir store_dir_;
  // Declared after its folder, so the folder exists before the store is opened and is removed
  // after this handle is gone.
  db::DatabaseHandle db_ = *db::testing::open_fresh_store(store_dir_.file("store.sqlite3"));
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  boost::asio::thread_pool blocking_{2};
  std::unique_ptr<SessionManager> manager_;
  int scripts_ = 0;
  // Must stay the last member: members are built in order of declaration, and the thread uses the
  // loop as soon as it starts.
  std::thread runner_;
};

}  // namespace wendro::daemon::session::testing
