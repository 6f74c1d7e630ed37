/*
 * Each message goes out as one line, and `answer_in` judges what comes back for the blocking and
 * the awaitable wait alike, so both treat errors and foreign lines the same way. A listing gets a
 * server of its own from `with_listing_server`, makes the handshake, follows cursors from page to
 * page and leaves the server to be stopped. Requests go one at a time, because waiting for one id
 * discards the other lines. The handshake uses id 1, so a listing counts from 2.
 */
#include "daemon/session/agent_program/codex/app_server.hpp"

// The app-server's line protocol (one JSON message a line, answers matched by id), blocking and
// on the loop, and the listings of threads and turns that run a short-lived server of their own.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/session/agent_program/agent_output.hpp"
#include "util/clock.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process/process.hpp"
#include "util/version.hpp"

namespace wendro::daemon::session {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

// Null for a value that is not an object as well as for a missing key, so answers of an unexpected
// shape need no check of their own.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// An id written as text or as a negative number gives nothing and so matches no request.
std::optional<std::uint64_t> whole_number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_unsigned()) return v->as_unsigned();
  return std::nullopt;
}

}  // namespace

// ---- The link

std::string app_server_message_line(const json::Value& message) { return json::to_canonical(message) + "\n"; }

// Returns once the whole line is written or an error occurs. A write may take just a part: if 4 of
// 10 bytes went out, `rest` keeps the other 6 for the next round.
Result<void> write_app_server_message(int fd, const json::Value& message) {
  const std::string line = app_server_message_line(message);
  std::string_view rest = line;
  while (!rest.empty()) {
    // When the child has closed its input, this comes back as an error instead of a signal that
    // would end the daemon.
    ssize_t n = platform::write_no_sigpipe(fd, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // Counts as a failure, since repeating a write that takes nothing could loop forever.
    if (n == 0) return fail("failed to write whole buffer");
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // The pipe is full on a non-blocking descriptor. The result of the poll can be ignored: the
      // next write shows whether there is room, and the one-second limit just leads to another
      // try.
      struct pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, 1000);
      continue;
    }
    return fail(std::strerror(errno));
  }
  return {};
}

namespace {

// What a line read while waiting for the answer to `id` means: the answer or its failure, or
// nothing (the line is skipped and the next one read).
std::optional<Result<json::Value>> answer_in(const FdLineReader::Next& next, std::uint64_t id) {
  // The status is settled before parsing, because `line` holds a message of the child only for
  // `Status::line`; for an error it is the error text.
  if (next.status == FdLineReader::Status::end) return failf("Codex app-server exited while waiting for request {}", id);
  if (next.status == FdLineReader::Status::timeout) return fail(std::string(kAppServerTimedOut));
  if (next.status == FdLineReader::Status::error) return fail(next.line);
  if (next.status != FdLineReader::Status::line) return std::nullopt;
  auto value = json::parse(next.line);
  // Lines that are not JSON objects, notifications without an id and answers to other requests are
  // all skipped.
  if (!value || !value->is_object()) return std::nullopt;
  auto got = whole_number(value->find("id"));
  if (!got || *got != id) return std::nullopt;
  // An error member decides before any result is looked at. For id 2,
  // {"id":2,"error":{"message":"no thread"}} gives "Codex app-server request failed: no thread"; a
  // missing or non-text message gives the fixed wording.
  if (const auto* error = value->find("error")) {
    const auto* message = member(*error, "message");
    return failf("Codex app-server request failed: {}",
                 message && message->is_string() ? message->as_string() : std::string("unknown app-server error"));
  }
  const auto* result = value->find("result");
  // An answer without a result still counts as a success, with a null value. Callers have to check
  // the shape of what they get.
  return result ? *result : json::Value();
}

}  // namespace

// Has no time limit of its own: it ends with the answer, the end of the output, a read error or
// the reader's deadline.
Result<json::Value> await_app_server_response(FdLineReader& reader, std::uint64_t id) {
  for (;;) {
    if (auto answer = answer_in(reader.next(), id)) return std::move(*answer);
  }
}

asio::awaitable<Result<void>> async_write_app_server_message(Descriptor& in, const json::Value& message) {
  // The text lives in the coroutine's frame, so `rest` stays valid while the task is suspended.
  const std::string line = app_server_message_line(message);
  std::string_view rest = line;
  while (!rest.empty()) {
    // Written straight to the handle, which therefore has to be non-blocking: on a blocking one a
    // full pipe would hold the loop's thread here instead of giving EAGAIN.
    const ssize_t n = platform::write_no_sigpipe(in.native_handle(), rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) co_return fail("failed to write whole buffer");
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return fail(std::strerror(errno));
    boost::system::error_code ec;
    // Suspends the task until the pipe has room. The redirect puts a failed wait into `ec`, where
    // it would otherwise be thrown.
    co_await in.async_wait(Descriptor::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
  }
  co_return Result<void>{};
}

asio::awaitable<Result<json::Value>> async_await_app_server_response(AsyncLineReader& reader, std::uint64_t id) {
  for (;;) {
    const auto next = co_await reader.next();
    if (auto answer = answer_in(next, id)) co_return std::move(*answer);
  }
}

// Both handshakes wait for id 1, so this number and theirs must change together.
json::Value initialize_request() {
  return json::Object{
      {"id", std::uint64_t{1}},
      {"method", "initialize"},
      {"params", json::Object{{"capabilities", json::Object{{"experimentalApi", true}}},
                              {"clientInfo", json::Object{{"name", "wendro"}, {"title", "Wendro"}, {"version", std::string(kVersion)}}}}}};
}

// Comes before any other request on a new child. Success means that the closing notification was
// written; it has no id and gets no answer.
Result<void> initialize_app_server(int fd, FdLineReader& reader) {
  if (auto r = write_app_server_message(fd, initialize_request()); !r) return r;
  if (auto r = await_app_server_response(reader, 1); !r) return std::unexpected(std::move(r.error()));
  return write_app_server_message(fd, json::Object{{"method", "initialized"}, {"params", json::Object{}}});
}

// Closes both pipes and kills a child that still runs, without waiting for it to finish by itself.
// A reader built on `server.out` must not be used afterwards.
void stop_app_server(ServerChild& server) {
  server.in.reset();
  server.out.reset();
  if (server.child.running()) (void)server.child.kill();
}

// Needs a freshly started server, as it makes the handshake itself.
Result<std::vector<json::Value>> list_codex_threads(int in, FdLineReader& reader, const CodexThreadQuery& query) {
  if (auto r = initialize_app_server(in, reader); !r) return std::unexpected(std::move(r.error()));
  if (query.kind == CodexThreadQuery::Kind::one) {
    if (auto r = write_app_server_message(in, json::Object{{"id", std::uint64_t{2}},
                                                           {"method", "thread/read"},
                                                           {"params", json::Object{{"includeTurns", false}, {"threadId", query.value}}}});
        !r)
      return std::unexpected(std::move(r.error()));
    auto result = await_app_server_response(reader, 2);
    if (!result) return std::unexpected(std::move(result.error()));
    // An answer without a thread gives an empty list, while an error answer has already been
    // returned as an error.
    if (const auto* thread = result->is_object() ? result->find("thread") : nullptr) return std::vector<json::Value>{*thread};
    return std::vector<json::Value>{};
  }
  std::vector<json::Value> threads;
  std::optional<std::string> cursor;
  // Page 1 is request 2 and page 5 is request 6. At 100 threads a page this asks for at most 500,
  // the most recently updated first; older ones are left out without an error.
  for (std::uint64_t page = 1; page <= kThreadPages; ++page) {
    json::Object params{{"limit", std::uint64_t{100}},
                        {"sortDirection", "desc"},
                        {"sortKey", "updated_at"},
                        {"sourceKinds", json::Array{"cli", "vscode", "exec", "appServer", "unknown"}}};
    // The place of the added members does not matter, since the canonical form writes them in key
    // order.
    if (query.kind == CodexThreadQuery::Kind::folder) params.push_back({"cwd", query.value});
    if (cursor) params.push_back({"cursor", *cursor});
    if (auto r = write_app_server_message(in, json::Object{{"id", page + 1}, {"method", "thread/list"}, {"params", std::move(params)}}); !r)
      return std::unexpected(std::move(r.error()));
    auto result = await_app_server_response(reader, page + 1);
    if (!result) return std::unexpected(std::move(result.error()));
    const auto* data = result->is_object() ? result->find("data") : nullptr;
    // Tells a malformed answer from an empty one: an empty array passes and adds nothing.
    if (!data || !data->is_array()) return fail("Codex app-server listed no threads");
    for (const auto& t : data->as_array()) threads.push_back(t);
    auto next = json_string_at(*result, "/nextCursor");
    // A missing or non-text cursor marks the last page.
    if (!next) break;
    cursor = std::string(*next);
  }
  return threads;
}

Result<std::vector<json::Value>> list_codex_turns(int in, FdLineReader& reader, const std::string& thread_id, std::int64_t cutoff_ms) {
  if (auto r = initialize_app_server(in, reader); !r) return std::unexpected(std::move(r.error()));
  std::vector<json::Value> turns;
  std::optional<std::string> cursor;
  bool older = false;
  // Asks for at most 10 pages of 20 turns, newest first, so once a page holds a turn from before
  // the cut-off, the later pages are not needed.
  for (std::uint64_t page = 1; page <= kTurnPages && !older; ++page) {
    json::Object params{{"itemsView", "full"}, {"limit", std::uint64_t{20}}, {"sortDirection", "desc"}, {"threadId", thread_id}};
    if (cursor) params.push_back({"cursor", *cursor});
    if (auto r = write_app_server_message(in, json::Object{{"id", page + 1}, {"method", "thread/turns/list"}, {"params", std::move(params)}});
        !r)
      return std::unexpected(std::move(r.error()));
    auto result = await_app_server_response(reader, page + 1);
    if (!result) return std::unexpected(std::move(result.error()));
    const auto* data = result->is_object() ? result->find("data") : nullptr;
    if (!data || !data->is_array()) return fail("Codex app-server listed no turns");
    for (const auto& t : data->as_array()) {
      if (turn_started_before(t, cutoff_ms)) {
        older = true;
        // Goes on through the page instead of stopping, so a newer turn listed after an older one
        // is kept.
        continue;
      }
      turns.push_back(t);
    }
    auto next = json_string_at(*result, "/nextCursor");
    if (!next) break;
    cursor = std::string(*next);
  }
  // The pages came newest first, and callers are promised the oldest first.
  std::reverse(turns.begin(), turns.end());
  return turns;
}

// A turn without a usable `startedAt` counts as not before the cut-off, so the listing keeps it.
bool turn_started_before(const json::Value& turn, std::int64_t cutoff_ms) {
  const auto* started = member(turn, "startedAt");
  if (!started) return false;
  std::int64_t seconds;
  // The start is known to the second, so the last millisecond of that second is compared.
  // `startedAt` 100 becomes 100999: a cut-off of 100500 keeps the turn, one of 101000 drops it.
  if (started->is_signed()) seconds = started->as_signed();
  else if (started->is_unsigned() && started->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX))
    seconds = static_cast<std::int64_t>(started->as_unsigned());
  else
    return false;
  // seconds * 1000 + 999, clamped to the signed range.
  std::int64_t ms;
  // On overflow the builtin leaves a wrapped number in `ms`, hence the clamp. After a clamp to
  // INT64_MAX the addition overflows too and is clamped again.
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) ms = seconds < 0 ? INT64_MIN : INT64_MAX;
  if (__builtin_add_overflow(ms, std::int64_t{999}, &ms)) ms = INT64_MAX;
  return ms < cutoff_ms;
}

namespace {

// Starts a server, runs `listing` on it and stops it whether the listing succeeded or not.
template <class Listing>
Result<std::vector<json::Value>> with_listing_server(const std::string& program, const std::string& working_dir,
                                                     const std::optional<std::string>& run_as_user, std::string_view timed_out,
                                                     Listing listing) {
  auto server = spawn_codex_app_server(program, working_dir, run_as_user);
  if (!server) return std::unexpected(std::move(server.error()));
  // The reader gets the bare descriptor, so `server` has to keep it open until the listing
  // returns.
  FdLineReader reader(server->out.get());
  // One deadline for the whole listing: the handshake and all pages share the 60 seconds.
  reader.set_deadline(wendro::Clock::real().now_steady() + kListingLimit);
  auto result = listing(server->in.get(), reader);
  stop_app_server(*server);
  // The general timeout text is replaced by one that names the listing. The comparison needs the
  // exact text, so a listing must pass this error up without adding context.
  if (!result && result.error().to_string() == kAppServerTimedOut) return fail(std::string(timed_out));
  return result;
}

}  // namespace

Result<std::vector<json::Value>> list_codex_threads_with_timeout(const std::string& program, const std::string& working_dir,
                                                                 const std::optional<std::string>& run_as_user,
                                                                 const CodexThreadQuery& query) {
  // The captures by reference hold because the listing is called before `with_listing_server`
  // returns.
  return with_listing_server(program, working_dir, run_as_user, "Codex app-server did not list its threads in time",
                             [&](int in, FdLineReader& reader) { return list_codex_threads(in, reader, query); });
}

Result<std::vector<json::Value>> list_codex_turns_with_timeout(const std::string& program, const std::string& working_dir,
                                                               const std::optional<std::string>& run_as_user,
                                                               const std::string& thread_id, std::int64_t cutoff_ms) {
  // Blocks the calling thread for up to the listing limit, plus the time to start the server.
  return with_listing_server(program, working_dir, run_as_user, "Codex app-server did not list the thread's turns in time",
                             [&](int in, FdLineReader& reader) { return list_codex_turns(in, reader, thread_id, cutoff_ms); });
}

}  // namespace wendro::daemon::session
