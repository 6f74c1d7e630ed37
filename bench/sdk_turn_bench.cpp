// A turn of an SDK-mode session through the real daemon: the time from a `send_input` on the
// client's WebSocket until the fake agent's `result` line for that turn reaches the same,
// attached client as an output frame. The agent answers at once (one line read, two lines
// written), so the figure is the daemon's overhead: the request, the write to the agent's
// input, the reading of its output, the session's output path and the connection's writer.
//
//   BM_SdkTurn:      turns to a running agent (its program started before timing).
//   BM_SdkFirstTurn: a new session per turn, so the agent program's start is counted too.
//
// Needs wendrod and the fake agent built beside the benchmark's folder (tests/fixtures).

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/daemon_home.hpp"
#include "protocol/server_message/binary_frame.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/json/parser.hpp"

namespace {
namespace asio = boost::asio;
using namespace wendro;
using namespace std::chrono_literals;

std::string agent_path() {
  return (bench::fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fixtures" / "fake_agent").string();
}

// A WebSocket client whose reader queues every message's text (output frames as their payload).
class Client {
 public:
  explicit Client(unsigned short port) {
    auto f = asio::co_spawn(io_, client_auth::connect_node_plain("127.0.0.1", port, std::chrono::seconds(10)), asio::use_future);
    runner_ = std::thread([this] { io_.run(); });
    auto ws = f.get();
    if (!ws) throw std::runtime_error("cannot connect: " + ws.error().to_string());
    ws_ = std::move(*ws);
    ws_->set_max_message(128u << 20);
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          for (;;) {
            auto [ec, m] = co_await ws_->read();
            if (ec) co_return;
            std::string text = std::move(m.data);
            if (!m.text)
              if (auto frame = decode_binary_frame(text))
                if (auto* out = std::get_if<BinaryFrame::Output>(&frame->v)) text = std::move(out->payload);
            {
              std::lock_guard lock(mutex_);
              messages_.push_back(std::move(text));
            }
            ready_.notify_all();
          }
        },
        asio::detached);
  }
  ~Client() {
    asio::post(io_, [this] { ws_->stream().close(); });
    work_.reset();
    io_.stop();
    runner_.join();
  }
  void send(std::string text) {
    asio::co_spawn(io_, [this, t = std::move(text)]() -> asio::awaitable<void> { co_await ws_->write_text(t); }, asio::use_future)
        .get();
  }
  // Waits for a message holding `needle`, dropping the ones before it.
  std::string wait_for(std::string_view needle) {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!messages_.empty()) {
        auto m = std::move(messages_.front());
        messages_.pop_front();
        if (m.find(needle) != std::string::npos) return m;
      }
      if (!ready_.wait_for(lock, 30s, [&] { return !messages_.empty(); })) throw std::runtime_error("timed out on " + std::string(needle));
    }
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::unique_ptr<net::WebSocket> ws_;
  std::thread runner_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> messages_;
};

struct Daemon {
  bench::Home home{"sdk-turn-bench"};
  pid_t pid = 0;
  Daemon() {
    pid = home.start();
    for (int i = 0; i < 200 && !bench::health_ok(home.port); ++i) std::this_thread::sleep_for(50ms);
  }
  ~Daemon() { bench::Home::stop(pid); }
};

std::string session_of(const std::string& created) {
  auto doc = json::parse(created);
  const json::Value* session = doc ? doc->find("session") : nullptr;
  const json::Value* id = session ? session->find("id") : nullptr;
  return id && id->is_string() ? id->as_string() : std::string();
}

// A new claude-dialect session, attached and claimed.
std::string open_session(Client& c, const Daemon& d) {
  c.send(R"({"type":"new_session","working_dir":")" + d.home.root.string() + R"(","mode":"sdk","provider":"claude","command":")" +
         agent_path() + R"("})");
  const auto id = session_of(c.wait_for(R"("type":"session_created")"));
  c.send(R"({"type":"attach","session_id":")" + id + R"("})");
  c.wait_for(R"("type":"attached")");
  c.send(R"({"type":"claim_session","session_id":")" + id + R"(","reclaim_connection_ids":[],"force":false})");
  c.wait_for(R"("type":"session_claimed")");
  return id;
}

void turn(Client& c, const std::string& id, int n) {
  const auto text = "turn " + std::to_string(n);
  c.send(R"({"type":"send_input","session_id":")" + id + R"(","input":")" + text + R"("})");
  c.wait_for(R"("result":"echo: )" + text + "\"");
}

void BM_SdkTurn(benchmark::State& state) {
  Daemon daemon;
  Client c(daemon.home.port);
  c.send(R"({"type":"auth","token":")" + std::string(64, 'b') + R"(","client_name":"bench"})");
  c.wait_for(R"("type":"auth_result")");
  const auto id = open_session(c, daemon);
  turn(c, id, 0);  // the program starts here, outside the timing
  int n = 1;
  for (auto _ : state) turn(c, id, n++);
}
BENCHMARK(BM_SdkTurn)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SdkFirstTurn(benchmark::State& state) {
  Daemon daemon;
  Client c(daemon.home.port);
  c.send(R"({"type":"auth","token":")" + std::string(64, 'b') + R"(","client_name":"bench"})");
  c.wait_for(R"("type":"auth_result")");
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto id = open_session(c, daemon);
    state.ResumeTiming();
    turn(c, id, n++);
    state.PauseTiming();
    c.send(R"({"type":"kill_session","session_id":")" + id + R"("})");
    c.wait_for(R"("type":"session_killed")");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SdkFirstTurn)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
