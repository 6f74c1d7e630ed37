/*
 * Runs HTTP requests by letting libcurl's multi handle and an Asio loop call each other. libcurl
 * says through on_socket and on_timer what it waits for; the loop's handlers answer through
 * action(), which lets libcurl move data and then collects the transfers that ended. A request is
 * a chain of attempts, one for each redirect followed, and its coroutine sleeps on a timer that is
 * cancelled to wake it. Client and transfers share ownership of the driver, while pending handlers
 * hold it weakly. No state is locked, so all of this must run on one executor.
 */
#include "util/http/async_http_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/clock.hpp"
#include "util/http/curl_library.hpp"
#include "util/http/curl_request.hpp"

namespace wendro::http {
namespace asio = boost::asio;

namespace detail {
namespace {

// Past this many bytes waiting for the reader the transfer is held.
constexpr std::size_t kHoldBytes = 64 * 1024;

HttpFailure cancelled_failure(bool during_body = false) { return HttpFailure{Error("the request was cancelled"), false, during_body}; }

// A stream's own receiver: the head, and the body not read yet.
struct StreamBuffer final : ResponseSink {
  std::optional<ResponseHead> head;
  std::vector<Header> headers;
  std::string body;
  std::function<void()> changed;  // wakes the reader
  // Kept aside until on_response moves them into the head, so the headers must arrive before the
  // status does.
  void on_headers(const std::vector<Header>& h) override { headers = h; }
  Result<void> on_response(int status, std::optional<std::uint64_t> length) override {
    head = ResponseHead{status, length, std::move(headers)};
    changed();
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    body.append(chunk);
    changed();
    return {};
  }
};

// One of libcurl's sockets as the loop watches it: a descriptor of our own onto the same open
// socket, so that libcurl closing its number never leaves the loop watching a stranger, and
// the socket's identity, to tell a reused number from the socket it named before.
struct SocketWatch {
  SocketWatch(const asio::any_io_executor& executor, int own, const struct stat& st)
      : descriptor(executor, own), device(st.st_dev), inode(st.st_ino) {}
  asio::posix::stream_descriptor descriptor;
  dev_t device;
  ino_t inode;
  int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT
  // Set while a wait in that direction is pending, so that arm() never starts a second one.
  bool reading = false, writing = false;
};

}  // namespace

// The multi handle of one client, driven by the loop: libcurl names the sockets it waits on and
// the time of its next time-out; the loop calls back when either is due.
class MultiDriver : public std::enable_shared_from_this<MultiDriver> {
 public:
  MultiDriver(asio::any_io_executor executor, HttpClientConfig config)
      : executor_(std::move(executor)), config_(std::move(config)), timer_(executor_) {
    auto loaded = curl_library();
    if (!loaded) {
      // The constructor does not throw: the error is kept, and each transfer reports it from
      // begin(). After this return api_ is null and no member may call through it.
      load_error_ = loaded.error();
      return;
    }
    api_ = *loaded;
    multi_ = std::unique_ptr<CURLM, CurlMultiFree>(api_->multi_init(), CurlMultiFree{api_});
    if (!multi_) {
      load_error_ = Error("cannot start an HTTP request");
      return;
    }
    api_->multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &MultiDriver::on_socket);
    api_->multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    api_->multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &MultiDriver::on_timer);
    api_->multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
  }
  // Members are destroyed in reverse order, which would take sockets_ and timer_ away before
  // multi_. Closing the multi handle can still call on_socket and on_timer, so it has to go first.
  ~MultiDriver() {
    // libcurl may still name sockets while it closes its cached connections.
    multi_.reset();
    sockets_.clear();
  }

  const asio::any_io_executor& executor() const { return executor_; }
  const HttpClientConfig& config() const { return config_; }
  const CurlLibrary* api() const { return api_; }
  const std::optional<Error>& load_error() const { return load_error_; }
  bool cancelled() const { return cancelled_; }
  std::size_t active() const { return transfers_.size(); }

  // Error: the multi handle refused it.
  bool add(CURL* easy, AsyncTransfer& transfer) {
    if (api_->multi_add_handle(multi_.get(), easy) != CURLM_OK) return false;
    // Adding the handle can call on_timer, but that only sets the timer. No transfer can therefore
    // finish before this entry exists.
    transfers_[easy] = &transfer;
    return true;
  }
  void remove(CURL* easy) {
    // A handle that is not registered is ignored, so removing one twice does no harm.
    if (transfers_.erase(easy) == 0) return;
    api_->multi_remove_handle(multi_.get(), easy);
  }
  void cancel_all();

 private:
  static int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
    auto* d = static_cast<MultiDriver*>(user);
    if (what == CURL_POLL_REMOVE) {
      d->sockets_.erase(s);
      return 0;
    }
    struct stat st {};
    if (::fstat(s, &st) != 0) return 0;
    auto& watch = d->sockets_[s];
    if (watch && (watch->device != st.st_dev || watch->inode != st.st_ino)) watch.reset();
    if (!watch) {
      // The duplicate gets a number of 3 or higher, clear of the standard streams, and is closed
      // on exec. The watch's descriptor owns it and closes it when the watch is dropped.
      const int own = ::fcntl(s, F_DUPFD_CLOEXEC, 3);
      if (own < 0) {
        // No descriptor to spare: the transfer ends at its time-out instead of being watched.
        d->sockets_.erase(s);
        return 0;
      }
      watch = std::make_shared<SocketWatch>(d->executor_, own, st);
    }
    watch->wanted = what;
    d->arm(s, watch);
    return 0;
  }

  // libcurl keeps one timer for the whole multi handle, and a negative time-out means none is
  // wanted. Setting a new expiry cancels the wait before it. Even a time-out of 0 goes through the
  // loop, because libcurl must not be entered again from inside its own callback.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* d = static_cast<MultiDriver*>(user);
    if (timeout_ms < 0) {
      d->timer_.expires_at(Timer::time_point::max());
      return 0;
    }
    d->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    d->timer_.async_wait([self = d->weak_from_this()](boost::system::error_code ec) {
      if (ec) return;  // replaced by a later expiry, or the client went away
      if (auto d = self.lock()) d->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void arm(curl_socket_t s, const std::shared_ptr<SocketWatch>& watch) {
    // Each wait reports readiness once, so the handler arms again after libcurl has used the
    // socket. `watch` is captured by reference because this lambda runs only during arm(); the
    // handler, which outlives the call, holds weak pointers instead.
    auto wait = [this, s, &watch](asio::posix::stream_descriptor::wait_type type, bool SocketWatch::*pending, int event) {
      (*watch).*pending = true;
      watch->descriptor.async_wait(type, [self = weak_from_this(), weak = std::weak_ptr(watch), s, pending,
                                          event](boost::system::error_code ec) {
        auto d = self.lock();
        auto w = weak.lock();
        if (!d || !w) return;
        (*w).*pending = false;
        if (ec == asio::error::operation_aborted) return;
        d->action(s, ec ? CURL_CSELECT_ERR : event);
        // action() may have dropped this watch or put another under the same number, so it is
        // armed again only if it is still the registered one. arm() reads `wanted` afresh, since
        // libcurl may have changed it meanwhile.
        if (auto it = d->sockets_.find(s); it != d->sockets_.end() && it->second == w) d->arm(s, w);
      });
    };
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading)
      wait(asio::posix::stream_descriptor::wait_read, &SocketWatch::reading, CURL_CSELECT_IN);
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing)
      wait(asio::posix::stream_descriptor::wait_write, &SocketWatch::writing, CURL_CSELECT_OUT);
  }

  void action(curl_socket_t s, int events) {
    auto keep = shared_from_this();  // a finished transfer may drop the last client reference
    int running = 0;
    api_->multi_socket_action(multi_.get(), s, events, &running);
    collect_finished();
  }

  void collect_finished();

  asio::any_io_executor executor_;
  HttpClientConfig config_;
  const CurlLibrary* api_ = nullptr;
  std::optional<Error> load_error_;
  std::unique_ptr<CURLM, CurlMultiFree> multi_{nullptr, CurlMultiFree{nullptr}};
  Timer timer_;
  std::map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  // The pointers are not owned. A transfer takes its entry out in its destructor, so none is left
  // dangling.
  std::map<CURL*, AsyncTransfer*> transfers_;
  bool cancelled_ = false;
};

// One request on the loop: its chain of transfers, its outcome, and the wake-up of the
// coroutine waiting for either.
class AsyncTransfer {
 public:
  // A null sink makes this a stream that collects into its own buffer_, which is declared before
  // chain_ because the chain is given a reference to it. Without libcurl there is no chain, and
  // begin() ends before it would be used. wake_ is set to the end of time: it is only ever
  // cancelled, never due.
  AsyncTransfer(std::shared_ptr<MultiDriver> driver, Request request, ResponseSink* sink)
      : driver_(std::move(driver)),
        chain_(driver_->api() ? std::optional<RequestChain>(std::in_place, *driver_->api(), driver_->config(), std::move(request),
                                                            sink ? *sink : buffer_)
                              : std::nullopt),
        streaming_(sink == nullptr),
        wake_(driver_->executor(), Timer::time_point::max()) {
    // Captures this object's address, so a transfer must stay where it was built: on the heap for
    // a stream, in the coroutine's frame for send().
    buffer_.changed = [this] { wake_.cancel(); };
  }
  ~AsyncTransfer() { detach(); }

  void begin() {
    if (driver_->load_error()) return end(std::unexpected(HttpFailure{*driver_->load_error()}));
    if (driver_->cancelled()) return end(std::unexpected(cancelled_failure()));
    start_attempt();
  }

  // The attempt's transfer ended (it is out of the multi handle already).
  void attempt_finished(CURLcode rc) {
    // Cleared first, so that detach() and resume() leave the removed handle alone; start_attempt()
    // sets it again for the next hop.
    added_ = nullptr;
    auto done = chain_->finish(rc);
    if (!done) return start_attempt();  // a redirect to follow
    end(std::move(*done));
  }

  void abort() {
    if (result_) return;
    const bool delivered = chain_ && chain_->attempt() && chain_->attempt()->state.delivered;
    detach();
    end(std::unexpected(cancelled_failure(delivered)));
  }

  // Suspends until something changed; false when the waiting coroutine was cancelled.
  asio::awaitable<bool> wait() {
    boost::system::error_code ec;
    // A change cancels the timer, so the error in `ec` is the normal wake-up and is not looked at.
    // A change that comes while nobody waits is not remembered; callers must test the state before
    // each wait.
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
  }

  // Lets a held transfer go on once its reader took what was waiting.
  void resume() {
    if (!added_ || !chain_->attempt()->state.held) return;
    // Cleared before the call, because easy_pause may deliver waiting data before it returns and
    // the transfer may then be held again.
    chain_->attempt()->state.held = false;
    driver_->api()->easy_pause(added_, CURLPAUSE_CONT);
  }

  const std::optional<std::expected<void, HttpFailure>>& result() const { return result_; }
  StreamBuffer& buffer() { return buffer_; }

 private:
  void start_attempt() {
    auto attempt = chain_->next_attempt();
    if (!attempt) return end(std::unexpected(std::move(attempt.error())));
    // Only a stream can fall behind its reader, so only a stream gets this test: 65,535 waiting
    // bytes let the transfer go on, 65,536 hold it.
    if (streaming_) (*attempt)->state.hold = [this] { return buffer_.body.size() >= kHoldBytes; };
    if (!driver_->add((*attempt)->handle(), *this)) return end(std::unexpected(HttpFailure{Error("cannot start an HTTP request")}));
    // Set only once the driver took the handle, so detach() never removes one that was refused.
    added_ = (*attempt)->handle();
  }
  void end(std::expected<void, HttpFailure> outcome) {
    result_ = std::move(outcome);
    wake_.cancel();
  }
  void detach() {
    if (added_) driver_->remove(std::exchange(added_, nullptr));
  }

  std::shared_ptr<MultiDriver> driver_;
  StreamBuffer buffer_;
  std::optional<RequestChain> chain_;
  bool streaming_;
  CURL* added_ = nullptr;
  std::optional<std::expected<void, HttpFailure>> result_;
  Timer wake_;
};

void MultiDriver::collect_finished() {
  // The results are copied out first, because a message is no longer valid once its handle is
  // removed and attempt_finished() may add a new handle. Removal comes before that call for the
  // same reason: the next attempt starts from there.
  std::vector<std::pair<CURL*, CURLcode>> finished;
  int left = 0;
  while (CURLMsg* msg = api_->multi_info_read(multi_.get(), &left))
    if (msg->msg == CURLMSG_DONE) finished.emplace_back(msg->easy_handle, msg->data.result);
  for (auto [easy, rc] : finished) {
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) continue;
    AsyncTransfer* transfer = it->second;
    remove(easy);
    transfer->attempt_finished(rc);
  }
}

void MultiDriver::cancel_all() {
  // Set before anything ends, so that a request begun from now on fails in begin(). The transfers
  // are copied to a list because abort() erases from the map being walked.
  cancelled_ = true;
  std::vector<AsyncTransfer*> all;
  for (auto& [easy, transfer] : transfers_) all.push_back(transfer);
  for (AsyncTransfer* transfer : all) transfer->abort();
}

}  // namespace detail

// ---- HttpStream

HttpStream::HttpStream(std::unique_ptr<detail::AsyncTransfer> transfer) : transfer_(std::move(transfer)) {}
HttpStream::~HttpStream() = default;

asio::awaitable<std::expected<ResponseHead, HttpFailure>> HttpStream::head() {
  auto& t = *transfer_;
  for (;;) {
    // Looked at before the result, so a response that failed in its body still gives its head. The
    // head is copied and can be asked for again.
    if (t.buffer().head) co_return *t.buffer().head;
    if (t.result()) {
      if (!*t.result()) co_return std::unexpected(t.result()->error());
      co_return std::unexpected(HttpFailure{Error("the response ended without a status")});
    }
    const bool woken = co_await t.wait();
    if (!woken) co_return std::unexpected(detail::cancelled_failure());
  }
}

asio::awaitable<std::expected<std::optional<std::string>, HttpFailure>> HttpStream::next() {
  auto& t = *transfer_;
  for (;;) {
    // Waiting bytes come before the result, so the reader gets everything that arrived before it
    // learns of the end or the failure.
    if (!t.buffer().body.empty()) {
      // The buffer is emptied before resume(), so that data delivered during that call lands in an
      // empty buffer and is not lost.
      std::string piece = std::exchange(t.buffer().body, {});
      t.resume();
      co_return std::optional<std::string>(std::move(piece));
    }
    if (t.result()) {
      if (!*t.result()) co_return std::unexpected(t.result()->error());
      co_return std::optional<std::string>();
    }
    const bool woken = co_await t.wait();
    if (!woken) co_return std::unexpected(detail::cancelled_failure(true));
  }
}

// ---- AsyncHttpClient

AsyncHttpClient::AsyncHttpClient(asio::any_io_executor executor, HttpClientConfig config)
    : driver_(std::make_shared<detail::MultiDriver>(std::move(executor), std::move(config))) {}

// Streams already opened share the driver and carry on without the client.
AsyncHttpClient::~AsyncHttpClient() = default;

asio::awaitable<std::expected<void, HttpFailure>> AsyncHttpClient::send(Request request, ResponseSink& sink) {
  // Lives in the coroutine's frame: leaving early on cancellation destroys it, which takes its
  // handle out of libcurl. The sink must outlive the coroutine.
  detail::AsyncTransfer transfer(driver_, std::move(request), &sink);
  transfer.begin();
  while (!transfer.result()) {
    const bool woken = co_await transfer.wait();
    if (!woken) co_return std::unexpected(detail::cancelled_failure());
  }
  co_return *transfer.result();
}

asio::awaitable<std::expected<void, HttpFailure>> AsyncHttpClient::get(Request request, ResponseSink& sink) {
  if (request.method != "GET" || request.body) {
    request.method = "GET";
    request.body.reset();
  }
  auto sent = send(std::move(request), sink);
  co_return co_await std::move(sent);
}

std::unique_ptr<HttpStream> AsyncHttpClient::open(Request request) {
  auto transfer = std::make_unique<detail::AsyncTransfer>(driver_, std::move(request), nullptr);
  // Starts at once rather than at the first read. A failure here is kept as the result, and head()
  // or next() reports it.
  transfer->begin();
  return std::make_unique<HttpStream>(std::move(transfer));
}

// There is no way back: the flag is never cleared, so the client starts no further requests.
void AsyncHttpClient::cancel() { driver_->cancel_all(); }
std::size_t AsyncHttpClient::active() const { return driver_->active(); }
const HttpClientConfig& AsyncHttpClient::config() const { return driver_->config(); }
const asio::any_io_executor& AsyncHttpClient::executor() const { return driver_->executor(); }

}  // namespace wendro::http
