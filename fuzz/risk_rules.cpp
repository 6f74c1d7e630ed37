// A risk.toml read from any text, merged after itself and combined with a fixed file; rules that
// read classify a small change.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/factory/risk/classify.hpp"
#include "daemon/factory/risk/risk_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendro::factory;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)combine_risk_rules("[[rule]]\npaths = [\"src/**\"]\ntier = \"t2\"\n", text);
  auto rules = merge_risk_rules(text, text);
  if (!rules) return 0;
  const std::vector<DiffFile> files{{"src/a.rs", {"fetch(x)"}, {}, 1, 0}, {"docs/b.md", {}, {"old"}, 0, 1}};
  (void)classify_change_risk(files, *rules, std::nullopt);
  return 0;
}
