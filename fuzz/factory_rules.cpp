// A repository's factory.toml read from any text, alone and over a settings layer: refused with
// a message or read into checked rules, and every recipe of rules that load applies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/factory/rules/layers.hpp"
#include "daemon/factory/rules/recipes.hpp"
#include "daemon/factory/rules/repo_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendro::factory;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)check_rules_text(text);
  auto rules = load_repo_rules(project_layers("check = \"make check\"\n", std::nullopt, text, std::nullopt));
  if (!rules) {
    (void)rules.error().to_string();
    return 0;
  }
  for (const auto& [name, recipe] : rules->recipe) (void)apply_recipe(*rules, name);
  return 0;
}
