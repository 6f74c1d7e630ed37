#include "client/async_main.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "client/arg_helpers.hpp"
#include "client/cli/root_command.hpp"
#include "client/connection/pin_registry.hpp"
#include "util/env_legacy.hpp"
#include "util/log/filter.hpp"
#include "util/log/log.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {

namespace {

constexpr std::string_view kTokenWarning =
    "warning: other local users can read a --token value in the process list; set WENDRO_TOKEN or use a saved "
    "profile instead";

// One line per event on standard error: level, target, message and fields.
class ClientLogOutput final : public log::Output {
 public:
  ClientLogOutput(log::LogFilter filter, bool colour) : filter_(std::move(filter)), colour_(colour) {}
  log::Level level_for(std::string_view target) const override { return filter_.level_for(target); }
  void write(std::string_view target, log::Level level, std::string_view line) override {
    std::string_view name = level_name(level);
    std::string text = colour_ ? fmt::format("\x1b[{}m{:>5}\x1b[0m {}: {}\n", colour_code(level), name, target, line)
                               : fmt::format("{:>5} {}: {}\n", name, target, line);
    (void)!::write(STDERR_FILENO, text.data(), text.size());
  }

 private:
  static std::string_view level_name(log::Level level) {
    switch (level) {
      case log::Level::trace: return "TRACE";
      case log::Level::debug: return "DEBUG";
      case log::Level::info: return "INFO";
      case log::Level::warn: return "WARN";
      default: return "ERROR";
    }
  }
  static int colour_code(log::Level level) {
    switch (level) {
      case log::Level::err:
      case log::Level::critical: return 31;
      case log::Level::warn: return 33;
      case log::Level::info: return 32;
      case log::Level::debug: return 34;
      default: return 35;
    }
  }
  log::LogFilter filter_;
  bool colour_;
};

// The --identity option, when given and not blank, pins every connection of this run.
Result<void> pin_identity_option(const RootOptions& root) {
  if (!root.identity || text::trim_space(*root.identity).empty()) return {};
  auto id = parse_node_identity(*root.identity);
  if (!id) return std::unexpected(std::move(id.error()).context("invalid --identity / WENDRO_IDENTITY"));
  PinRegistry::process().set_identity_override(*id);
  return {};
}

}  // namespace

void setup_client_logging(const cli::Environment& env) {
  auto filter_text = env(log::kFilterVariable);
  auto no_color = env("NO_COLOR");
  bool colour = ::isatty(STDERR_FILENO) == 1 && !(no_color && !no_color->empty());
  // An unreadable filter keeps the default: every directive it holds is ignored.
  auto filter = log::LogFilter::parse(filter_text ? *filter_text : "info");
  log::set_output(std::make_shared<ClientLogOutput>(std::move(filter), colour));
}

namespace {

// The parsed line's command, after the --token warning and the --identity pin.
boost::asio::awaitable<int> run_line(cli::CommandLine line, CommandRunner run, std::ostream& err) {
  if (line.root.token_from_command_line) err << kTokenWarning << std::endl;
  if (auto pinned = pin_identity_option(line.root); !pinned) {
    err << error_report(pinned.error()) << std::flush;
    co_return 1;
  }
  co_return co_await run(line.root, line.command);
}

// What a worker does: most commands wait on sockets, but a prompt or a pause blocks the thread
// it runs on, so the loop has a few threads besides the main one (not one per CPU: each thread
// is a start-up cost that a short command pays in full).
unsigned extra_workers() { return std::min(std::max(1u, std::thread::hardware_concurrency()), 4u) - 1; }

// The stdio tool servers run one tool call at a time and wait only on their sockets and their
// input: on the main thread alone each reply resumes the waiting call where it arrived, where
// with workers every step of a call's connection was handed from one thread to another.
bool serves_tools_over_stdio(const cli::Matches& command) {
  return command.is({"mcp"}) || command.is({"agent", "mcp"}) || command.is({"team", "mcp"}) ||
         command.is({"report", "mcp"});
}

// These commands ask the daemon (or the daemon's program) and print the answers: nothing of
// theirs blocks while another step must go on, so the main thread alone runs them, with no
// worker to start and end (about a millisecond of `wendro ls`).
bool asks_one_thing(const cli::Matches& command) {
  using Path = std::initializer_list<std::string_view>;
  for (Path path : {Path{"ls"}, Path{"version"}, Path{"kill"}, Path{"tag"}, Path{"cluster-status"}, Path{"clients", "ls"}})
    if (command.path.size() == path.size() && command.is(path)) return true;
  return false;
}

}  // namespace

boost::asio::awaitable<int> async_main(std::vector<std::string> words, cli::Environment env, CommandRunner run,
                                       std::ostream& out, std::ostream& err) {
  auto parsed = cli::parse_command_line(words, env);
  if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    (exit->to_stderr ? err : out) << exit->text << std::flush;
    co_return exit->status;
  }
  auto line = std::get<cli::CommandLine>(std::move(parsed));
  co_return co_await run_line(std::move(line), std::move(run), err);
}

int client_main(int argc, char** argv, const CommandRunner& run) {
  reconcile_legacy_env();
  auto env = cli::process_environment();
  setup_client_logging(env);
  std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);

  // Help, the version and a line that does not parse need no runtime at all.
  auto parsed = cli::parse_command_line(words, env);
  if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) {
    (exit->to_stderr ? std::cerr : std::cout) << exit->text << std::flush;
    log::flush();
    return exit->status;
  }

  auto line = std::get<cli::CommandLine>(std::move(parsed));
  const unsigned workers = serves_tools_over_stdio(line.command) || asks_one_thing(line.command) ? 0 : extra_workers();
  boost::asio::io_context runtime(static_cast<int>(workers + 1));
  int status = 1;
  // With worker threads the command runs on a strand, so that its own handlers never run at
  // once on two of them. Alone on the one thread it needs none: a strand would only route every
  // completion through its own queue (a lock and a post each), which a tool server pays on
  // every read and write of every call.
  const boost::asio::any_io_executor command_executor =
      workers == 0 ? boost::asio::any_io_executor(runtime.get_executor())
                   : boost::asio::any_io_executor(boost::asio::make_strand(runtime));
  boost::asio::co_spawn(command_executor, run_line(std::move(line), run, std::cerr),
                        [&](std::exception_ptr error, int code) {
                          if (error) {
                            try {
                              std::rethrow_exception(error);
                            } catch (const std::exception& e) {
                              std::cerr << error_report(Error(e.what())) << std::flush;
                            } catch (...) {
                              std::cerr << error_report(Error("the command ended by an unknown exception")) << std::flush;
                            }
                          } else {
                            status = code;
                          }
                          // When the command has ended the runtime stops: whatever is still pending is abandoned.
                          runtime.stop();
                        });
  auto work = boost::asio::make_work_guard(runtime);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&runtime] { runtime.run(); });
  runtime.run();
  runtime.stop();
  for (auto& t : threads) t.join();
  log::flush();
  return status;
}

}  // namespace wendro::client
