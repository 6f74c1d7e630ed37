#pragma once
// What a forge project's run reaches its forge with on this node: the factory credential of an
// account, the forge addresses, the pool that blocking forge calls run on, the pull requests the
// GitHub poller last published and the host name claims show. Bound into the engine once at
// start-up; the daemon's wiring holds only a weak handle on its state in every function here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/forge/ci.hpp"
#include "daemon/factory/projects/owner_checkout.hpp"
#include "daemon/forge/core/endpoints.hpp"
#include "protocol/factory/item.hpp"
#include "protocol/github/snapshot.hpp"
#include "util/run_blocking.hpp"

namespace wendro::factory {

// A pull request as the account's last published snapshot shows it.
struct SnapshotPull {
  std::string head_sha;
  CiState state = CiState::None;
};

struct RunForgeAccess {
  ForgeCredentialLookup credentials;
  forge::ForgeEndpoints endpoints;
  // Where blocking forge calls run, off the event loop (the daemon's pool, which outlives the
  // engine); none: in the caller's thread.
  boost::asio::thread_pool* blocking = nullptr;
  // The snapshot a GitHub account's poller last published; none bound or none published: none.
  std::function<std::optional<GithubSnapshot>(const Uuid& account)> published_github_snapshot;
  std::string host;  // this node's name in claim comments
};

// The run's pull request `number` as its account's last published GitHub snapshot lists it (the
// repository's name compared without ASCII case); none for a run without an account, an
// account without a snapshot here, or a pull request the snapshot does not list.
std::optional<GithubPull> item_github_pull_request(const RunForgeAccess& access, const FactoryItem& item, std::uint64_t number);

// The engine's forge access, or "this node has no factory forge credentials".
Result<std::shared_ptr<const RunForgeAccess>> run_forge_of(const FactoryEngine& engine);

// co_await forge_call(access, [&] { return forge.read_change_request(repo, n); });
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> forge_call(const RunForgeAccess& access, F call) {
  if (!access.blocking) co_return call();
  co_return co_await run_blocking(*access.blocking, std::move(call));
}

}  // namespace wendro::factory
