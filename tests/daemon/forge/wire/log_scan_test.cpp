// Every log line of the whole program is captured from the most detailed level; when all tests
// have run, none may hold a secret a test gave a client (tokens, the App key, az tokens).

#include <gtest/gtest.h>

#include "tests/daemon/forge/wire/wire_support.hpp"
#include "util/log/capture.hpp"

namespace wendro::forge::wire_test {
namespace {

std::mutex& secrets_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& secret_list() {
  static std::vector<std::string> list;
  return list;
}

class LogScan : public ::testing::Environment {
 public:
  void SetUp() override { capture_ = std::make_unique<log::Capture>(log::Level::trace); }
  void TearDown() override {
    std::string text = capture_->text();
    capture_.reset();
    for (const std::string& s : secrets()) EXPECT_EQ(text.find(s), std::string::npos) << "a secret reached the log: " << s;
  }

 private:
  std::unique_ptr<log::Capture> capture_;
};

[[maybe_unused]] ::testing::Environment* const kLogScan = ::testing::AddGlobalTestEnvironment(new LogScan);

}  // namespace

std::string secret(const std::string& value) {
  std::lock_guard hold(secrets_mutex());
  secret_list().push_back(value);
  return value;
}

std::vector<std::string> secrets() {
  std::lock_guard hold(secrets_mutex());
  return secret_list();
}

}  // namespace wendro::forge::wire_test
