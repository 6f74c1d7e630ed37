// The git history requests, through the one history dispatcher (daemon/git/serving.hpp).

#include "daemon/git/serving.hpp"


namespace wendro::daemon::git::serving {

namespace {

// A history kind reaches git through the one history dispatcher.
template <class P>
boost::asio::awaitable<ServerMessage> through_history(const GitServices& services, P request) {
  ClientMessage message = ClientMessage::make(std::move(request));
  co_return co_await serve_git_history(services, std::move(message));
}

}  // namespace

void add_git_history_handlers(server::HandlerTable& table, const std::shared_ptr<const GitServices>& services) {
  serve<cm::GitLog>(table, services, &through_history<cm::GitLog>);
  serve<cm::GitRefOperation>(table, services, &through_history<cm::GitRefOperation>);
  serve<cm::GitListRepos>(table, services, &through_history<cm::GitListRepos>);
  serve<cm::GitRefs>(table, services, &through_history<cm::GitRefs>);
  serve<cm::GitCommitDetails>(table, services, &through_history<cm::GitCommitDetails>);
  serve<cm::GitCommitDiff>(table, services, &through_history<cm::GitCommitDiff>);
}

}  // namespace wendro::daemon::git::serving
