// The capture probe's answer, the AI-setup line of the runners' results, and the browser tool
// server with its registry.

#include <gtest/gtest.h>

#include "daemon/factory/capture/capture_tools.hpp"
#include "util/json/writer.hpp"

namespace wendro::factory {
namespace {

// Feeds fixed input to the capture code and compares what comes back: probe lines become a
// CaptureProbe, probes of several runners become one AI-setup check, and a clone path with a
// browser path becomes a tool server's configuration. That configuration is then registered under
// an agent's id and looked up again.
TEST(CaptureTools, ProbeLinesReadOnceAndOnlyAbsoluteBrowsers) {
  const CaptureProbe probe =
      parse_capture_probe("tool:ffmpeg\r\ntool:\ntool: ffmpeg \nbrowser:relative/chrome\nbrowser:/usr/bin/chromium\n"
                          "browser:/usr/bin/google-chrome\nnoise\ntool:npx\n");
  // The three spellings of ffmpeg (with \r, with spaces) collapse to one entry, and the empty tool
  // name and the noise line are dropped. The relative browser is passed over, so the first
  // absolute path wins over the later google-chrome.
  EXPECT_EQ(probe, (CaptureProbe{{"ffmpeg", "npx"}, "/usr/bin/chromium"}));
}

TEST(CaptureTools, OneLinePerRunnerWithWhatIsMissing) {
  auto runner = [](std::string label, std::vector<std::string> tools, std::optional<std::string> browser) {
    return RunnerCapture{std::move(label), CaptureProbe{std::move(tools), std::move(browser)}, ""};
  };
  struct Case {
    const char* what;
    std::vector<RunnerCapture> runners;
    std::string detail;
    AiSetupCheckState state;
  };
  const std::string no_browser =
      "; no browser for screenshots: install Google Chrome or Chromium, or run `npx playwright install chromium` as this account";
  // Missing ffmpeg or npx only adds a hint and stays Ok. Error needs a runner with no capture
  // tools or one that gave no probe, and one such runner is enough to turn the whole check to
  // Error.
  const std::vector<Case> cases = {
      {"playwright counts as a browser", {runner("a", {"npx", "playwright"}, std::nullopt)},
       "a: playwright; ffmpeg missing: no mp4 recordings", AiSetupCheckState::Ok},
      {"a browser without npx", {runner("a", {"ffmpeg"}, "/usr/bin/chromium")},
       "a: ffmpeg; install Node.js (npx) for the agent's browser tools", AiSetupCheckState::Ok},
      {"nothing at all", {runner("a", {}, std::nullopt)}, "a: no capture tools" + no_browser + "; ffmpeg missing: no mp4 recordings",
       AiSetupCheckState::Error},
      {"two runners, one unreachable",
       {runner("a", {"npx", "ffmpeg"}, "/b"), RunnerCapture{"b", std::nullopt, "timed out"}},
       "a: ffmpeg | b: could not check: timed out", AiSetupCheckState::Error},
  };
  for (const Case& t : cases) {
    const AiSetupCheck check = capture_check(t.runners);
    EXPECT_EQ(check.detail, t.detail) << t.what;
    EXPECT_EQ(check.state, t.state) << t.what;
    EXPECT_EQ(check.key, "factory_capture");
  }
}

TEST(CaptureTools, TheBrowserServerRunsOnlyAnInstalledPackageAndIsRegisteredPerAgent) {
  const BrowserToolServer server = browser_tools_server("/clone", "/usr/bin/chromium");
  EXPECT_EQ(server.name, "playwright");
  const std::string config = json::to_compact(server.config);
  // With sh -c, the word after the script fills $0, so "playwright" is only a name and the clone
  // becomes $1, the browser $2 and the evidence folder $3. Quoted parameters keep a path with
  // spaces in one word, and --no stops npx from installing a missing package.
  EXPECT_NE(config.find(R"("command":"sh","args":["-c","cd \"$1\" && exec npx --no @playwright/mcp@0.0.86 --headless)"), std::string::npos)
      << config;
  EXPECT_NE(config.find(R"(--output-dir \"$3\"","playwright","/clone","/usr/bin/chromium","/clone/.wendro/evidence"])"), std::string::npos)
      << config;

  const Uuid agent = Uuid::v4();
  EXPECT_FALSE(browser_tools_for(agent));
  register_browser_tools(agent, json::Value(std::string("first")));
  register_browser_tools(agent, server.config);
  EXPECT_EQ(browser_tools_for(agent)->config, server.config) << "the second registration holds";
}

}  // namespace
}  // namespace wendro::factory
