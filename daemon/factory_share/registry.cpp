/*
 * Keeps the live state of shares: the links a guest runs, the connections counted per share, and
 * the sleeps and answer slots used while waiting. A gateway task wakes on request or after a
 * minute, compares the stored shares with the map of links and starts or stops links until they
 * agree. Engine stop, a revoked share and a switched-off flag all end links through
 * ShareLink::stop.
 */
#include "daemon/factory_share/registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/factory_share/link.hpp"
#include "daemon/factory_share/records.hpp"
#include "util/clock.hpp"

namespace wendro::factory_share {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kGatewayPass{60};

bool active_guest(const StoredShare& s) {
  return s.share.role == FactoryShareRole::Guest && !s.share.revoked_at && s.credential.has_value();
}

asio::awaitable<void> gateways_task(std::weak_ptr<const ShareServices> weak) {
  for (;;) {
    auto s = weak.lock();
    if (!s || s->engine->stopping()) co_return;
    const auto executor = co_await asio::this_coro::executor;
    if (auto pass = reconcile_share_links(s, executor); !pass)
      share_log().warn("could not start the factory share gateways", {log::kv("error", pass.error().to_string())});
    auto registry = s->registry;
    // Dropped before the wait so an idle gateway does not keep the services alive; once they are
    // gone, the lock above fails and the task ends. The registry is held instead, as wake belongs
    // to it.
    s.reset();
    const auto deadline = Clock::real().now_steady() + kGatewayPass;
    (void)co_await registry->wake.wait_until(Clock::real(), deadline);
  }
}

}  // namespace

ShareAnswerSlot::ShareAnswerSlot() : signal_(std::make_shared<daemon::server::AsyncQueue<int>>()) {}

// An answer counts only while the slot is open; false tells the replier that its reply was not
// taken in. The state is set before the signal, so whoever returns from wait finds something to
// take.
bool ShareAnswerSlot::answer(Result<ServerMessage> reply) {
  {
    std::lock_guard lock(mutex_);
    if (value_ || closed_ || abandoned_) return false;
    value_ = std::move(reply);
  }
  (void)signal_->try_push(0);
  return true;
}

void ShareAnswerSlot::close() {
  {
    std::lock_guard lock(mutex_);
    if (value_ || closed_) return;
    closed_ = true;
  }
  (void)signal_->try_push(0);
}

bool ShareAnswerSlot::abandon() {
  std::lock_guard lock(mutex_);
  if (value_ || closed_) return false;
  abandoned_ = true;
  return true;
}

bool ShareAnswerSlot::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

asio::awaitable<void> ShareAnswerSlot::wait() { (void)co_await signal_->pop(); }

std::optional<Result<ServerMessage>> ShareAnswerSlot::take() {
  std::lock_guard lock(mutex_);
  // The optional stays engaged after the move, which keeps the slot settled, but a second take
  // would return a moved-from reply: take once.
  if (value_) return std::move(value_);
  if (closed_) return Result<ServerMessage>(fail("the share's connection dropped"));
  return std::nullopt;
}

void ShareLink::set_error(std::optional<std::string> text) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(text);
}

std::optional<std::string> ShareLink::last_error() const {
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

void ShareLink::stop() {
  (void)events->try_push(LinkEvent{.kind = LinkEvent::Kind::stop});
  stopping->fire();
}

std::shared_ptr<ShareLink> ShareRegistry::link_of(const Uuid& share_id) {
  std::lock_guard lock(links_mutex_);
  auto it = links_.find(share_id);
  return it == links_.end() ? nullptr : it->second;
}

std::shared_ptr<void> ShareRegistry::register_connection(const Uuid& share_id) {
  {
    std::lock_guard lock(connections_mutex_);
    // Counted, not flagged: if a partner reconnects before its old connection is released, the
    // count goes 1, 2, 1 and the share stays registered.
    ++connections_[share_id];
  }
  // The guard holds the registry only weakly: a connection may outlive the daemon's state.
  std::weak_ptr<ShareRegistry> weak = weak_from_this();
  // The pointer is null, but the deleter still runs when the last copy goes. The registration
  // lasts as long as the guard is held, and testing the guard as a bool gives false.
  return std::shared_ptr<void>(nullptr, [weak, share_id](void*) {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->connections_mutex_);
    auto& connections = self->connections_;
    if (auto it = connections.find(share_id); it != connections.end() && --it->second == 0) connections.erase(it);
  });
}

bool ShareRegistry::connection_registered(const Uuid& share_id) const {
  std::lock_guard lock(connections_mutex_);
  return connections_.contains(share_id);
}

asio::awaitable<void> ShareSleeps::sleep(std::chrono::steady_clock::duration d) {
  auto timer = std::make_shared<Timer>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) co_return;
    std::erase_if(timers_, [](const std::weak_ptr<Timer>& t) { return t.expired(); });
    timers_.push_back(timer);
  }
  // A cancelled wait returns normally through as_tuple, so only stopped() tells a cut-short sleep
  // from a full one.
  timer->expires_after(d);
  (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
}

void ShareSleeps::stop_all() {
  std::vector<std::shared_ptr<Timer>> waiting;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& t : timers_)
      if (auto live = t.lock()) waiting.push_back(std::move(live));
    timers_.clear();
  }
  // Timers are not thread-safe, so each is cancelled on its own executor. On a strand that also
  // puts the cancel behind a sleeper that is listed but not yet waiting.
  for (auto& t : waiting) asio::post(t->get_executor(), [t] { t->cancel(); });
}

bool ShareSleeps::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::shared_ptr<ShareRegistry> new_share_registry() { return std::make_shared<ShareRegistry>(); }

void wake_share_gateways(ShareRegistry& registry) { registry.wake.notify(); }

// With A and B active and links for B and C, C is stopped and erased, B is left running and A gets
// a new link. Without a store the pass succeeds and does nothing; unreadable rows return early and
// leave the links as they are.
Result<void> reconcile_share_links(const std::shared_ptr<const ShareServices>& s, const asio::any_io_executor& executor) {
  auto db = factory_share_store(*s);
  if (!db) return {};
  auto rows = list_stored_shares(**db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<StoredShare> active;
  for (auto& row : *rows)
    if (active_guest(row)) active.push_back(std::move(row));
  auto lock = s->registry->lock_links();
  auto& links = s->registry->links(lock);
  for (auto it = links.begin(); it != links.end();) {
    const bool kept = std::any_of(active.begin(), active.end(), [&](const StoredShare& a) { return a.share.id == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    it->second->stop();
    it = links.erase(it);
  }
  if (!s->flag_on()) {
    for (auto& [id, link] : links) link->stop();
    links.clear();
    return {};
  }
  for (auto& share : active) {
    if (links.contains(share.share.id)) continue;
    auto link = std::make_shared<ShareLink>();
    links[share.share.id] = link;
    // Each link runs on a strand of its own: its connection, timers and reader never run at once.
    auto strand = asio::make_strand(executor);
    asio::co_spawn(strand, share_link_task(s, std::move(share), link), asio::detached);
  }
  return {};
}

void spawn_share_gateways(std::shared_ptr<const ShareServices> s, const asio::any_io_executor& executor) {
  std::weak_ptr<const ShareServices> weak = s;
  std::weak_ptr<ShareRegistry> registry = s->registry;
  // When the factory stops, the gateways end and every link with them.
  s->engine->on_stop([registry] {
    auto r = registry.lock();
    if (!r) return;
    {
      auto lock = r->lock_links();
      for (auto& [id, link] : r->links(lock)) link->stop();
      r->links(lock).clear();
    }
    r->sleeps.stop_all();
    // Cuts the gateway's wait short so that it reaches its stopping check now rather than up to a
    // minute later.
    r->wake.notify();
  });
  asio::co_spawn(executor, gateways_task(weak), asio::detached);
}

}  // namespace wendro::factory_share
