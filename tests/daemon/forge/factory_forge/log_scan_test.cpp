// Every log line of the whole program is captured from the most detailed level; when all tests
// have run, none may hold a token the tests gave the forge handles or the header git carried.

#include <gtest/gtest.h>

#include "util/log/capture.hpp"

namespace wendro::forge {
namespace {

class LogScan : public ::testing::Environment {
 public:
  void SetUp() override { capture_ = std::make_unique<log::Capture>(log::Level::trace); }
  void TearDown() override {
    const std::string text = capture_->text();
    capture_.reset();
    // The tokens all hold "t0k3n" or "adopat"; the Basic headers start with these encodings
    // of "x-access-token:" and "oauth2:".
    for (const char* secret : {"t0k3n", "adopat", "eC1hY2Nlc3MtdG9rZW46", "b2F1dGgyO"})
      EXPECT_EQ(text.find(secret), std::string::npos) << "a secret reached the log: " << secret;
  }

 private:
  std::unique_ptr<log::Capture> capture_;
};

[[maybe_unused]] ::testing::Environment* const kLogScan = ::testing::AddGlobalTestEnvironment(new LogScan);

}  // namespace
}  // namespace wendro::forge
