/*
 * Reads request lines on the calling thread and hands each one to a listen or a speak queue, by
 * the type of its operation. One thread per queue takes the requests in order, runs them on its
 * own worker state and replies through a writer that both threads share. Replies to listen and
 * speak requests can therefore come out in a different order than they were asked, and the id ties
 * each to its request. At the end of input the queues are closed and the threads joined; after a
 * failure the threads are detached instead.
 */
#include "voice/worker/process.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "util/log/log.hpp"
#include "util/text/unicode.hpp"
#include "voice/worker/listen_speak.hpp"
#include "voice/worker/protocol.hpp"

namespace wendro::voice {
namespace {

// One reply line at a time, whole, flushed at once; a failed write is ignored (the daemon may
// have gone; the worker goes on until its input ends).
class ReplyWriter {
 public:
  explicit ReplyWriter(std::FILE* out) : out_(out) {}
  // The line is built before the lock is taken, so the threads wait on each other only for the
  // write and flush. The lock spans both calls to keep one thread's line from landing inside the
  // other's.
  void write_reply(std::uint64_t id, const WorkerResult& result) {
    const std::string line = reply_line(id, result);
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

template <class Op>
class Queue {
 public:
  struct Item {
    std::uint64_t id;
    Op op;
  };
  // False once the consumer has ended.
  bool push(Item item) {
    std::lock_guard lock(mutex_);
    if (consumer_gone_) return false;
    items_.push_back(std::move(item));
    cv_.notify_one();
    return true;
  }
  // Blocks until there is an item or the queue is closed. Items still queued at close are handed
  // out first, and none is returned only when the queue is both closed and empty, which is how
  // requests read before the end of input still get answers.
  std::optional<Item> pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  void consumer_ended() {
    std::lock_guard lock(mutex_);
    consumer_gone_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool closed_ = false;
  bool consumer_gone_ = false;
};

// The loop both engine threads run over their own queue and engine state.
template <class Worker, class Op, class Handle>
void run_engine_thread(WorkerContext context, Queue<Op>& queue, ReplyWriter& writer, Handle handle) {
  {
    // The worker is built and destroyed on the engine thread itself, and the inner scope ends its
    // life before the queue is told that the consumer is gone.
    Worker worker(std::move(context));
    while (auto item = queue.pop()) {
      auto done = handle(worker, item->op);
      // A failed operation becomes an error reply with the same id, and the loop goes on to the
      // next request.
      writer.write_reply(item->id, done ? WorkerResult{std::move(*done)} : error_result(done.error()));
    }
  }
  queue.consumer_ended();
}

void run_listen_thread(WorkerContext context, Queue<WorkerOp::Listen>& queue, ReplyWriter& writer) {
  run_engine_thread<ListenWorker>(std::move(context), queue, writer,
                                  [](ListenWorker& w, const WorkerOp::Listen& op) { return w.handle_listen(op); });
}

void run_speak_thread(WorkerContext context, Queue<WorkerOp::Speak>& queue, ReplyWriter& writer) {
  run_engine_thread<SpeakWorker>(std::move(context), queue, writer,
                                 [](SpeakWorker& w, const WorkerOp::Speak& op) { return w.handle_speak(op); });
}

// Reads one line without its LF; none at the end of input.
Result<std::optional<std::string>> read_line(std::FILE* in) {
  // getline allocates this buffer, so it is copied and freed before the first return.
  char* data = nullptr;
  std::size_t capacity = 0;
  const ssize_t n = ::getline(&data, &capacity, in);
  std::string line = n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
  std::free(data);
  if (n < 0) {
    if (std::ferror(in)) return fail("reading standard input failed");
    return std::optional<std::string>();
  }
  // The last line of the input may lack its LF, hence the check. A lone LF gives an empty string,
  // which the caller can tell from the end of input.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!text::is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(line));
}

}  // namespace

std::int32_t engine_thread_count(std::optional<std::int32_t> threads) {
  if (threads && *threads >= 1) return *threads;
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return 1;
  // For example, 6 processors give 3 threads, 1 gives 0 and is raised to 1, and 16 give 8 and are
  // cut to 4.
  return static_cast<std::int32_t>(std::clamp(n / 2, 1L, 4L));
}

Result<void> run_voice_worker(const std::filesystem::path& dir, std::optional<std::int32_t> threads, std::FILE* in,
                              std::FILE* out) {
  WorkerContext context{.dir = dir, .threads = engine_thread_count(threads),
                        .runtime = std::make_shared<RuntimeSlot>(runtime_lib_dir(dir))};
  // Shared with the threads, which may outlive this call when it fails.
  struct Shared {
    explicit Shared(std::FILE* out) : writer(out) {}
    ReplyWriter writer;
    Queue<WorkerOp::Listen> listens;
    Queue<WorkerOp::Speak> speaks;
  };
  auto shared = std::make_shared<Shared>(out);
  auto& listens = shared->listens;
  auto& speaks = shared->speaks;
  // Each thread holds its own reference to the shared state and its own copy of the context. The
  // copies point to the same runtime slot, so the speech runtime is loaded once for both.
  std::thread listen_thread([shared, c = context] { run_listen_thread(c, shared->listens, shared->writer); });
  std::thread speak_thread([shared, c = context] { run_speak_thread(c, shared->speaks, shared->writer); });
  const log::Log log("wendro_daemon::voice");

  Result<void> outcome;
  for (;;) {
    auto line = read_line(in);
    if (!line) {
      outcome = std::unexpected(std::move(line.error()));
      break;
    }
    // The outer result carries a read failure, the inner optional the end of input; only the
    // latter leaves the outcome a success.
    if (!*line) break;
    auto request = read_request_line(**line);
    if (!request) {
      log.warn("voice worker: unreadable request", {log::kv("error", request.error().to_string())});
      continue;
    }
    if (!*request) continue;
    auto& r = **request;
    const bool queued = std::visit(
        [&](auto& op) {
          if constexpr (std::is_same_v<std::decay_t<decltype(op)>, WorkerOp::Listen>) {
            return listens.push({r.id, std::move(op)});
          } else {
            return speaks.push({r.id, std::move(op)});
          }
        },
        r.op.v);
    if (!queued) {
      outcome = fail("voice worker thread stopped");
      break;
    }
  }
  // Closing must come before the joins, since an engine thread with an empty queue would otherwise
  // wait in pop forever.
  listens.close();
  speaks.close();
  if (!outcome) {
    // Queued work may go unanswered: the process ends with the failure.
    listen_thread.detach();
    speak_thread.detach();
    return outcome;
  }
  listen_thread.join();
  speak_thread.join();
  return {};
}

}  // namespace wendro::voice
