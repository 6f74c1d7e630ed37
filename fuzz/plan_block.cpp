// A planner's answer of any text: its plan block's subtasks and acceptance checks read, and the
// engineer's final-message lines and ledger lines read from the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/factory/answers/final_message.hpp"
#include "daemon/factory/answers/ledger.hpp"
#include "daemon/factory/answers/plan_block.hpp"
#include "daemon/factory/answers/verdict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendro::factory;
  std::string_view answer(reinterpret_cast<const char*>(data), size);
  (void)plan_subtasks(answer);
  (void)plan_acceptance(answer);
  (void)read_verdict(answer, std::nullopt);
  (void)risk_tier(answer);
  (void)decision_options(answer);
  (void)owner_step_script(answer);
  (void)read_ledger_lines(answer);
  return 0;
}
