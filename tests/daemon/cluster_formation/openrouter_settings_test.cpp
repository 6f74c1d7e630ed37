// The OpenRouter key a client sets: stored as sent, cleared by blank text, stamped with the
// change, handed to this node's agents, answered with where the key comes from; a failed save is
// the kind's own error.

#include "daemon/cluster_formation/openrouter_settings.hpp"

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "daemon/config/derived.hpp"
#include "daemon/config/live_targets.hpp"
#include "protocol/server_message/open_router.hpp"
#include "tests/util/platform/temp_dir.hpp"

namespace wendro::daemon::cluster_formation {
namespace {

namespace asio = boost::asio;
namespace sm = server_message;

class OpenRouterSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Starts from a default configuration, so the key and stamp read later come from the requests.
    services_.config = std::make_shared<config::SharedConfig>(config::DaemonConfig{});
    services_.config_path = temp_.path() / "config.toml";
    services_.clock = &clock_;
    services_.set_openrouter_key = [this](std::optional<std::string> key) { handed_.push_back(std::move(key)); };
  }
  // Running the loop until it has no work is enough here, since a save leaves nothing waiting
  // behind. The restart lets one test call this several times.
  ServerMessage run(std::optional<std::string> key) {
    io_.restart();
    auto done = asio::co_spawn(io_, save_open_router_settings(services_, std::move(key)), asio::use_future);
    io_.run();
    return done.get();
  }

  platform::testing::TempDir temp_;
  TestClock clock_;
  asio::io_context io_;
  FormationServices services_;
  // One entry for each hand-over, in order, so an empty list means the agents were told nothing.
  std::vector<std::optional<std::string>> handed_;
};

TEST_F(OpenRouterSettingsTest, AKeyIsStoredAsSentClearedByBlankTextAndNeverAnswered) {
  clock_.advance(std::chrono::seconds(1000));
  auto reply = run(" sk-or-spaced ");
  const auto* set = reply.get<sm::OpenRouterSettings>();
  ASSERT_TRUE(set) << to_json(reply);
  EXPECT_TRUE(set->settings.api_key_set);
  EXPECT_EQ(set->settings.api_key_source, ApiKeySource::Config);
  // Searches the whole serialized reply, so the key would be found in any field, not just the
  // settings.
  EXPECT_EQ(to_json(reply).find("sk-or"), std::string::npos) << "the answer never carries the key";
  auto config = services_.config->snapshot();
  ASSERT_TRUE(config->openrouter);
  // The outer spaces survive: blankness decides whether a key is cleared, but the stored text is
  // not trimmed.
  EXPECT_EQ(config->openrouter->api_key, " sk-or-spaced ");
  const auto stamped = config->openrouter->updated_at;
  EXPECT_GT(stamped, 0);
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0], " sk-or-spaced ");

  // No key: nothing changes, the configuration is still saved and the status answered.
  clock_.advance(std::chrono::seconds(5));
  // An absent key differs from a blank one: the clock has moved five seconds, yet the stamp must
  // stay.
  reply = run(std::nullopt);
  ASSERT_TRUE(reply.get<sm::OpenRouterSettings>());
  EXPECT_EQ(services_.config->snapshot()->openrouter->updated_at, stamped);

  // Three spaces clear the key. Clearing counts as a change, so the stamp moves on by the five
  // seconds added above.
  reply = run("   ");
  ASSERT_TRUE(reply.get<sm::OpenRouterSettings>());
  config = services_.config->snapshot();
  EXPECT_FALSE(config->openrouter->api_key);
  EXPECT_GT(config->openrouter->updated_at, stamped);
  // Compares with the shared lookup instead of a plain false, so the test also holds where that
  // lookup finds a key although the stored one is gone.
  EXPECT_EQ(reply.get<sm::OpenRouterSettings>()->settings.api_key_set, config::configured_openrouter_api_key(*config).has_value());
}

TEST_F(OpenRouterSettingsTest, AFailedSaveIsTheKindsOwnError) {
  // The file that blocks this folder is created on the next line; it only has to exist before the
  // request runs.
  services_.config_path = temp_.path() / "not-a-folder" / "config.toml";
  std::ofstream(temp_.path() / "not-a-folder") << "a file where the folder would be";
  auto reply = run("sk-or-x");
  const auto* error = reply.get<sm::OpenRouterSettingsError>();
  ASSERT_TRUE(error) << to_json(reply);
  EXPECT_TRUE(error->message.starts_with("failed to save OpenRouter settings: ")) << error->message;
  // The hand-over must depend on a successful save; otherwise the agents would use a key that the
  // file does not hold.
  EXPECT_TRUE(handed_.empty()) << "the agents keep their key";
}

}  // namespace
}  // namespace wendro::daemon::cluster_formation
