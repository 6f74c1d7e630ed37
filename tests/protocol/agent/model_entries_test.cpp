// Catalogue entries from the providers' own model lists.

#include <gtest/gtest.h>

#include "protocol/agent/providers/model_entries.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/parser.hpp"

namespace wendro {
namespace {

// Checks how model list items become catalogue entries: the tier guessed from an id, the label,
// the context window, and which items are turned down. The JSON cases go through this helper,
// which parses the text and calls the converter passed as a function pointer. If the text doesn't
// parse, it records a failure and passes on a default JSON value, so the test carries on to its
// own checks.
std::optional<ModelInfo> from(std::optional<ModelInfo> (*entry)(const json::Value&), std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return entry(v ? *v : json::Value());
}

// Ids can hold markers of two tiers, and the small one wins: opus-mini is Fast although opus alone
// means Deep. The letter case is ignored, and an id with no marker, even an empty one, is
// Balanced.
TEST(ModelEntries, TierGuessTriesSmallMarkersFirst) {
  const std::pair<const char*, ModelTier> cases[] = {
      {"claude-haiku-4", ModelTier::Fast},  {"GPT-4O-MINI", ModelTier::Fast},   {"llama3:8b", ModelTier::Fast},
      {"claude-opus-4", ModelTier::Deep},   {"o3-pro", ModelTier::Deep}, {"llama3:70b", ModelTier::Deep},
      {"opus-mini", ModelTier::Fast},       {"gemini-2.5-pro", ModelTier::Fast},       {"claude-sonnet-4", ModelTier::Balanced}, {"", ModelTier::Balanced},
  };
  for (auto [id, tier] : cases) EXPECT_EQ(model_tier_from_id(id), tier) << id;
}

TEST(ModelEntries, LocalServerAndOpencodeLines) {
  EXPECT_EQ(rec::to_json(*from(llama_model_entry, R"({"name":"qwen:7b","size":1})")),
            R"({"provider":"llama","id":"qwen:7b","label":"qwen:7b","tier":"fast","context_window":null,)"
            R"("price_tier_tokens":null,"context_budget_pct":null,"source":"provider","recommended":false})");
  // A name that isn't a string, a missing name and an item that isn't an object each give no
  // entry.
  EXPECT_FALSE(from(llama_model_entry, R"({"name":5})"));
  EXPECT_FALSE(from(llama_model_entry, R"({})"));
  EXPECT_FALSE(from(llama_model_entry, R"(["name"])"));
  const ModelInfo line = opencode_model_entry("anthropic/claude-opus-4");
  EXPECT_EQ(line.id, line.label);
  EXPECT_EQ(line.tier, ModelTier::Deep);
  // The provider is the tool that listed the model, not the prefix before the slash in the id.
  EXPECT_EQ(line.provider, "opencode");
}

TEST(ModelEntries, ClaudeLabelsAndContextWindows) {
  EXPECT_FALSE(from(claude_model_entry, R"({"display_name":"x"})"));
  EXPECT_EQ(from(claude_model_entry, R"({"id":"m","display_name":null})")->label, "m");
  // The id replaces a null label but not an empty one, so the fallback must test for presence, not
  // for length.
  EXPECT_EQ(from(claude_model_entry, R"({"id":"m","display_name":""})")->label, "");
  // A window is kept only if it is a positive integer that fits 32 bits: 4294967295 passes and
  // 4294967296 doesn't. 2e5 equals 200000 but is not written as an integer, so it is dropped,
  // while the entry itself stays.
  const std::pair<const char*, std::optional<std::uint32_t>> windows[] = {
      {"200000", 200000u}, {"4294967295", 4294967295u}, {"0", std::nullopt}, {"-5", std::nullopt},
      {"200000.5", std::nullopt}, {"2e5", std::nullopt}, {"4294967296", std::nullopt}, {"\"200000\"", std::nullopt},
  };
  for (auto [text, window] : windows)
    EXPECT_EQ(from(claude_model_entry, std::string(R"({"id":"m","max_input_tokens":)") + text + "}")->context_window,
              window)
        << text;
}

}  // namespace
}  // namespace wendro
