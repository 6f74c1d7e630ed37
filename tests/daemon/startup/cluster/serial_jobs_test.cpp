// The queue that applies the peers' shared factory lists: its jobs run one at a time in the order
// they were posted, and it (with the cluster callback that holds it) may be let go after the
// blocking pool it ran on, as the daemon's exit does when the bridge's frame goes last.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "daemon/startup/cluster/factory_peers.hpp"
#include "daemon/startup/cluster/serial_jobs.hpp"

namespace wendro::daemon {
namespace {

TEST(SerialJobs, JobsPostedFromSeveralThreadsRunOneAtATimeInTheOrderOfEachPoster) {
  boost::asio::thread_pool pool(4);
  auto jobs = std::make_shared<SerialJobs>(pool);
  constexpr int kPosters = 4, kEach = 200;
  std::vector<std::vector<int>> seen(kPosters);  // written by the jobs only, one at a time
  std::atomic<int> running = 0, most = 0, done = 0;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i)
        jobs->post([&, p, i] {
          const int now = ++running;
          most = std::max(most.load(), now);
          seen[p].push_back(i);
          std::this_thread::yield();
          --running;
          ++done;
        });
    });
  for (auto& t : posters) t.join();
  pool.join();
  EXPECT_EQ(done, kPosters * kEach);
  EXPECT_EQ(most, 1);
  for (int p = 0; p < kPosters; ++p) {
    std::vector<int> expected(kEach);
    for (int i = 0; i < kEach; ++i) expected[i] = i;
    EXPECT_EQ(seen[p], expected) << "poster " << p;
  }
}

TEST(SerialJobs, TheQueueAndTheFactoryCallbackMayOutliveThePool) {
  std::shared_ptr<SerialJobs> jobs;
  std::function<void(const cluster::NodeEvent&)> news;
  {
    boost::asio::thread_pool pool(1);
    jobs = std::make_shared<SerialJobs>(pool);
    news = factory_peer_news(nullptr, pool, nullptr);
    std::atomic<bool> ran = false;
    jobs->post([&] { ran = true; });
    pool.join();
    EXPECT_TRUE(ran);
  }
  // Let go after the pool: nothing they hold may still reach into it.
  news = nullptr;
  jobs.reset();
}

}  // namespace
}  // namespace wendro::daemon
