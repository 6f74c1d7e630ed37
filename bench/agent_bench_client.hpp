#pragma once
// A benchmark's WebSocket client of the real daemon (every text message kept with the instant
// it arrived) and the readings of agent transcript appends that the agent benchmarks share. The
// fake agent beside the benchmark's folder stands in for the agent program.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "bench/daemon_home.hpp"
#include "util/chunked/reassembly.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/json/parser.hpp"

namespace wendro::bench::agents {
namespace asio = boost::asio;
using namespace std::chrono_literals;

inline const std::string kToken(64, 'b');

inline long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::string agent_path() {
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fixtures" / "fake_agent").string();
}

struct Received {
  long long at_ns = 0;
  wendro::json::Value message;
};

// A WebSocket client whose reader keeps every text message with the time it arrived (the last
// piece's, for a message that came in chunks).
class Client {
 public:
  explicit Client(unsigned short port) {
    auto f = asio::co_spawn(io_, wendro::client_auth::connect_node_plain("127.0.0.1", port, std::chrono::seconds(10)), asio::use_future);
    runner_ = std::thread([this] { io_.run(); });
    auto ws = f.get();
    if (!ws) throw std::runtime_error("cannot connect: " + ws.error().to_string());
    ws_ = std::move(*ws);
    ws_->set_max_message(128u << 20);
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          // Large answers come in chunk frames, joined here into the text message they carry.
          wendro::chunked::ServerMessageAssembler assembler;
          for (;;) {
            auto [ec, m] = co_await ws_->read();
            if (ec) co_return;
            const auto at = now_ns();
            using Kind = wendro::chunked::WsMessage::Kind;
            auto whole = assembler.accept({.kind = m.text ? Kind::text : Kind::binary, .data = std::move(m.data)});
            if (!whole || whole->kind != Kind::text) continue;
            auto v = wendro::json::parse(whole->data);
            if (!v) continue;
            {
              std::lock_guard lock(mutex_);
              messages_.push_back({at, std::move(*v)});
            }
            ready_.notify_all();
          }
        },
        asio::detached);
    send(R"({"type":"auth","token":")" + kToken + R"(","client_name":"bench"})");
    wait([](const wendro::json::Value& v) { return type_of(v) == "auth_result"; });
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
  // The first message `want` accepts, dropping the ones before it.
  template <class Want>
  Received wait(Want want) {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!messages_.empty()) {
        auto m = std::move(messages_.front());
        messages_.pop_front();
        if (want(m.message)) return m;
      }
      if (!ready_.wait_for(lock, 30s, [&] { return !messages_.empty(); })) throw std::runtime_error("timed out");
    }
  }
  static std::string type_of(const wendro::json::Value& v) {
    const auto* t = v.find("type");
    return t && t->is_string() ? t->as_string() : std::string();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::unique_ptr<wendro::net::WebSocket> ws_;
  std::thread runner_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Received> messages_;
};

// The line of an `agent_history` append that holds `text`, parsed.
inline std::optional<wendro::json::Value> appended_line(const wendro::json::Value& message, std::string_view text) {
  if (Client::type_of(message) != "agent_history") return std::nullopt;
  const auto* entries = message.find("entries");
  if (!entries) return std::nullopt;
  for (const auto& e : entries->as_array()) {
    const auto* line = e.find("line");
    if (line && line->is_string() && line->as_string().find(text) != std::string::npos) return wendro::json::parse(line->as_string()).value();
  }
  return std::nullopt;
}

inline long long member_ns(const wendro::json::Value& line, std::string_view name) {
  const auto* v = line.find(name);
  if (!v) throw std::runtime_error("no stamp " + std::string(name));
  return v->kind() == wendro::json::Kind::unsigned_int ? static_cast<long long>(v->as_unsigned()) : v->as_signed();
}


// p50, p99 and max of the samples, in milliseconds, as counters named with the prefix.
inline void report(benchmark::State& state, std::vector<double> samples_ms, const std::string& prefix = "") {
  if (samples_ms.empty()) return;
  std::sort(samples_ms.begin(), samples_ms.end());
  auto at = [&](double q) { return samples_ms[std::min(samples_ms.size() - 1, static_cast<std::size_t>(q * samples_ms.size()))]; };
  state.counters[prefix + "p50_ms"] = at(0.50);
  state.counters[prefix + "p99_ms"] = at(0.99);
  state.counters[prefix + "max_ms"] = samples_ms.back();
}

}  // namespace wendro::bench::agents
