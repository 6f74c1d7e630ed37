#pragma once
// The owner's holdout scenarios, run after CI in a throw-away copy of the run account's factory
// machine (an Incus container named in `[sandboxes]`): the run's branch bundled as the account,
// cloned and set up in the copy, each scenario run there, the copy and the bundle removed on
// every path. Enough passes send the run to the owner; too many failures get a fix turn while
// fix attempts last, then stop the run.

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/runs/steps.hpp"
#include "protocol/factory/internal.hpp"
#include "protocol/factory/item.hpp"

namespace wendro::factory {

inline constexpr std::chrono::seconds kIncusTimeout{600};
inline constexpr std::size_t kIncusOutputBytes = 24576;

boost::asio::awaitable<Result<StepOutcome>> run_holdouts(const FactoryEngine& engine, FactoryItem& item, Internal& internal);

// `incus` with the arguments and LC_ALL=C, the input on its standard input: the last 24,576 bytes of its standard
// output followed by its error output, and whether it exited 0. Failing to start it or its
// time-out is an error.
struct IncusRun {
  std::string output;
  bool ok = false;
};
boost::asio::awaitable<Result<IncusRun>> incus_output(std::vector<std::string> args, std::chrono::seconds timeout,
                                                      std::string input);
// The same, with a run that does not succeed failing as "incus {args} failed: {output}".
boost::asio::awaitable<Result<void>> incus_checked(std::vector<std::string> args, std::chrono::seconds timeout);

}  // namespace wendro::factory
