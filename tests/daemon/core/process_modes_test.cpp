/*
 * Checks how the daemon's command line selects a mode, and how its environment variables are
 * mirrored between two prefixes. The mode functions return a result inside an optional: an empty
 * optional means the arguments are not for that mode, while a failed result means they are but
 * were refused or the mode itself failed. Tests therefore check the outer layer before they look
 * at the inner one.
 */
#include "daemon/core/process_modes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wendro::daemon {
namespace {

using Args = std::vector<std::string>;
constexpr const char* kUuid = "0b0c1e57-3f2a-4d9e-9a61-6f1c2b3d4e5f";

// "" as the expected error means the arguments parse.
struct HolderCase {
  Args args;
  std::string error;
};

// Options may come in any order, and the last of a repeated option wins. A value is checked as it
// is read, so "not-a-uuid" is reported even though --endpoint is missing as well. With both
// options missing, --session is named first.
TEST(PtyHoldArgs, OptionsAndRefusals) {
  const HolderCase cases[] = {
      {{"pty-hold", "--endpoint", "e", "--session", kUuid}, ""},
      {{"pty-hold", "--session", kUuid, "--endpoint", "e"}, ""},
      {{"pty-hold", "--endpoint", "old", "--session", kUuid, "--endpoint", "e"}, ""},
      {{"pty-hold", "--help"}, "unknown pty-hold argument --help"},
      {{"pty-hold", "--endpoint"}, "--endpoint requires a value"},
      {{"pty-hold", "--endpoint", "e", "--session"}, "--session requires a value"},
      {{"pty-hold", "--session", "not-a-uuid"}, "--session is not a uuid"},
      {{"pty-hold", "--endpoint", "e"}, "pty-hold needs --session"},
      {{"pty-hold", "--session", kUuid}, "pty-hold needs --endpoint"},
      {{"pty-hold"}, "pty-hold needs --session"},
  };
  for (const auto& c : cases) {
    auto r = parse_pty_hold_args(c.args);
    ASSERT_TRUE(r.has_value()) << c.args[0];
    if (c.error.empty()) {
      ASSERT_TRUE(r->has_value()) << r->error().to_string();
      EXPECT_EQ((*r)->endpoint, "e");
    } else {
      ASSERT_FALSE(r->has_value()) << c.error;
      EXPECT_EQ(r->error().to_string(), c.error);
    }
  }
  // The mode word must be the first argument; anywhere else the arguments are left to other
  // handling, without an error.
  EXPECT_FALSE(parse_pty_hold_args(Args{"--config", "x", "pty-hold"}).has_value());
  EXPECT_FALSE(parse_pty_hold_args(Args{}).has_value());
}

// A trailing --dir without a value is refused even though an earlier one gave /v, and with a
// different message from a trailing --threads. The thread count accepts a plus sign; 2147483648 is
// one more than a signed 32-bit integer holds and gets its own error. A value must be a separate
// argument, so --dir=/v is unknown.
TEST(VoiceWorkerArgs, OptionsAndRefusals) {
  const HolderCase cases[] = {
      {{"voice-worker", "--threads", "4", "--dir", "/v"}, ""},
      {{"voice-worker", "--dir", "/v", "--threads", "+0"}, ""},
      {{"voice-worker", "--dir", "/v", "--dir"}, "voice-worker needs --dir"},
      {{"voice-worker"}, "voice-worker needs --dir"},
      {{"voice-worker", "--dir", "/v", "--threads"}, "--threads needs a value"},
      {{"voice-worker", "--dir", "/v", "--threads", "4x"}, "invalid digit found in string"},
      {{"voice-worker", "--dir", "/v", "--threads", "2147483648"}, "number too large to fit in target type"},
      {{"voice-worker", "--dir=/v"}, "unknown voice-worker argument --dir=/v"},
  };
  for (const auto& c : cases) {
    auto r = parse_voice_worker_args(c.args);
    ASSERT_TRUE(r.has_value());
    if (c.error.empty()) {
      ASSERT_TRUE(r->has_value()) << r->error().to_string();
      EXPECT_EQ((*r)->dir, "/v");
    } else {
      ASSERT_FALSE(r->has_value()) << c.error;
      EXPECT_EQ(r->error().to_string(), c.error);
    }
  }
}

TEST(MemberFileWorkerMode, OnlyAFirstArgumentOfFsWorker) {
  int runs = 0;
  ModeRunners runners{.fs_worker = [&]() -> Result<void> {
    ++runs;
    return fail("worker ended");
  }};
  using Args = std::vector<std::string>;
  for (const Args& args : {Args{}, Args{"--config", "fs-worker"}, Args{"fs-worker2"}})
    EXPECT_FALSE(member_file_worker_mode(args, runners)) << args.size();
  EXPECT_EQ(runs, 0);
  const Args worker{"fs-worker", "--ignored"};
  auto handled = member_file_worker_mode(worker, runners);
  ASSERT_TRUE(handled);
  EXPECT_EQ(handled->error().to_string(), "worker ended") << "the worker's own result";
  EXPECT_EQ(runs, 1);
  // Without a runner the mode is still recognised, but it ends in an error rather than falling
  // through to a normal start.
  auto absent = member_file_worker_mode(worker, ModeRunners{});
  ASSERT_TRUE(absent && !*absent);
}

TEST(InfoRequest, FirstMatchAnywhereDecides) {
  EXPECT_EQ(find_info_request(Args{"--config", "p", "--version"}), InfoRequest::version);
  // The order of the arguments decides, not a fixed preference for help or version.
  EXPECT_EQ(find_info_request(Args{"--help", "--version"}), InfoRequest::help);
  EXPECT_EQ(find_info_request(Args{"-V", "-h"}), InfoRequest::version);
  EXPECT_EQ(find_info_request(Args{"migrate-layout", "--help"}), InfoRequest::help);
  EXPECT_EQ(find_info_request(Args{"--config", "p"}), InfoRequest::none);
  EXPECT_EQ(version_line(), "wendrod 1.15.71");
  EXPECT_EQ(usage_text().substr(0, usage_text().find('\n')), "wendrod 1.15.71 - Wendro daemon");
}

TEST(EnvPrefixes, MirroredBothWaysNewPrefixWins) {
  ::setenv("WENDRO_SPINE_A", "new", 1);
  ::setenv("ZAPH_SPINE_A", "old", 1);
  ::setenv("ZAPH_SPINE_B", "former", 1);
  ::setenv("WENDRO_SPINE_C", "only-new", 1);
  // A is set under both prefixes, so its WENDRO_ value replaces the other; B and C are each set
  // under one and copied to the other. The variables stay set for later tests in this process.
  mirror_env_prefixes();
  EXPECT_STREQ(std::getenv("ZAPH_SPINE_A"), "new");
  EXPECT_STREQ(std::getenv("WENDRO_SPINE_A"), "new");
  EXPECT_STREQ(std::getenv("WENDRO_SPINE_B"), "former");
  EXPECT_STREQ(std::getenv("ZAPH_SPINE_C"), "only-new");
}

}  // namespace
}  // namespace wendro::daemon
