// The texts `wendro pairing` prints about the node's pairing secret, and the password of
// `pairing set` as it is read from a terminal or a pipe.

#include <gtest/gtest.h>

#include "client/commands/access/pairing_commands.hpp"

namespace wendro::client {
namespace {

constexpr std::int64_t kMinute = 60'000, kHour = 60 * kMinute;

TEST(PairingText, Durations) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5, "less than a minute"},    {59'999, "less than a minute"}, {kMinute, "1 minute"},
      {2 * kHour - 1, "119 minutes"}, {2 * kHour, "2 hours"},         {48 * kHour - 1, "47 hours"},
      {48 * kHour, "2 days"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(humanize_duration_ms(ms), text) << ms;
}

TEST(PairingText, Status) {
  const std::int64_t now = 1'800'000'000'000;
  PairingStatus s;
  EXPECT_EQ(describe_pairing_status(s, now), "No pairing code set.");
  s = {PairingState::Active, PairingKind::Custom, false, {}, {}, {}};
  EXPECT_EQ(describe_pairing_status(s, now), "Active - custom password, reusable, expires never.");
  EXPECT_EQ(describe_pairing_expiry(s, now), "never (reusable)");
  s = {PairingState::Active, PairingKind::Generated, true, {}, now + 3 * kHour, {}};
  EXPECT_EQ(describe_pairing_status(s, now),
            "Active - generated code, single use, expires in 3 hours (" + format_local_time_ms(now + 3 * kHour) + ").");
  EXPECT_EQ(describe_pairing_expiry(s, now), format_local_time_ms(now + 3 * kHour) + " (in 3 hours, single use)");
  s = {PairingState::Expired, {}, false, {}, now - 90 * kMinute, {}};
  EXPECT_EQ(describe_pairing_status(s, now), "Expired 90 minutes ago. Generate a new code.");
  s = {PairingState::Locked, {}, false, {}, {}, {}};
  EXPECT_EQ(describe_pairing_status(s, now), "Locked after repeated wrong codes. Generating a new code unlocks it.");
  EXPECT_EQ(format_local_time_ms(INT64_MAX), "unix ms 9223372036854775807");
}

// Lines handed out in order; none once they run out.
PasswordSource lines(bool terminal, std::vector<std::string> given, std::vector<std::string>* prompts = nullptr) {
  auto queue = std::make_shared<std::vector<std::string>>(std::move(given));
  return {terminal, [queue, prompts](const std::string& prompt) -> std::optional<std::string> {
            if (prompts) prompts->push_back(prompt);
            if (queue->empty()) return std::nullopt;
            auto line = queue->front();
            queue->erase(queue->begin());
            return line;
          }};
}

TEST(PairingPassword, TerminalAndPipe) {
  const std::string sixteen = "abcdefghijklmnop";
  EXPECT_EQ(read_pairing_password(lines(false, {"  " + sixteen + "  \r\n"})).value(), sixteen);
  auto short_one = read_pairing_password(lines(false, {"fifteen-chars!!   "}));
  ASSERT_FALSE(short_one);
  EXPECT_TRUE(short_one.error().to_string().starts_with("Use at least 16 characters.")) << short_one.error().to_string();
  EXPECT_FALSE(read_pairing_password(lines(false, {std::string(257, 'x')})));
  EXPECT_EQ(read_pairing_password(lines(false, {})).error().to_string(), "reading the pairing password from stdin");

  std::vector<std::string> prompts;
  EXPECT_EQ(read_pairing_password(lines(true, {sixteen, sixteen}, &prompts)).value(), sixteen);
  EXPECT_EQ(prompts, (std::vector<std::string>{"Pairing password (at least 16 characters): ", "Repeat the password: "}));
  EXPECT_EQ(read_pairing_password(lines(true, {sixteen, sixteen + "x"})).error().to_string(), "the passwords do not match");
}

}  // namespace
}  // namespace wendro::client
