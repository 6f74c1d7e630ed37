// Scheduled-send accuracy: the delivery loop on the real clock and a real store, with stand-in
// terminals that record when the first byte of each send is typed into them.
//
//   at:        N sends due at random instants 0.5 to 8 s ahead (some due together); lateness =
//              first byte typed minus the planned `fire_at`.
//   when_idle: N terminals start busy and go idle at random instants within 10 s, each watched
//              by one send; delay = first byte typed minus the moment its terminal went idle.
//              The loop judges idleness on its passes (at most 15 s apart without due sends),
//              so the figure is the 10 s rule plus the wait for the next pass.
//
//   bench_scheduled_send_bench [sends per case, default 200]
//
// Prints p50, p99 and max in milliseconds for each case.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/scheduler/scheduled_send/loop.hpp"
#include "daemon/scheduler/scheduled_send/rules.hpp"
#include "util/log/log.hpp"

namespace asio = boost::asio;
using namespace wendro;
using namespace wendro::daemon::scheduler;
using Steady = std::chrono::steady_clock;

namespace {

class NoLog final : public log::Output {
 public:
  log::Level level_for(std::string_view) const override { return log::Level::err; }
  void write(std::string_view, log::Level, std::string_view) override {}
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void print(const char* name, std::vector<double> ms, std::size_t expected) {
  std::printf("%-10s sends %4zu delivered %4zu  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms\n", name, expected, ms.size(),
              percentile(ms, 50), percentile(ms, 99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

// The terminals: busy until their idle instant, and the steady time of the first byte each got.
struct Terminals {
  std::mutex mutex;
  std::map<Uuid, Steady::time_point> idle_at;
  std::map<Uuid, Steady::time_point> first_byte;
};

struct Rig {
  asio::io_context loop;
  asio::thread_pool blocking{2};
  std::filesystem::path dir;
  std::shared_ptr<ScheduledSendServices> services;
  std::shared_ptr<Terminals> terminals = std::make_shared<Terminals>();
  std::thread runner;

  explicit Rig(const char* name) {
    dir = std::filesystem::temp_directory_path() / (std::string("wendro-") + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto db = db::open_database(dir / "data.sqlite3");
    if (!db) {
      std::fprintf(stderr, "store: %s\n", db.error().to_string().c_str());
      std::exit(1);
    }
    services = make_scheduled_send_services(loop.get_executor());
    services->db = *db;
    services->blocking = &blocking;
    auto t = terminals;
    services->find_session = [t](const Uuid& id) -> std::optional<SessionInfo> {
      std::lock_guard lock(t->mutex);
      auto found = t->idle_at.find(id);
      if (found == t->idle_at.end()) return std::nullopt;
      SessionInfo info;
      info.id = id;
      info.agent_working = Steady::now() < found->second;
      return info;
    };
    services->write_input = [t](const Uuid& id, std::string) -> Result<void> {
      std::lock_guard lock(t->mutex);
      t->first_byte.try_emplace(id, Steady::now());
      return {};
    };
  }
  void start() {
    asio::co_spawn(loop, scheduled_send_loop(services), asio::detached);
    runner = std::thread([this] { loop.run(); });
  }
  ~Rig() {
    services->scheduled_send_wakeup.stop();
    if (runner.joinable()) runner.join();
    blocking.join();
    std::filesystem::remove_all(dir);
  }
  Uuid terminal(Steady::time_point idle_at) {
    auto id = Uuid::v4();
    std::lock_guard lock(terminals->mutex);
    terminals->idle_at[id] = idle_at;
    return id;
  }
  void store(const ScheduledSend& send) {
    if (auto r = store_scheduled_send(*services->db, send); !r) {
      std::fprintf(stderr, "store: %s\n", r.error().to_string().c_str());
      std::exit(1);
    }
  }
};

ScheduledSend make_send(const Uuid& terminal, ScheduleTrigger trigger, Timestamp now) {
  ScheduledSendDraft draft;
  draft.text = "echo scheduled";
  draft.trigger = std::move(trigger);
  draft.press_enter = false;
  auto send = new_scheduled_send(ScheduleTarget{ScheduleTarget::Session{terminal}}, draft, now);
  return *send;
}

// Sends at instants ahead; lateness of the first typed byte against the planned time.
void at_case(std::size_t count) {
  Rig rig("scheduled-at");
  std::mt19937 random(7);
  std::uniform_int_distribution<int> ahead_ms(500, 8000);
  const auto start_steady = Steady::now();
  const auto start = Timestamp::now();
  std::map<Uuid, Steady::time_point> planned;
  for (std::size_t i = 0; i < count; ++i) {
    // One in four shares its instant with the one before.
    static int last = 0;
    const int ms = (i % 4 == 3) ? last : ahead_ms(random);
    last = ms;
    const auto id = rig.terminal(start_steady);  // idle already
    const Timestamp due = Timestamp::from_unix_ms(start.unix_ms() + ms);
    rig.store(make_send(id, ScheduleTrigger{ScheduleTrigger::At{due}}, start));
    planned[id] = start_steady + std::chrono::milliseconds(ms);
  }
  rig.start();
  std::this_thread::sleep_for(std::chrono::seconds(11));
  std::vector<double> late;
  std::lock_guard lock(rig.terminals->mutex);
  for (const auto& [id, at] : rig.terminals->first_byte)
    late.push_back(std::chrono::duration<double, std::milli>(at - planned[id]).count());
  print("at", late, count);
}

// Terminals going idle; delay from idle to the first typed byte.
void idle_case(std::size_t count) {
  Rig rig("scheduled-idle");
  std::mt19937 random(11);
  std::uniform_int_distribution<int> idle_ms(0, 10000);
  const auto start_steady = Steady::now();
  const auto start = Timestamp::now();
  std::map<Uuid, Steady::time_point> idle;
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = start_steady + std::chrono::milliseconds(idle_ms(random));
    const auto watched = rig.terminal(at);
    const auto target = rig.terminal(start_steady);
    rig.store(make_send(target, ScheduleTrigger{ScheduleTrigger::WhenIdle{ScheduleTarget{ScheduleTarget::Session{watched}}}},
                        start));
    idle[target] = at;
  }
  rig.start();
  std::this_thread::sleep_for(std::chrono::seconds(45));
  std::vector<double> delay;
  std::lock_guard lock(rig.terminals->mutex);
  for (const auto& [id, at] : rig.terminals->first_byte)
    if (auto found = idle.find(id); found != idle.end())
      delay.push_back(std::chrono::duration<double, std::milli>(at - found->second).count());
  print("when_idle", delay, count);
}

}  // namespace

int main(int argc, char** argv) {
  log::set_output(std::make_shared<NoLog>());
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 200;
  at_case(count);
  idle_case(count);
  return 0;
}
