#pragma once
// What the stream tests share: a session manager with records made by hand (no processes), a
// sink that records what the forwarders hand over (with a fan-in that can fill up), and an
// io_context the test turns itself.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/session/neighbours.hpp"
#include "daemon/session/output/stream.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_streams/stream_requests.hpp"

namespace wendro::daemon::session_streams::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct RecordingSink : StreamSink {
  std::optional<std::size_t> room;  // outputs the fan-in takes before it is full; none: unbounded
  bool closed = false;
  std::vector<FanInItem> outputs;
  std::vector<ServerMessage> messages;

  QueuePush offer_output(FanInItem item) override {
    if (closed) return QueuePush::closed;
    if (room) {
      if (*room == 0) return QueuePush::full;
      --*room;
    }
    outputs.push_back(std::move(item));
    return QueuePush::accepted;
  }
  asio::awaitable<bool> push_output(FanInItem item) override {
    if (closed) co_return false;
    outputs.push_back(std::move(item));
    co_return true;
  }
  QueuePush offer_message(const ServerMessage& m) override {
    if (closed) return QueuePush::closed;
    messages.push_back(m);
    return QueuePush::accepted;
  }
  asio::awaitable<bool> push_message(const ServerMessage& m) override {
    co_return offer_message(m) == QueuePush::accepted;
  }

  std::vector<std::uint64_t> seqs() const {
    std::vector<std::uint64_t> out;
    for (const auto& o : outputs) out.push_back(o.seq);
    return out;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(std::string(m.tag()));
    return out;
  }
};

class StreamTest : public ::testing::Test {
 protected:
  // Forwarders still waiting end before the loop goes.
  void TearDown() override {
    {
      std::lock_guard lock(streams_->mutex);
      for (auto& [id, task] : streams_->output_tasks) task.abort();
    }
    for (auto& t : extra_tasks_) t.abort();
    settle();
  }
  std::vector<ForwarderTask> extra_tasks_;
  std::shared_ptr<session::Session> add(SessionMode mode) {
    session::SessionState state;
    state.info.id = Uuid::v4();
    state.info.mode = mode;
    auto s = std::make_shared<session::Session>(std::move(state));
    sessions_->insert_session(s);
    return s;
  }
  // A live record without a process: an SDK-mode session that has not ended.
  std::shared_ptr<session::Session> add_live() { return add(SessionMode::Sdk); }

  static std::uint64_t publish(const session::Session& s, std::string data) {
    return session::publish_output_chunk(s.output(), std::move(data));
  }

  StreamContext context() {
    return StreamContext{.sessions = sessions_, .streams = streams_, .sink = sink_, .executor = io_.get_executor(),
                         .now = [this] { return now_; }};
  }

  // Runs the io_context until the task is done.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto f = asio::co_spawn(io_, std::move(task), asio::use_future);
    while (f.wait_for(0s) != std::future_status::ready) {
      io_.restart();
      io_.run_for(5ms);
    }
    return f.get();
  }
  // Lets the forwarders take what is waiting for them.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      io_.restart();
      io_.poll();
    }
  }

  std::vector<ServerMessage> request(ClientMessage m) {
    auto replies = run(handle_stream_message(context(), std::move(m)));
    EXPECT_TRUE(replies) << replies.error().to_string();
    return replies ? *replies : std::vector<ServerMessage>{};
  }
  std::size_t forwarders() {
    std::lock_guard lock(streams_->mutex);
    return streams_->output_tasks.size();
  }

  asio::io_context io_;
  std::shared_ptr<SessionManager> sessions_ = std::make_shared<SessionManager>(
      std::make_shared<SessionCredentialIssuer>("t", "standalone"), Broadcast<json::Value>("events", 64));
  std::shared_ptr<ConnStreams> streams_ = std::make_shared<ConnStreams>("conn-1", "test");
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

inline std::vector<std::string> tags(const std::vector<ServerMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(std::string(m.tag()));
  return out;
}

}  // namespace wendro::daemon::session_streams::testing
