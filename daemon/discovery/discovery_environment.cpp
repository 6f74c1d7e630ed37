#include "daemon/discovery/discovery_environment.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/platform/program_lookup.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;

namespace {

Result<CommandOutcome> run_now(const std::string& program, std::vector<std::string> args,
                               std::chrono::milliseconds limit) {
  auto path = platform::find_on_path(program);
  if (!path) return std::unexpected(Error(std::strerror(ENOENT)));
  platform::ProcessOptions options{.program = *path, .args = std::move(args)};
  auto ran = platform::run(std::move(options), "", limit);
  if (!ran) return std::unexpected(ran.error());
  if (ran->timed_out)
    return failf("{} did not finish within {}s", program,
                 std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return CommandOutcome{.status = ran->status, .out = std::move(ran->out), .err = std::move(ran->err)};
}

}  // namespace

asio::awaitable<Result<CommandOutcome>> run_source_command(const DiscoveryEnvironment& env, std::string program,
                                                          std::vector<std::string> args) {
  const auto limit = env.command_limit;
  if (!env.blocking) co_return run_now(program, std::move(args), limit);
  auto outcome = co_await run_blocking(*env.blocking, [&] { return run_now(program, std::move(args), limit); });
  co_return outcome;
}

}  // namespace wendro::daemon::discovery
