// The return of memory after bursts of session output: once per burst, only once the output has
// gone quiet, and never for output too small to be worth it.

#include "daemon/core/heap_return.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "daemon/core/spawn_logged.hpp"

namespace wendro::daemon {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t KiB = std::uint64_t{1} << 10;

struct Watch {
  TestClock clock;
  std::unique_ptr<boost::asio::io_context> io = std::make_unique<boost::asio::io_context>();
  OutputVolume volume;
  int returns = 0;
  std::function<boost::asio::awaitable<void>()> give_back = [this]() -> boost::asio::awaitable<void> {
    ++returns;
    co_return;
  };

  Watch() {
    spawn_logged(io->get_executor(), "memory return",
                 [this]() -> boost::asio::awaitable<void> { co_await return_memory_after_bursts(volume, give_back, clock); });
    settle();
  }
  void settle() {
    io->poll();
    io->restart();
  }
  // `bytes` of output and `freed` bytes of buffers freed during one check period, then the
  // check at its end.
  void period(std::uint64_t bytes, std::uint64_t freed = 0) {
    if (bytes > 0) volume.add(bytes);
    if (freed > 0) volume.released(freed);
    clock.advance(kHeapReturnCheckEvery);
    settle();
  }
};

TEST(HeapReturn, OncePerBurstAfterItEnds) {
  struct Period {
    std::uint64_t output = 0;
    std::uint64_t freed = 0;
  };
  struct Case {
    std::string name;
    std::vector<Period> periods;  // what each check period saw
    std::vector<int> returns;     // the returns counted after each
  };
  const std::vector<Case> cases{
      {"a burst, then quiet", {{4 * MiB}, {4 * MiB}, {4 * MiB}, {}, {}}, {0, 0, 0, 1, 1}},
      {"output too small to return", {{1 * MiB}, {1 * MiB}, {}, {}}, {0, 0, 0, 0}},
      {"a trickle after a burst is quiet", {{12 * MiB}, {16 * KiB}, {16 * KiB}, {16 * KiB}}, {0, 1, 1, 1}},
      {"two bursts, two returns", {{10 * MiB}, {}, {10 * MiB}, {}}, {0, 1, 1, 2}},
      {"small bursts add up to one", {{5 * MiB}, {}, {5 * MiB}, {}}, {0, 0, 0, 1}},
      {"a session ended after the burst's return", {{12 * MiB}, {}, {0, 4 * MiB}, {}}, {0, 1, 1, 2}},
      {"small buffers freed alone", {{0, 64 * KiB}, {}, {}}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watch w;
    std::vector<int> seen;
    for (const auto& p : c.periods) {
      w.period(p.output, p.freed);
      seen.push_back(w.returns);
    }
    EXPECT_EQ(seen, c.returns);
  }
}

// Between bursts the task waits on nothing the clock drives, and output after its loop is gone
// (the waiting task destroyed with it) touches nothing of the loop.
TEST(HeapReturn, WaitsWithoutTimersAndOutlivesItsLoop) {
  Watch w;
  w.period(10 * MiB);
  w.period(0);
  EXPECT_EQ(w.returns, 1);
  EXPECT_EQ(w.clock.waiters(), 0u);
  w.io.reset();
  w.volume.add(10 * MiB);
  EXPECT_EQ(w.returns, 1);
}

}  // namespace
}  // namespace wendro::daemon
