#pragma once
// Scheduled sends over a fresh store and a test clock, with stand-in sessions (their info, which
// are running terminals, what was typed into them and when) and a stand-in agent engine.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/db/agents/updates.hpp"
#include "daemon/db/teams/scheduled_sends.hpp"
#include "daemon/scheduler/scheduled_send/loop.hpp"
#include "daemon/scheduler/scheduled_send/requests.hpp"
#include "daemon/scheduler/scheduled_send/rules.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/auth.hpp"
#include "tests/daemon/db/db_test_support.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::scheduler::testing {

namespace asio = boost::asio;

struct Typed {
  Uuid session;
  std::string bytes;
  Clock::SteadyTime at;
};

class ScheduledSendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::testing::open_fresh_store(dir.file("data.sqlite3"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    db = *opened;
    auto s = make_scheduled_send_services(ioc.get_executor());
    s->db = db;
    s->clock = &clock;
    s->find_session = [this](const Uuid& id) -> std::optional<SessionInfo> {
      auto found = sessions.find(id);
      if (found == sessions.end()) return std::nullopt;
      return found->second;
    };
    s->check_running_terminal = [this](const Uuid& id) -> Result<void> {
      if (!sessions.contains(id)) return failf("session {} not found", id.to_string());
      if (!running.contains(id)) return failf("terminal {} is not running on this node", id.to_string());
      return {};
    };
    s->write_input = [this](const Uuid& id, std::string bytes) -> Result<void> {
      if (input_error) return fail(*input_error);
      typed.push_back({id, std::move(bytes), clock.now_steady()});
      return {};
    };
    s->send_to_agent = [this](const Uuid& id, const std::string& text) -> asio::awaitable<Result<void>> {
      if (agent_error) co_return fail(*agent_error);
      agent_messages.emplace_back(id, text);
      co_return Result<void>{};
    };
    services = s;
  }

  // Runs the coroutine to its end, moving the test clock to each deadline it waits for.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto done = asio::co_spawn(ioc, std::move(task), asio::use_future);
    for (;;) {
      ioc.restart();
      ioc.poll();
      if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return done.get();
      auto next = clock.next_deadline();
      if (!next) {
        ADD_FAILURE() << "the coroutine waits for nothing the test controls";
        return done.get();
      }
      clock.advance(*next - clock.now_steady());
    }
  }

  Timestamp now() const { return send_now(*services); }
  static Timestamp at(Timestamp t, std::int64_t seconds) { return Timestamp(t.seconds() + seconds, t.nanos()); }

  // A terminal this node holds, running unless told otherwise.
  ScheduleTarget terminal(bool agent_working = false, bool is_running = true) {
    SessionInfo info;
    info.id = Uuid::v4();
    info.agent_working = agent_working;
    sessions[info.id] = info;
    if (is_running) running.insert(info.id);
    return ScheduleTarget{ScheduleTarget::Session{info.id}};
  }
  static Uuid session_of(const ScheduleTarget& t) { return std::get<ScheduleTarget::Session>(t.v).session_id; }

  ScheduleTarget agent(std::optional<std::string> factory = std::nullopt) {
    db::NewAgent a;
    a.title = "helper";
    a.workspace_dir = dir.file("ws").string();
    auto row = db::create_agent(*db, a);
    EXPECT_TRUE(row) << row.error().to_string();
    if (factory) {
      auto linked = db::set_agent_factory_link(*db, row->id, factory);
      EXPECT_TRUE(linked) << linked.error().to_string();
    }
    return ScheduleTarget{ScheduleTarget::Agent{*Uuid::parse(row->id)}};
  }

  static ScheduledSendDraft draft(ScheduleTrigger trigger, std::string text = "hello") {
    ScheduledSendDraft d;
    d.text = std::move(text);
    d.trigger = std::move(trigger);
    return d;
  }
  static ScheduleTrigger at_trigger(Timestamp t) { return ScheduleTrigger{ScheduleTrigger::At{t}}; }
  static ScheduleTrigger idle_trigger(ScheduleTarget t) { return ScheduleTrigger{ScheduleTrigger::WhenIdle{std::move(t)}}; }
  static ScheduleTrigger exits_trigger(Uuid id) { return ScheduleTrigger{ScheduleTrigger::WhenExits{id}}; }

  std::vector<ServerMessage> request(ClientMessage message) {
    return run(handle_scheduled_send_request(services, message));
  }
  template <class P>
  std::vector<ServerMessage> request(P payload) {
    return request(ClientMessage::make(std::move(payload)));
  }
  // The items of a `scheduled_sends` reply, or a test failure with the error text.
  static std::vector<ScheduledSend> items(const std::vector<ServerMessage>& replies) {
    EXPECT_EQ(replies.size(), 1u);
    if (replies.empty()) return {};
    if (const auto* list = replies[0].get<server_message::ScheduledSends>()) return list->items;
    ADD_FAILURE() << "not a scheduled_sends reply: " << replies[0].tag() << " " << error_of(replies);
    return {};
  }
  static std::string error_of(const std::vector<ServerMessage>& replies) {
    if (replies.size() != 1) return "(" + std::to_string(replies.size()) + " replies)";
    if (const auto* e = replies[0].get<server_message::Error>()) return e->message;
    return "(no error)";
  }
  // The new send (sends made in one instant list in id order).
  ScheduledSend schedule(const ScheduleTarget& target, ScheduledSendDraft d) {
    std::set<Uuid> before;
    for (const auto& s : stored()) before.insert(s.id);
    for (const auto& s : items(request(client_message::ScheduleSend{target, std::move(d)})))
      if (!before.contains(s.id)) return s;
    ADD_FAILURE() << "no new send listed";
    return {};
  }
  // Stores a send as it is (bypassing the request checks).
  void store(const ScheduledSend& send) { ASSERT_TRUE(store_scheduled_send(*db, send)); }
  std::vector<ScheduledSend> stored() {
    auto all = read_all_scheduled_sends(*db);
    EXPECT_TRUE(all) << all.error().to_string();
    return all ? *all : std::vector<ScheduledSend>{};
  }
  std::chrono::milliseconds pass(const std::set<std::string>& idle_now = {}) {
    return run(run_scheduled_send_pass(*services, loop_state, idle_now));
  }
  std::vector<std::string> typed_bytes() const {
    std::vector<std::string> out;
    for (const auto& t : typed) out.push_back(t.bytes);
    return out;
  }

  // First, so that it goes last: the lock's channel holds its executor.
  asio::io_context ioc;
  db::testing::TempDir dir;
  db::DatabaseHandle db;
  TestClock clock;
  std::map<Uuid, SessionInfo> sessions;
  std::set<Uuid> running;
  std::vector<Typed> typed;
  std::optional<std::string> input_error, agent_error;
  std::vector<std::pair<Uuid, std::string>> agent_messages;
  ScheduledSendLoopState loop_state;
  std::shared_ptr<const ScheduledSendServices> services;
};

}  // namespace wendro::daemon::scheduler::testing
