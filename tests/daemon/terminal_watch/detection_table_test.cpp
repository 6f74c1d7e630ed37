// The detection table against real terminals: each case types its bytes into the terminal
// fixture inside a held session (the fixture writes them to its screen), and the session's
// record shows what the watch made of them: waiting for input with its reason and prompt, the
// agent done, the window title that names the session, progress. Cases that must not
// trigger leave the record as it started. All cases run side by side, one session each.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <semaphore>

#include "daemon/session/neighbours.hpp"
#include "daemon/session/terminal/held_create.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session/terminal/recorders.hpp"
#include "daemon/terminal_watch/idle_detector.hpp"
#include "daemon/terminal_watch/signal_recorder.hpp"
#include "tests/daemon/pty_holder/holder_harness.hpp"
#include "tests/support/eventually.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/process/tree.hpp"

namespace wendro::daemon::terminal_watch {
namespace {

using namespace std::chrono_literals;
namespace ph = pty_holder::testing;

// The fixture's command that writes these bytes.
std::string hex_command(std::string_view bytes) {
  std::string out = "hex ";
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out + "\n";
}

// The record's fields the watch drives, as one line.
std::string summary(const SessionInfo& i) {
  std::string progress = "-";
  if (i.progress)
    progress = fmt::format("{}/{}", static_cast<int>(i.progress->state),
                           i.progress->percent ? std::to_string(*i.progress->percent) : "-");
  return fmt::format("awaiting={} reason={} prompt={} done={} title={} progress={}", i.awaiting_input ? 1 : 0,
                     i.attention_reason.value_or("-"), i.attention_prompt.value_or("-"), i.agent_done ? 1 : 0,
                     i.terminal_title.value_or("-"), progress);
}

struct Step {
  std::chrono::milliseconds wait;  // before these bytes are typed
  std::string bytes;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string expected;
};

const std::string kBusy = "\x1b[24;1HWorking (2s \xe2\x80\xa2 esc to interrupt)";
const std::string kCleared = "\x1b[2J\x1b[H> ";
const std::string kNothing = "awaiting=0 reason=- prompt=- done=0 title=- progress=-";

std::string osc(std::string_view body) { return "\x1b]" + std::string(body) + "\x07"; }

class DetectionTable : public ph::HolderTest {
 protected:
  std::shared_ptr<session::Session> create(SessionManager& m) {
    session::HeldSessionStart start{.name = std::nullopt,
                                    .program = wendro::testing::term_fixture_path(),
                                    .working_dir = "/",
                                    .cols = 80,
                                    .rows = 24,
                                    .holders_dir = pty_holder::holders_dir(tmp_.path()),
                                    .holder_program = ph::kDaemon};
    auto created = run(session::create_held_session(m, std::move(start), blocking_, nullptr));
    if (!created) throw std::runtime_error(created.error().to_string());
    return *created;
  }
  boost::asio::awaitable<bool> kill(SessionManager& m, Uuid id) {
    co_await session::kill_local_session(m, id, blocking_, nullptr);
    co_return true;
  }
};

TEST_F(DetectionTable, PromptShapesAndIdleRulesOnALiveTerminal) {
  const Case cases[] = {
      {"blocked report with a question",
       {{0ms, osc("7501;state=blocked:kind=question:msg=Q29udGludWU/")}},
       "awaiting=1 reason=question prompt=Continue? done=0 title=- progress=-"},
      {"blocked report with only a title",
       {{0ms, osc("7501;state=blocked:kind=permission:title=UnVuIHRlc3Rz:progress=30")}},
       "awaiting=1 reason=permission prompt=Run tests done=0 title=- progress=3/30"},
      {"working report clears the prompt",
       {{0ms, osc("7501;state=blocked:kind=question:msg=Q29udGludWU/")}, {200ms, osc("7501;state=working")}},
       "awaiting=0 reason=- prompt=- done=0 title=- progress=-"},
      {"done report", {{0ms, osc("7501;state=done:msg=ZmluaXNoZWQ=")}}, "awaiting=0 reason=- prompt=- done=1 title=- progress=-"},
      {"action-required title", {{0ms, osc("0;[!] Action Required")}}, "awaiting=1 reason=- prompt=- done=0 title=- progress=-"},
      {"action-required title followed by an ordinary one",
       {{0ms, osc("0;[!] Action Required | fix tests")}, {200ms, osc("0;fix tests")}},
       "awaiting=0 reason=- prompt=- done=0 title=fix tests progress=-"},
      {"busy hint for a second, then gone", {{0ms, kBusy}, {1000ms, kCleared}}, "awaiting=0 reason=- prompt=- done=1 title=- progress=-"},
      {"busy hint for too short a time", {{0ms, kBusy}, {300ms, kCleared}}, kNothing},
      {"busy words on different rows", {{0ms, "\x1b[21;1HWorking\x1b[23;1Hesc to interrupt"}, {1000ms, kCleared}}, kNothing},
      {"busy hint while the agent reports for itself",
       {{0ms, osc("7501;state=idle")}, {100ms, kBusy}, {1000ms, kCleared}},
       kNothing},
      {"a title that stays names the session", {{0ms, osc("2;fix parser")}}, "awaiting=0 reason=- prompt=- done=0 title=fix parser progress=-"},
      {"a shell prompt title does not", {{0ms, osc("0;user@host:~/src")}}, kNothing},
      {"a session id as title does not", {{0ms, osc("0;0b5e1f3c-8d2a-4c1e-9f7a-2b6d4e8c1a90")}}, kNothing},
      {"terminal progress", {{0ms, osc("9;4;1;40")}}, "awaiting=0 reason=- prompt=- done=0 title=- progress=0/40"},
  };

  auto manager = std::make_shared<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                                                  Broadcast<json::Value>("events", 256));
  auto& sessions = *manager;
  // Wired as start-up wires them: the watches in the manager's seam, the recorders on the loop.
  plug_terminal_watches(sessions);
  session::start_terminal_recorders(io_.get_executor(), manager);
  start_program_signal_recorder(io_.get_executor(), manager);

  std::vector<std::shared_ptr<session::Session>> started(std::size(cases));
  std::vector<std::thread> starters;
  // A few holders start at a time: many at once on a loaded machine miss the start deadline.
  std::counting_semaphore<> starting(3);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    starters.emplace_back([&, i] {
      try {
        starting.acquire();
        started[i] = create(sessions);
        starting.release();
      } catch (const std::exception& e) {
        starting.release();
        ADD_FAILURE() << cases[i].name << ": " << e.what();
      }
    });
  for (auto& t : starters) t.join();
  for (const auto& s : started)
    if (!s) return;
  std::vector<std::thread> typists;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    typists.emplace_back([&, i] {
      for (const auto& step : cases[i].steps) {
        // The pauses between keystrokes are what the detector measures: real time must pass.
        std::this_thread::sleep_for(step.wait);
        EXPECT_TRUE(sessions.send_pty_input(started[i]->id(), hex_command(step.bytes))) << cases[i].name;
      }
    });
  for (auto& t : typists) t.join();
  // Longer than every rule's delay (300 ms grace, 1.5 s to the idle report or the title), so
  // that what must not trigger has had its chance.
  std::this_thread::sleep_for(2500ms);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    test_support::eventually([&] { return summary(started[i]->info()) == cases[i].expected; }, 5s);
    EXPECT_EQ(summary(started[i]->info()), cases[i].expected) << cases[i].name;
  }
  std::vector<std::thread> killers;
  for (auto& s : started) killers.emplace_back([&, id = s->id()] { run(kill(sessions, id)); });
  for (auto& k : killers) k.join();
}

// A watch sleeps until output comes. A session taken out of the manager without a last word
// (the reaper, a mirror's end) wakes it all the same, so it lets go of the session's ring at
// once rather than at its next look seconds later.
TEST_F(DetectionTable, AWatchEndsSoonAfterItsSessionIsRemoved) {
  auto manager = std::make_shared<SessionManager>(std::make_shared<SessionCredentialIssuer>("t", "standalone"),
                                                  Broadcast<json::Value>("events", 256));
  plug_terminal_watches(*manager);
  auto session = create(*manager);
  // The holder outlives the removed session; the fixture ends it after the test.
  const auto child = session->with_state([](const session::SessionState& s) { return s.child_pid; });
  ASSERT_TRUE(child);
  for (const auto& p : platform::list_processes().value_or(std::vector<platform::ProcessInfo>{}))
    if (p.pid == static_cast<pid_t>(*child))
      launched_.push_back({.holder_pid = static_cast<std::uint32_t>(p.ppid), .holder_started = platform::process_start_time(p.ppid)});
  ASSERT_FALSE(launched_.empty());

  auto ring = session->output().ring;
  auto readers = [&] {
    std::lock_guard lock(ring->mutex);
    return std::count_if(ring->ring.readers.begin(), ring->ring.readers.end(),
                         [](const auto& r) { return !r.position.expired(); });
  };
  ASSERT_TRUE(test_support::eventually([&] { return readers() == 1; }, 5s));
  // Past the start's output, so that the watch sleeps its long sleep when the removal comes.
  std::this_thread::sleep_for(3s);
  manager->remove_session(session->id()).reset();
  session.reset();
  EXPECT_TRUE(test_support::eventually([&] { return readers() == 0; }, 1s));
}

}  // namespace
}  // namespace wendro::daemon::terminal_watch
