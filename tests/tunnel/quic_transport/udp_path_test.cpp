// The UDP path hands a run of datagrams to the system together (segmented) and reads back what
// arrived together (coalesced): every datagram arrives as it was sent, in order, whatever the
// sizes in the run.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "tunnel/transport/paths.hpp"

namespace wendro::tunnel {
namespace {

namespace asio = boost::asio;

std::vector<std::uint8_t> datagram_of(std::size_t size, std::size_t index) {
  std::vector<std::uint8_t> d(size);
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(index * 31 + i);
  return d;
}

asio::awaitable<std::vector<std::vector<std::uint8_t>>> receive_count(DatagramPath& path, std::size_t count) {
  std::vector<std::vector<std::uint8_t>> got;
  while (got.size() < count) {
    auto batch = co_await path.receive();
    if (!batch) break;
    for (auto& d : *batch) got.push_back(std::move(d.bytes));
  }
  co_return got;
}

TEST(UdpPath, ARunOfDatagramsArrivesAsItWasSentWhateverItsSizes) {
  struct Case {
    std::string name;
    std::vector<std::size_t> sizes;
  };
  std::vector<std::size_t> seventy(70, 1000);
  const std::vector<Case> cases = {
      {"one", {1200}},
      {"equal with a short last", {1200, 1200, 1200, 500}},
      {"a short one inside the run", {1200, 500, 1200, 1200}},
      {"growing", {1200, 1300, 1300, 40}},
      {"more than one run can hold", seventy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto from = bind_udp_path(io.get_executor(), "127.0.0.1:0");
    auto to = bind_udp_path(io.get_executor(), "127.0.0.1:0");
    ASSERT_TRUE(from && to);
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) sent.push_back(datagram_of(c.sizes[i], i));
    (*from)->send_all((*to)->local_address(), sent);
    std::optional<std::vector<std::vector<std::uint8_t>>> got;
    asio::co_spawn(io, receive_count(**to, sent.size()), [&](std::exception_ptr, auto value) {
      got = std::move(value);
      io.stop();
    });
    io.run_for(std::chrono::seconds(5));
    ASSERT_TRUE(got) << "not everything arrived";
    EXPECT_EQ(*got, sent);
  }
}

}  // namespace
}  // namespace wendro::tunnel
