/*
 * Sends speech requests to an OpenAI-compatible endpoint, one POST per call. Both public calls
 * take the same path: endpoint_base checks the address against the key, the model name must not be
 * blank, the body is built, with_bearer_token adds the key, and post sends it and collects the
 * reply through ReplyReader. A transcription reply is parsed as JSON for its `text`; a synthesis
 * reply is handed on as raw bytes.
 */
#include "daemon/voice/endpoint.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "daemon/voice/settings.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/document.hpp"
#include "util/text/unicode.hpp"
#include "util/text/utf8.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::voice {
namespace {

constexpr std::size_t kErrorBodyChars = 300;

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
// Low half first, and put_u16 writes the low byte first, so 0x11223344 comes out as 44 33 22 11,
// the byte order WAV requires.
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v & 0xffff));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// The whole body within the cap, then the status: only 2xx passes.
class ReplyReader final : public http::ResponseSink {
 public:
  Result<void> on_response(int status, std::optional<std::uint64_t>) override {
    status_ = status;
    return {};
  }
  Result<void> on_body(std::string_view chunk) override {
    if (body_.size() + chunk.size() > kMaxEndpointReplyBytes) return fail("the endpoint reply is too large");
    body_.append(chunk);
    return {};
  }
  // Moves a good body out, so call it once. An error body is cut to 300 characters by stepping
  // over whole UTF-8 units, so the cut cannot split a character; the lossy conversion comes first
  // because the body may hold arbitrary bytes.
  Result<std::string> read_endpoint_reply() {
    if (status_ >= 200 && status_ <= 299) return std::move(body_);
    std::string text;
    text::append_lossy_utf8(text, body_, false);
    std::size_t chars = 0, cut = 0;
    while (cut < text.size() && chars < kErrorBodyChars) {
      cut += text::next_utf8_unit(std::string_view(text).substr(cut)).size;
      ++chars;
    }
    text.resize(cut);
    return failf("the endpoint answered {}: {}", http::status_text(status_), text);
  }

 private:
  int status_ = 0;
  std::string body_;
};

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The checked base address; a key over plain http leaves this machine only in the clear, so
// that is refused unless the endpoint is on this machine.
Result<std::string> endpoint_base(const VoiceEndpointConfig& endpoint, const std::optional<std::string>& key) {
  auto base = validate_endpoint_url(text::trim_unicode_space(endpoint.base_url));
  if (!base) return base;
  if (key && !key->empty()) {
    auto url = boost::urls::parse_absolute_uri(*base);
    if (url && url->scheme() == "http" && !loopback_host(url->encoded_host()))
      return failf("the endpoint key is sent only over https or to this machine: {} is plain http", *base);
  }
  return base;
}

Result<std::string> post(const http::HttpClientConfig& config, http::Request request, const char* unreachable) {
  ReplyReader reader;
  auto sent = http::HttpClient(config).send(request, reader);
  if (!sent) {
    // Errors raised by the reader, such as the size cap, or after the body began mean the endpoint
    // was reached, so they pass on without the `unreachable` text.
    if (sent.error().in_receiver || sent.error().during_body) return std::unexpected(std::move(sent.error().error));
    return std::unexpected(std::move(sent.error().error).context(unreachable));
  }
  return reader.read_endpoint_reply();
}

}  // namespace

std::string encode_wav(std::string_view pcm, std::uint32_t sample_rate) {
  std::string out;
  out.reserve(44 + pcm.size());
  const auto n = static_cast<std::uint32_t>(pcm.size());
  out += "RIFF";
  // The RIFF size counts everything after its own field: 36 more header bytes plus the samples.
  // One second at 16,000 Hz is 32,000 bytes of samples, giving sizes of 32,036 and 32,000 in a
  // file of 32,044 bytes.
  put_u32(out, n + 36);
  out += "WAVEfmt ";
  put_u32(out, 16);
  // Format 1 is plain PCM, then one channel; the later 2 and 16 are bytes per frame and bits per
  // sample. A change to the channels or the sample width must also change the byte rate, here
  // sample_rate * 2.
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, n);
  out += pcm;
  return out;
}

std::string speech_to_text_body(std::string_view boundary, std::string_view wav, std::string_view model,
                                const std::optional<std::string>& language) {
  std::string out;
  out.reserve(wav.size() + 512);
  auto field = [&](std::string_view name, std::string_view value) {
    out += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, name, value);
  };
  field("model", model);
  field("response_format", "json");
  if (language && !language->empty()) field("language", *language);
  out += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                     "Content-Type: audio/wav\r\n\r\n",
                     boundary);
  out += wav;
  // The leading line break belongs to the delimiter, not the audio, and the two trailing hyphens
  // mark the end of the form.
  out += fmt::format("\r\n--{}--\r\n", boundary);
  return out;
}

http::HttpClientConfig build_speech_client(http::HttpClientConfig base) {
  base.timeout = std::chrono::seconds(60);
  // endpoint_base checks only the first address, so a followed redirect would escape its check.
  base.redirects.reset();
  return base;
}

// Does not look at the address itself: call endpoint_base with the same key first, as both callers
// here do.
void with_bearer_token(http::Request& request, const std::optional<std::string>& token) {
  if (token && !token->empty()) request.headers.push_back({"Authorization", "Bearer " + *token});
}

Result<std::string> transcribe_with_endpoint(const VoiceEndpointConfig& endpoint, const std::optional<std::string>& key,
                                             const std::optional<std::string>& language, std::string_view pcm,
                                             const http::HttpClientConfig& client) {
  auto base = endpoint_base(endpoint, key);
  if (!base) return std::unexpected(std::move(base.error()));
  const auto model = text::trim_unicode_space(endpoint.stt_model);
  if (model.empty()) return fail("set a speech-to-text model for the endpoint");
  // The boundary must not occur inside the audio, hence 32 random hex digits.
  std::string digits = Uuid::v4().to_string();
  std::erase(digits, '-');
  const std::string boundary = "wendro-" + digits;
  http::Request request{.url = *base + "/audio/transcriptions",
                        .headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}},
                        .body = speech_to_text_body(boundary, encode_wav(pcm, 16000), model, language),
                        .method = "POST"};
  with_bearer_token(request, key);
  auto body = post(client, std::move(request), "the speech-to-text endpoint is unreachable");
  if (!body) return std::unexpected(std::move(body.error()));
  auto doc = json::Document::read(std::move(*body));
  const json::Node* text = doc && doc->root().is_object() ? doc->root().find("text") : nullptr;
  if (!text || !text->is_string()) {
    const std::string why = !doc ? doc.error().message : "missing field `text`";
    return std::unexpected(Error(why).context("the endpoint sent no transcript"));
  }
  return std::string(text::trim_unicode_space(text->as_string()));
}

Result<EndpointSpeech> synthesize_with_endpoint(const VoiceEndpointConfig& endpoint, const std::optional<std::string>& key,
                                                std::string_view text, float speed, const http::HttpClientConfig& client) {
  auto base = endpoint_base(endpoint, key);
  if (!base) return std::unexpected(std::move(base.error()));
  const auto model = text::trim_unicode_space(endpoint.tts_model);
  if (model.empty()) return fail("set a text-to-speech model for the endpoint");
  // Limits the speed to 0.5 to 2.0, so 3 becomes 2. The argument order matters: comparisons with
  // NaN are false, so max returns its first argument and 0.5 is sent, where NaN itself would not
  // be valid JSON.
  const float clamped = std::min(2.0f, std::max(0.5f, speed));
  const std::string body = fmt::format(R"({{"model":{},"voice":{},"input":{},"response_format":"pcm","speed":{}}})",
                                       rec::to_json(std::string(model)),
                                       rec::to_json(std::string(text::trim_unicode_space(endpoint.tts_voice))),
                                       rec::to_json(std::string(text)), clamped);
  http::Request request{.url = *base + "/audio/speech", .headers = {{"Content-Type", "application/json"}},
                        .body = body, .method = "POST"};
  with_bearer_token(request, key);
  auto reply = post(client, std::move(request), "the text-to-speech endpoint is unreachable");
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The rate is a fixed constant, not read from the reply, as raw PCM carries no header to tell
  // it.
  return EndpointSpeech{kEndpointSampleRate, std::move(*reply)};
}

}  // namespace wendro::daemon::voice
