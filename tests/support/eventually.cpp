#include "tests/support/eventually.hpp"

#include <algorithm>
#include <thread>

namespace wendro::test_support {

::testing::AssertionResult eventually(const std::function<bool()>& holds, std::chrono::milliseconds budget,
                                      std::string_view what, const std::function<std::string()>& seen) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + budget;
  // Short first intervals answer a quick condition quickly; the cap keeps a slow one from
  // costing more than a small share of a loaded machine.
  auto interval = 1ms;
  for (;;) {
    if (holds()) return ::testing::AssertionSuccess();
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(interval, end - now));
    interval = std::min(interval * 2, std::chrono::milliseconds(50));
  }
  auto failure = ::testing::AssertionFailure() << "waited " << budget.count() << " ms for " << what;
  if (seen) failure << "; saw: " << seen();
  return failure;
}

}  // namespace wendro::test_support
