/*
 * Turns the callbacks of Avahi's event thread into services that a coroutine can await. A browser
 * reports entries, each new entry starts a resolver, and a successful resolution is copied into a
 * ResolvedService and pushed to the BrowseEvents of its browse, where the reader takes it with
 * next(). A mutex guards the queue and the closed flag, and wakes from the event thread go through
 * the reader's executor. Shutting down stops the event thread before anything its callbacks use is
 * freed.
 */
#include "daemon/mdns/mdns_browse.hpp"

#include <list>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/mdns/avahi_support.hpp"
#include "daemon/mdns/mdns_avahi.hpp"

namespace wendro::daemon::mdns {
namespace asio = boost::asio;

// Queued services go out before the closed flag or the deadline is looked at: with two queued and
// close() called, two calls return them and the third returns none, even past the deadline. The
// coroutine holds no reference to its object, so the caller keeps the events alive while it waits.
asio::awaitable<std::optional<ResolvedService>> BrowseEvents::next(Clock::SteadyTime deadline) {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (!pending_.empty()) {
        ResolvedService first = std::move(pending_.front());
        pending_.erase(pending_.begin());
        co_return first;
      }
      if (closed_) co_return std::nullopt;
    }
    if (clock_.now_steady() >= deadline) co_return std::nullopt;
    // push() and close() cancel the wait through the executor, so a wake that comes between
    // the check above and this wait is not lost: it runs once the wait has started.
    wake_.expires_at(deadline);
    // Expiry and cancellation both end the wait without throwing. The code is not examined,
    // because the loop checks the queue, the flag and the clock again in either case.
    boost::system::error_code ec;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

bool BrowseEvents::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void BrowseEvents::push(ResolvedService service) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(service));
  }
  // The handler owns a reference, since the reader may drop the events before it runs.
  asio::post(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

// Leaves the queue alone, so services pushed earlier can still be read.
void BrowseEvents::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  asio::post(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

namespace {

std::string address_text(const AvahiAddress* address) {
  char text[AVAHI_ADDRESS_STR_MAX] = {};
  if (!address || !api().address_snprint(text, sizeof text, address)) return {};
  return text;
}

// Keeps the list's order and skips items that cannot be split. "a=b" gives the value "b", "a=" an
// empty value and "a" no value at all.
std::vector<TxtItem> txt_items(AvahiStringList* list) {
  std::vector<TxtItem> out;
  for (AvahiStringList* item = list; item; item = api().string_list_get_next(item)) {
    char* key = nullptr;
    char* value = nullptr;
    std::size_t size = 0;
    if (api().string_list_get_pair(item, &key, &value, &size) < 0 || !key) continue;
    TxtItem txt{.key = key, .value = std::nullopt};
    // Built from its size because a TXT value may hold NUL bytes, which would cut a C string
    // short.
    if (value) txt.value = std::string(value, size);
    api().free(key);
    api().free(value);
    out.push_back(std::move(txt));
  }
  return out;
}

class AvahiBrowser final : public Browser {
 public:
  // An early return destroys the half-built browser, and its destructor releases whatever exists
  // by then. The client is created before the thread starts, so no lock is needed.
  static Result<std::unique_ptr<Browser>> create() {
    if (auto loaded = avahi_library(); !loaded) return std::unexpected(loaded.error());
    std::unique_ptr<AvahiBrowser> b(new AvahiBrowser);
    b->poll_ = api().threaded_poll_new();
    if (!b->poll_) return fail("cannot create the mDNS event loop");
    int error = 0;
    b->client_ = api().client_new(api().threaded_poll_get(b->poll_), AvahiClientFlags(0), nullptr, nullptr, &error);
    if (!b->client_) return std::unexpected(avahi_error(error));
    if (api().threaded_poll_start(b->poll_) < 0) return fail("cannot start the mDNS event thread");
    b->running_ = true;
    return b;
  }

  ~AvahiBrowser() override { shutdown(); }

  Result<std::shared_ptr<BrowseEvents>> browse(std::string_view service_type, asio::any_io_executor executor) override {
    auto type = avahi_service_type(service_type);
    if (!type) return std::unexpected(std::move(type.error()));
    // After shutdown() the loop is gone: the null makes the lock do nothing, and the client check
    // below reports the error.
    PollLock lock(running_ ? poll_ : nullptr);
    if (!client_) return fail("the mDNS browser is shut down");
    // The entry joins the list first because its address is the callbacks' userdata. The lock
    // keeps them out until the entry is complete or, on failure, removed.
    auto& browse = browses_.emplace_back();
    browse.owner = this;
    browse.events = std::make_shared<BrowseEvents>(std::move(executor));
    browse.browser = api().service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type->type.c_str(),
                                               type->domain.c_str(), AvahiLookupFlags(0), on_browse, &browse);
    if (!browse.browser) {
      Error error = avahi_error(api().client_errno(client_));
      browses_.pop_back();
      return std::unexpected(std::move(error));
    }
    return browse.events;
  }

  // Stopping joins the event thread, so this must run outside it and without the loop's lock. The
  // client goes before the loop it is attached to, and the entries go after the client whose
  // callbacks point at them. Readers share the events and are woken by the close. A repeated call
  // finds null pointers and an empty list.
  void shutdown() override {
    if (running_) api().threaded_poll_stop(poll_);
    running_ = false;
    // Freeing the client frees its browsers and resolvers.
    if (client_) api().client_free(client_);
    client_ = nullptr;
    for (auto& b : browses_) b.events->close();
    browses_.clear();
    if (poll_) api().threaded_poll_free(poll_);
    poll_ = nullptr;
  }

 private:
  struct Browse {
    AvahiBrowser* owner = nullptr;
    std::shared_ptr<BrowseEvents> events;
    AvahiServiceBrowser* browser = nullptr;
  };

  AvahiBrowser() = default;

  // Both callbacks run on the event thread with the loop's lock held.
  static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto& browse = *static_cast<Browse*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW:
        // The resolver frees itself in its callback; one that cannot start loses that entry only.
        api().service_resolver_new(browse.owner->client_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                   AvahiLookupFlags(0), on_resolve, &browse);
        break;
      // Ends this browse for its reader; the entry itself stays in the list until shutdown.
      case AVAHI_BROWSER_FAILURE:
        browse.events->close();
        break;
      case AVAHI_BROWSER_REMOVE:
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
  }

  static void on_resolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char* name, const char* type, const char* domain, const char*,
                         const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                         void* userdata) {
    auto& browse = *static_cast<Browse*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND) {
      ResolvedService service{.name = name ? name : "",
                              .type = type ? type : "",
                              .domain = domain ? domain : "",
                              .addresses = {},
                              .port = port,
                              .txt = txt_items(txt)};
      // One callback carries one address. If it has no text form, the service is still delivered,
      // with an empty address list.
      if (std::string text = address_text(address); !text.empty()) service.addresses.push_back(std::move(text));
      browse.events->push(std::move(service));
    }
    api().service_resolver_free(resolver);
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool running_ = false;
  std::list<Browse> browses_;  // stable addresses: the callbacks hold them
};

}  // namespace

Result<std::unique_ptr<Browser>> create_avahi_browser() { return AvahiBrowser::create(); }

}  // namespace wendro::daemon::mdns
