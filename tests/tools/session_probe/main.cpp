// A small client of the daemon's session streams for tests and for people trying them out:
// it authenticates with a token, then attaches to a session (and optionally claims it and types
// into it), reads its history or resumes its output from a sequence number.
//
//   session_probe --url ws://127.0.0.1:PORT/ws --token TOKEN COMMAND ...
//     attach ID [--until TEXT]                   live output
//     attach+claim ID --type TEXT [--until TEXT]  claim the session, type, live output
//     history ID [--limit N]                      the recorded lines
//     subscribe ID --from SEQ [--until TEXT]      what a resume from SEQ receives
//     resize ID --rows R --cols C                 claim the session and size its terminal
//   common: --timeout MS (default 10000); in --type, \r, \n and \\ stand for CR, LF and a backslash
//
// Standard output carries the session's output bytes as they came (history: one line each);
// standard error one line per received message: "output seq=N bytes=M" for an output frame,
// "message: JSON" for any other. Exit status: 0 when the awaited text or end arrived, 1 when
// the time ran out or the link failed, 2 for a usage error.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "protocol/server_message/binary_frame.hpp"
#include "util/chunked/reassembly.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/uuid.hpp"

namespace {

namespace asio = boost::asio;
using namespace wendro;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string token;
  std::string command;
  std::string session_id;
  std::optional<std::string> type_text, until;
  std::optional<std::uint64_t> from_seq, limit, rows, cols;
  std::chrono::milliseconds timeout{10000};
};

int usage(const std::string& why) {
  std::cerr << "session_probe: " << why << "\n"
            << "usage: session_probe --url ws://HOST:PORT/ws --token TOKEN "
               "(attach ID | attach+claim ID --type TEXT | history ID [--limit N] | subscribe ID --from SEQ | "
               "resize ID --rows R --cols C) "
               "[--until TEXT] [--timeout MS]\n";
  return 2;
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char next = text[++i];
    out.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : next);
  }
  return out;
}

std::optional<Options> parse(int argc, char** argv, std::string& why) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--url" || a == "--token" || a == "--type" || a == "--until" || a == "--from" || a == "--limit" ||
        a == "--timeout" || a == "--rows" || a == "--cols") {
      auto v = value();
      if (!v) {
        why = a + " needs a value";
        return std::nullopt;
      }
      try {
        if (a == "--url") {
          const std::string prefix = "ws://";
          auto colon = v->rfind(':');
          if (!v->starts_with(prefix) || colon == std::string::npos || colon < prefix.size()) {
            why = "--url must be ws://HOST:PORT/ws";
            return std::nullopt;
          }
          o.host = v->substr(prefix.size(), colon - prefix.size());
          o.port = static_cast<std::uint16_t>(std::stoul(v->substr(colon + 1)));
        } else if (a == "--token") {
          o.token = *v;
        } else if (a == "--type") {
          o.type_text = unescape(*v);
        } else if (a == "--until") {
          o.until = *v;
        } else if (a == "--from") {
          o.from_seq = std::stoull(*v);
        } else if (a == "--limit") {
          o.limit = std::stoull(*v);
        } else if (a == "--rows") {
          o.rows = std::stoull(*v);
        } else if (a == "--cols") {
          o.cols = std::stoull(*v);
        } else {
          o.timeout = std::chrono::milliseconds(std::stoll(*v));
        }
      } catch (const std::exception&) {
        why = "bad value for " + a + ": " + *v;
        return std::nullopt;
      }
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) {
    why = "expected a command and a session id";
    return std::nullopt;
  }
  o.command = positional[0];
  o.session_id = positional[1];
  if (o.port == 0 || o.token.empty()) {
    why = "--url and --token are required";
    return std::nullopt;
  }
  if (o.command == "attach+claim" && !o.type_text) {
    why = "attach+claim needs --type";
    return std::nullopt;
  }
  if (o.command == "subscribe" && !o.from_seq) {
    why = "subscribe needs --from";
    return std::nullopt;
  }
  if (o.command == "resize" && (!o.rows || !o.cols || *o.rows > 65535 || *o.cols > 65535)) {
    why = "resize needs --rows and --cols";
    return std::nullopt;
  }
  if (o.command != "attach" && o.command != "attach+claim" && o.command != "history" && o.command != "subscribe" &&
      o.command != "resize") {
    why = "unknown command " + o.command;
    return std::nullopt;
  }
  return o;
}

std::string quoted(std::string_view text) {
  json::Writer w;
  w.string(text);
  return w.take();
}

class Probe {
 public:
  Probe(net::WebSocket& ws, const Options& o, Uuid id) : ws_(ws), o_(o), id_(id), deadline_(Clock::now() + o.timeout) {}

  asio::awaitable<int> run() {
    const std::string auth_request = R"({"type":"auth","token":)" + quoted(o_.token) + R"(,"client_name":"session_probe"})";
    if (co_await ws_.write_text(auth_request)) co_return fail("the link closed before the handshake");
    auto auth = co_await next_text();
    if (!auth || !auth->starts_with(R"({"type":"auth_result")") || auth->find(R"("success":true)") == std::string::npos)
      co_return fail("authentication failed: " + auth.value_or("no answer"));

    const std::string sid = quoted(id_.to_string());
    if (o_.command == "history") {
      std::string request = R"({"type":"get_session_history","session_id":)" + sid +
                            R"(,"request_id":)" + quoted(Uuid::v4().to_string()) +
                            R"(,"limit":)" + std::to_string(o_.limit.value_or(1000)) + "}";
      co_return co_await history(request);
    }
    if (o_.command == "resize") co_return co_await resize(sid);
    const std::string start = o_.command == "subscribe"
                                  ? R"({"type":"subscribe_output","session_id":)" + sid + R"(,"from_seq":)" +
                                        std::to_string(*o_.from_seq) + "}"
                                  : R"({"type":"attach","session_id":)" + sid + "}";
    (void)co_await ws_.write_text(start);
    if (o_.command == "attach+claim") {
      const std::string claim = R"({"type":"claim_session","session_id":)" + sid + R"(,"reclaim_connection_ids":[],"force":true})";
      (void)co_await ws_.write_text(claim);
      const std::vector<std::string> answers{"session_updated", "session_claimed", "error"};
      auto claimed = co_await wait_for_message(answers);
      if (!claimed || claimed->find(R"("type":"error")") != std::string::npos) co_return fail("the claim was refused");
      const std::string input = encode_input_frame(id_, *o_.type_text);
      if (co_await ws_.write_binary(input)) co_return fail("the link closed");
    }
    co_return co_await stream();
  }

 private:
  // Claims the session (forced), then sizes its terminal; 0 once the size was applied.
  asio::awaitable<int> resize(const std::string& sid) {
    const std::string claim = R"({"type":"claim_session","session_id":)" + sid + R"(,"reclaim_connection_ids":[],"force":true})";
    (void)co_await ws_.write_text(claim);
    const std::vector<std::string> claimed_kinds{"session_updated", "session_claimed", "error"};
    auto claimed = co_await wait_for_message(claimed_kinds);
    if (!claimed || claimed->find(R"("type":"error")") != std::string::npos) co_return fail("the claim was refused");
    const std::string request = R"({"type":"resize_pty","session_id":)" + sid + R"(,"request_id":)" +
                                quoted(Uuid::v4().to_string()) + R"(,"rows":)" + std::to_string(*o_.rows) +
                                R"(,"cols":)" + std::to_string(*o_.cols) + "}";
    (void)co_await ws_.write_text(request);
    const std::vector<std::string> result_kinds{"pty_resize_result", "error"};
    auto result = co_await wait_for_message(result_kinds);
    if (!result) co_return fail("no answer to the resize");
    std::cout << *result << "\n";
    const bool applied = result->find(R"("status":"applied")") != std::string::npos ||
                         result->find(R"("status":"unchanged")") != std::string::npos;
    co_return applied ? 0 : 1;
  }

  int fail(const std::string& why) {
    std::cerr << "session_probe: " << why << "\n";
    return 1;
  }

  // The next whole message, chunk frames joined; none at the deadline or when the link ends.
  struct Incoming {
    bool text = false;
    std::string data;
  };
  asio::awaitable<std::optional<Incoming>> next_message() {
    for (;;) {
      auto left = deadline_ - Clock::now();
      if (left <= Clock::duration::zero()) co_return std::nullopt;
      auto [ec, m] = co_await read_with_deadline();
      if (ec) {
        if (Clock::now() < deadline_) std::cerr << "session_probe: the link ended: " << ec.message() << "\n";
        co_return std::nullopt;
      }
      if (m.text) co_return Incoming{true, std::move(m.data)};
      auto frame = decode_binary_frame(m.data);
      if (!frame) continue;
      if (auto* chunk = std::get_if<BinaryFrame::Chunk>(&frame->v)) {
        auto pushed = chunks_.add_chunk(chunk->stream_id, chunk->last, chunk->piece);
        if (auto* done = std::get_if<chunked::ChunkComplete>(&pushed)) co_return Incoming{true, std::move(done->bytes)};
        continue;
      }
      co_return Incoming{false, std::move(m.data)};
    }
  }

  asio::awaitable<std::pair<net::error_code, net::WebSocket::Message>> read_with_deadline() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(deadline_);
    timer.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) ws_.stream().close();
    });
    auto got = co_await ws_.read();
    timer.cancel();
    co_return got;
  }

  asio::awaitable<std::optional<std::string>> next_text() {
    for (;;) {
      auto m = co_await next_message();
      if (!m) co_return std::nullopt;
      if (m->text) co_return std::move(m->data);
    }
  }

  // Prints every message until one of the kinds arrives; that message.
  asio::awaitable<std::optional<std::string>> wait_for_message(const std::vector<std::string>& kinds) {
    for (;;) {
      auto m = co_await next_message();
      if (!m) co_return std::nullopt;
      if (show(*m)) co_return std::nullopt;  // the awaited output came first
      if (!m->text) continue;
      for (const auto& k : kinds)
        if (m->data.starts_with(R"({"type":")" + k + R"(")")) co_return std::move(m->data);
    }
  }

  // Shows one message; true when the awaited text has now been seen.
  bool show(const Incoming& m) {
    if (m.text) {
      std::cerr << "message: " << m.data << "\n" << std::flush;
      return false;
    }
    auto frame = decode_binary_frame(m.data);
    if (!frame) return false;
    const BinaryFrame::Output* out = std::get_if<BinaryFrame::Output>(&frame->v);
    if (!out) out = std::get_if<BinaryFrame::OutputPart>(&frame->v);
    if (!out) return false;
    std::cout << out->payload << std::flush;
    // A large chunk arrives in parts that share its sequence number: it is named once, with
    // its first part, so that whatever output was shown has its sequence on record.
    if (out->seq != last_seq_) {
      last_seq_ = out->seq;
      std::cerr << "output seq=" << out->seq << " bytes=" << out->payload.size() << "\n" << std::flush;
    }
    seen_ += out->payload;
    return o_.until && seen_.find(*o_.until) != std::string::npos;
  }

  asio::awaitable<int> stream() {
    for (;;) {
      auto m = co_await next_message();
      if (!m) co_return o_.until ? fail("timed out before the awaited text") : 0;
      if (show(*m)) co_return 0;
      // A resume that cannot be replayed ends the stream; the client would fetch the history.
      if (m->text && m->data.starts_with(R"({"type":"resync_required")") && !o_.until) co_return 0;
    }
  }

  asio::awaitable<int> history(const std::string& request) {
    if (co_await ws_.write_text(request)) co_return fail("the link closed");
    for (;;) {
      auto m = co_await next_text();
      if (!m) co_return fail("no history arrived");
      if (!m->starts_with(R"({"type":"session_history")")) {
        std::cerr << "message: " << *m << "\n";
        if (m->starts_with(R"({"type":"error")")) co_return 1;
        continue;
      }
      auto doc = json::parse(*m);
      if (!doc) co_return fail("unreadable history: " + *m);
      if (const auto* seq = doc->find("last_seq"); seq && seq->is_unsigned())
        std::cerr << "history last_seq=" << seq->as_unsigned() << "\n";
      if (const auto* lines = doc->find("lines"); lines && lines->is_array()) {
        for (const auto& line : lines->as_array()) std::cout << line.as_string() << "\n";
      }
      const auto* more = doc->find("more");
      if (!more || !more->is_bool() || !more->as_bool()) co_return 0;
    }
  }

  net::WebSocket& ws_;
  const Options& o_;
  Uuid id_;
  Clock::time_point deadline_;
  chunked::ChunkAssembler chunks_;
  std::string seen_;
  std::optional<std::uint64_t> last_seq_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  auto options = parse(argc, argv, why);
  if (!options) return usage(why);
  auto id = Uuid::parse(options->session_id);
  if (!id) return usage("not a session id: " + options->session_id);

  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<int> {
        auto ws = co_await client_auth::connect_node_plain(options->host, options->port, options->timeout);
        if (!ws) {
          std::cerr << "session_probe: cannot connect: " << ws.error().to_string() << "\n";
          co_return 1;
        }
        (*ws)->set_max_message(128u << 20);
        Probe probe(**ws, *options, *id);
        co_return co_await probe.run();
      },
      asio::use_future);
  io.run();
  return done.get();
}
