// What clients are told about the OpenRouter key: its source and whether one is in effect.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "daemon/config/cluster/open_router_key.hpp"

namespace wendro::config {
namespace {

// The two answers have separate origins: the source comes from the configuration and environment,
// and whether a key is set comes from the holder. The variable is cleared first so that the
// machine's own key cannot change the rows.
TEST(OpenRouterSettings, SourceAndKeyInEffect) {
  ::unsetenv("OPENROUTER_API_KEY");
  struct Case {
    std::optional<std::string> config_key, env_key, held;
    std::optional<ApiKeySource> source;
    bool set;
  };
  // Keys of blanks count as absent in all three places. A configured key beats the environment.
  // The fourth row names a source while nothing is held, and the last holds a key without any
  // source.
  const Case cases[] = {
      {"sk-1", std::nullopt, "sk-1", ApiKeySource::Config, true},
      {"sk-1", "sk-env", "sk-1", ApiKeySource::Config, true},
      {"   ", "sk-env", "sk-env", ApiKeySource::Environment, true},
      {std::nullopt, "sk-env", std::nullopt, ApiKeySource::Environment, false},
      {"   ", std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, " ", " \t", std::nullopt, false},
      {std::nullopt, std::nullopt, "held", std::nullopt, true},
  };
  for (const auto& c : cases) {
    DaemonConfig config;
    // A blank key still creates the section; only nullopt leaves it out.
    if (c.config_key) config.openrouter = OpenRouterSection{c.config_key, 0};
    if (c.env_key) config.env["OPENROUTER_API_KEY"] = *c.env_key;
    OpenRouterKeyHolder holder;
    holder.set(c.held);
    OpenRouterSettings got = open_router_settings(config, holder);
    EXPECT_EQ(got.api_key_source, c.source) << c.config_key.value_or("-") << " " << c.env_key.value_or("-");
    EXPECT_EQ(got.api_key_set, c.set) << c.held.value_or("-");
  }
  // The process environment counts when the configuration's `env` has no key.
  ::setenv("OPENROUTER_API_KEY", "sk-process", 1);
  // Nothing is put in this holder, since the check below concerns the source alone.
  OpenRouterKeyHolder none;
  EXPECT_EQ(open_router_settings(DaemonConfig{}, none).api_key_source, ApiKeySource::Environment);
  ::unsetenv("OPENROUTER_API_KEY");
}

}  // namespace
}  // namespace wendro::config
