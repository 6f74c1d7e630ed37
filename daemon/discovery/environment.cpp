#include "daemon/discovery/environment.hpp"

#include "util/platform/programs/command_run.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;

asio::awaitable<Result<platform::RunOutput>> run_source_command(const DiscoveryEnvironment& env, std::string program,
                                                               std::vector<std::string> args) {
  const auto limit = env.command_limit;
  auto run = [&] { return platform::run_command_with_timeout(program, args, {}, limit); };
  if (!env.blocking) co_return run();
  auto outcome = co_await run_blocking(*env.blocking, run);
  co_return outcome;
}

}  // namespace wendro::daemon::discovery
