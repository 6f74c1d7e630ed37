/*
 * Sends one forge request and collects its reply through a sink that applies the caller's body
 * rule while chunks arrive. The sink writes straight into the reply that exchange returns, and
 * stops a transfer by returning an error, which exchange then sorts into a usable reply or a
 * staged failure.
 */
#include "daemon/forge/core/wire.hpp"

#include "util/version.hpp"

namespace wendro::forge {
namespace {

class RuleSink final : public http::ResponseSink {
 public:
  explicit RuleSink(const BodyRule& rule, WireReply& reply) : rule_(rule), reply_(reply) {}

  void on_headers(const std::vector<http::Header>& headers) override { reply_.headers = headers; }
  Result<void> on_response(int status, std::optional<std::uint64_t>) override {
    reply_.status = status;
    // Both special rules apply to status 200 alone; other replies are held to cap. When both are
    // set the tail rule wins, because on_body tests it first.
    tail_ = status == 200 && rule_.tail_keep > 0;
    success_cap_ = status == 200 && rule_.success_cap > 0;
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    std::string& body = reply_.body;
    if (tail_) {
      body.append(chunk);
      // Cutting only past twice the size spares an erase per chunk: with tail_keep 100 the body
      // grows beyond 200 before it is cut to 100. finish() makes the last cut.
      if (body.size() > 2 * rule_.tail_keep) keep_tail();
      return {};
    }
    std::size_t cap = success_cap_ ? rule_.success_cap : rule_.cap;
    if (body.size() + chunk.size() > cap) {
      if (success_cap_) {
        // The chunk that would cross the cap is dropped whole, so the body stays within it. The
        // error merely stops the transfer; exchange sees too_large and returns the reply as a
        // success.
        reply_.too_large = true;
        return fail(std::string(kStop));
      }
      return fail(rule_.too_large);
    }
    body.append(chunk);
    return {};
  }
  void finish() {
    if (tail_ && reply_.body.size() > rule_.tail_keep) keep_tail();
  }
  static constexpr std::string_view kStop = "stopped at the cap";

 private:
  void keep_tail() {
    std::string& body = reply_.body;
    body.erase(0, body.size() - rule_.tail_keep);
    reply_.truncated = true;
  }
  const BodyRule& rule_;
  WireReply& reply_;
  bool tail_ = false;
  bool success_cap_ = false;
};

}  // namespace

std::string forge_user_agent() { return "Wendro/" + std::string(kVersion); }

http::HttpClientConfig forge_http_config(std::string ca_file) {
  http::HttpClientConfig config = http::build_http_client();
  config.user_agent = forge_user_agent();
  config.timeout = kForgeRequestTimeout;
  config.ca_file = std::move(ca_file);
  return config;
}

std::expected<WireReply, WireFailure> exchange(const http::HttpClient& client, const http::Request& request,
                                               const BodyRule& rule) {
  WireReply reply;
  RuleSink sink(rule, reply);
  auto sent = client.send(request, sink);
  if (!sent) {
    // The sink itself refused the data, so this is a limit and not a transport fault.
    if (sent.error().in_receiver) {
      if (reply.too_large) return reply;
      return std::unexpected(WireFailure{WireFailure::Stage::limit, std::move(sent.error().error)});
    }
    auto stage = sent.error().during_body ? WireFailure::Stage::body : WireFailure::Stage::send;
    return std::unexpected(WireFailure{stage, std::move(sent.error().error)});
  }
  sink.finish();
  return reply;
}

Error exchange_error(const WireFailure& failure, std::string reach, std::string read) {
  switch (failure.stage) {
    case WireFailure::Stage::send: return Error(failure.error).context(std::move(reach));
    case WireFailure::Stage::body: return Error(failure.error).context(std::move(read));
    case WireFailure::Stage::limit: break;
  }
  return failure.error;
}

// Refusing CR and LF keeps a value on its own header line. Bytes from 128 up pass, unlike in
// is_visible_ascii.
bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

std::string_view url_without_query(std::string_view path) { return path.substr(0, path.find('?')); }

}  // namespace wendro::forge
