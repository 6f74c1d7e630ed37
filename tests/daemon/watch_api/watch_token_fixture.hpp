#pragma once
// The watch API of a node with an identity, a store and a watch key, where tokens are made as
// a client makes them.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/watch_api/token_requests.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon::watch_api::testing {

namespace asio = boost::asio;
namespace cm = client_message;

class WatchTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(opened);
    crypto::Key32 seed{};
    seed.fill(3);
    auto pair = identity::IdentityKeyPair::from_seed(seed);
    ASSERT_TRUE(pair);
    services_.identity = std::make_shared<const NodeTlsIdentity>(NodeTlsIdentity{.pair = *pair});
    services_.db = *opened;
    services_.blocking = &pool_;
    crypto::Key32 key{};
    key.fill(9);
    services_.auth = new_watch_auth_state(key);
  }

  template <class F>
  auto run(F f) {
    using T = typename std::invoke_result_t<F>::value_type;
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await f()); }, asio::detached);
    io.run();
    return std::move(*out);
  }
  Result<server_message::WatchTokenCreated> create(std::string label, std::vector<WatchScope> scopes,
                                                   std::optional<Timestamp> expires = std::nullopt) {
    cm::CreateWatchToken request{.label = std::move(label), .scopes = std::move(scopes), .expires_at = expires};
    return run([&] { return handle_create_watch_token(services_, request); });
  }
  std::string refusal(Result<server_message::WatchTokenCreated> created) {
    return created ? "created" : created.error().chain().front();
  }

  db::testing::TempDir dir_;
  asio::thread_pool pool_{1};
  WatchServices services_;
};

}  // namespace wendro::daemon::watch_api::testing
