// A new session's project root: git's top-level folder, looked up on the pool.
#include "daemon/session/lifecycle/spawn.hpp"

#include <cstdlib>
#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"
#include "util/git/config_programs.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

// Whether git could find a work tree from `dir`: a ".git" in it or in a folder above it, or the
// environment naming the repository. Without either git only reports that there is none, and
// starting it costs a new session milliseconds of CPU and of its answer.
bool git_may_find_a_repository(const std::string& dir) {
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE"})
    if (const char* value = std::getenv(name); value && *value) return true;
  std::error_code ec;
  auto folder = std::filesystem::absolute(dir, ec);
  if (ec) return true;  // git decides
  for (;;) {
    if (std::filesystem::exists(folder / ".git", ec) || ec) return true;
    if (!folder.has_relative_path()) return false;  // the root looked at
    folder = folder.parent_path();
  }
}

}  // namespace

std::optional<std::string> git_project_root(const std::string& dir) {
  if (!git_may_find_a_repository(dir)) return std::nullopt;
  auto git = platform::find_on_path("git");
  if (!git) return std::nullopt;
  auto run = [&](std::vector<std::string> args) {
    platform::ProcessOptions options{.program = *git, .args = std::move(args), .env = platform::Environment::inherited()};
    for (const auto& [name, value] : git_config::git_environment()) options.env.add(name, value);
    // A folder's repository is outside input: what its git prints is capped too.
    return platform::run(std::move(options), "", std::chrono::seconds(60), std::size_t{16} << 20);
  };
  std::vector<std::string> command;
  for (const char* a : {"-C", dir.c_str(), "rev-parse", "--show-toplevel"}) command.emplace_back(a);
  // The repository's configuration names no program this run starts.
  auto args = git_config::guarded_command(command, [&](const std::vector<std::string>& lookup)
                                                       -> std::optional<git_config::LookupRun> {
    return git_config::lookup_run_of(run(lookup));
  });
  if (!args) return std::nullopt;
  auto ran = run(std::move(*args));
  if (!ran || !ran->status.success() || ran->timed_out) return std::nullopt;
  auto root = text::trim_space(ran->out);
  if (root.empty()) return std::nullopt;
  return std::string(root);
}

struct ProjectRootLookup::Found
    : asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<std::string>)> {
  using asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<std::string>)>::concurrent_channel;
};

ProjectRootLookup::ProjectRootLookup(const asio::any_io_executor& loop, asio::thread_pool& blocking, std::string dir)
    : found_(std::make_shared<Found>(loop, 1)) {
  // Most folders lie in no repository: a few stats here say so without a trip to the pool.
  if (!git_may_find_a_repository(dir)) {
    (void)found_->try_send(boost::system::error_code{}, std::optional<std::string>());
    return;
  }
  asio::post(blocking, [found = found_, dir = std::move(dir)] {
    // Nobody may be waiting any more (the spawn failed); the one-place buffer takes it anyway.
    (void)found->try_send(boost::system::error_code{}, git_project_root(dir));
  });
}

asio::awaitable<std::optional<std::string>> ProjectRootLookup::result() {
  auto [ec, root] = co_await found_->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::move(root);
}

}  // namespace wendro::daemon::session

namespace wendro::daemon::session {

std::optional<std::optional<std::string>> ProjectRootLookup::take_if_done() {
  std::optional<std::optional<std::string>> taken;
  (void)found_->try_receive([&](boost::system::error_code ec, std::optional<std::string> root) {
    if (!ec) taken.emplace(std::move(root));
  });
  return taken;
}

}  // namespace wendro::daemon::session
