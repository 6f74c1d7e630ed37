/*
 * Asks the providers for their current models, over HTTP or by running their programs, and turns
 * the answers into ModelInfo entries. probe_provider_models picks the sources for one provider and
 * returns a list per source, leaving the merging to its caller. HTTP answers go through
 * probe_model_list to a reader for their format; Codex is a line-by-line JSON exchange with a
 * child process under one deadline, and opencode a single command whose output is parsed. A failed
 * probe costs its own list and is not reported to the caller as an error.
 */
#include "daemon/model_catalog/provider_probes.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "daemon/core/logging.hpp"
#include "protocol/agent/providers/model_entries.hpp"
#include "util/clock.hpp"
#include "util/http/body_sink.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::model_catalog {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const Log& catalog_log() {
  static const Log l("wendro_daemon::model_catalog");
  return l;
}

// The returned pointer leads into the document, so the parsed value must outlive its use.
const std::string* text_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto* m = v.find(key);
  return m && m->is_string() ? &m->as_string() : nullptr;
}

const json::Array* array_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto* m = v.find(key);
  return m && m->is_array() ? &m->as_array() : nullptr;
}

ModelInfo listed(std::string_view provider, std::string id, std::string label, ModelSource source) {
  ModelInfo m;
  m.provider = std::string(provider);
  // The tier is worked out before the id is moved away; after the next line the parameter no
  // longer holds it.
  m.tier = model_tier_from_id(id);
  m.id = std::move(id);
  m.label = std::move(label);
  m.source = source;
  return m;
}

// The match is case-sensitive, so callers lower-case the text first and pass the parts in lower
// case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

// A variable that is set but empty gives an empty string, not none.
std::optional<std::string> env_value(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

http::HttpClient probe_client(const ProbeSettings& settings) {
  auto config = http::build_http_client();
  config.connect_timeout = std::chrono::seconds(10);
  config.timeout = std::chrono::seconds(30);
  if (settings.ca_file) config.ca_file = *settings.ca_file;
  return http::HttpClient(std::move(config));
}

// Removes trailing slashes so that a path starting with "/" can be appended without doubling them.
std::string trimmed_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::vector<ModelInfo> anthropic_models(const ProbeSettings& settings, const http::HttpClient& client) {
  // Without a key no request is sent.
  if (!settings.anthropic_api_key) return {};
  auto list = probe_model_list(client, trimmed_base(settings.anthropic_base) + "/v1/models?limit=100",
                               {{"x-api-key", *settings.anthropic_api_key}, {"anthropic-version", "2023-06-01"}});
  // data points into list, which therefore has to stay in scope until the entries are read.
  const auto* data = list ? array_member(*list, "data") : nullptr;
  if (!data) return {};
  return read_anthropic_models(*data);
}

std::vector<ModelInfo> ollama_models(const ProbeSettings& settings, const http::HttpClient& client) {
  auto list = probe_model_list(client, ollama_tags_url(settings.ollama_host), {});
  const auto* models = list ? array_member(*list, "models") : nullptr;
  if (!models) return {};
  return read_llama_models(*models);
}

// Closes the input, gives the app server a second to leave, then kills it.
void end_codex(platform::Child& child) {
  child.in().reset();
  // A wait that fails and one that ends with the child still running both lead to the kill.
  if (auto ended = child.wait_for(std::chrono::seconds(1)); !ended || !*ended) (void)child.kill();
}

// The steps follow the protocol's order: initialize with id 1, its answer, the initialized notice,
// which has no id and gets no answer, then the pages. Any failure gives none, even after some
// pages were read, so a partial list is not mistaken for the full one.
std::optional<std::vector<ModelInfo>> codex_pages(const ProbeSettings& settings, platform::Child& child,
                                                  Clock::time_point deadline) {
  // One reader serves the whole exchange, because it may already hold bytes of the next line when
  // it returns one.
  ProbeLineReader reader(child.out().get(), deadline);
  const int in = child.in().get();
  json::Value init(json::Object{
      {"id", json::Value::integer(1)},
      {"method", "initialize"},
      {"params", json::Object{{"clientInfo", json::Object{{"name", "wendro"}, {"version", settings.client_version}}}}}});
  if (!codex_probe_send(in, init) || !codex_probe_response(reader, 1)) return std::nullopt;
  if (!codex_probe_send(in, json::Value(json::Object{{"method", "initialized"}}))) return std::nullopt;
  std::vector<ModelInfo> out;
  std::optional<std::string> cursor;
  // Ids go on from the handshake, so two pages use 2 and 3 and an answer can be matched to its
  // request. The loop has no page limit; waiting is bounded by the reader's deadline.
  for (std::uint64_t id = 2;; ++id) {
    json::Value page(json::Object{
        {"id", json::Value::integer(static_cast<std::int64_t>(id))},
        {"method", "model/list"},
        {"params", json::Object{{"limit", json::Value::integer(100)}, {"cursor", cursor ? json::Value(*cursor) : json::Value()}}}});
    // The first page carries a null cursor, later ones the cursor from the answer before.
    if (!codex_probe_send(in, page)) return std::nullopt;
    auto response = codex_probe_response(reader, id);
    if (!response) return std::nullopt;
    const auto* result = response->find("result");
    const auto* data = result ? array_member(*result, "data") : nullptr;
    if (!data) return std::nullopt;
    for (auto& m : read_codex_models(*data)) out.push_back(std::move(m));
    // result cannot be null here, since data was found inside it. A missing or null nextCursor
    // marks the last page.
    const auto* next = text_member(*result, "nextCursor");
    if (!next) break;
    cursor = *next;
  }
  return out;
}

}  // namespace

ProbeSettings probe_settings_from_environment(std::string client_version) {
  ProbeSettings s;
  s.client_version = std::move(client_version);
  s.anthropic_api_key = env_value("ANTHROPIC_API_KEY");
  s.ollama_host = env_value("OLLAMA_HOST");
  // When the program is not found, the value already in the settings stays. codex_program becomes
  // none instead, and probe_codex_models then starts nothing.
  if (auto opencode = platform::find_on_path("opencode")) s.opencode_program = *opencode;
  s.codex_program = platform::find_on_path("codex");
  return s;
}

// The parts match anywhere in the id, so "embed" drops "text-embedding-3" too. A part added here
// removes any id that contains it, even inside a longer word.
bool is_non_chat_model(std::string_view id) {
  const auto lower = text::ascii_lower(id);
  return contains_any(lower, {"embed", "whisper", "tts", "audio", "image", "dall-e", "moderation", "realtime",
                              "transcribe", "search"});
}

// A blank host counts as unset. "box:8080/" gains the scheme, loses its slash and then gets the
// tags path.
std::string ollama_tags_url(const std::optional<std::string>& host) {
  std::string base = "http://127.0.0.1:11434";
  if (host && !text::trim_space(*host).empty()) {
    base = *host;
    if (base.size() < 4 || base.compare(0, 4, "http") != 0) base = "http://" + base;
  }
  return trimmed_base(std::move(base)) + "/api/tags";
}

std::vector<ModelInfo> read_llama_models(const json::Array& models) {
  std::vector<ModelInfo> out;
  for (const auto& element : models)
    if (auto m = llama_model_entry(element)) out.push_back(std::move(*m));
  return out;
}

std::vector<ModelInfo> read_anthropic_models(const json::Array& models) {
  std::vector<ModelInfo> out;
  for (const auto& element : models)
    if (auto m = claude_model_entry(element)) out.push_back(std::move(*m));
  return out;
}

std::vector<ModelInfo> read_codex_models(const json::Array& models) {
  std::vector<ModelInfo> out;
  for (const auto& element : models) {
    if (!element.is_object()) continue;
    // Only a boolean true hides a model; a missing flag or one of another type keeps it.
    if (const auto* hidden = element.find("hidden"); hidden && hidden->is_bool() && hidden->as_bool()) continue;
    const auto* id = text_member(element, "model");
    // "model" is preferred, and "id" is read only when that is missing or not a string.
    if (!id) id = text_member(element, "id");
    if (!id) continue;
    const auto* display = text_member(element, "displayName");
    ModelInfo m = listed("codex", *id, display ? *display : *id, ModelSource::Provider);
    const auto lower_id = text::ascii_lower(*id);
    const auto* description = text_member(element, "description");
    const auto lower_text = description ? text::ascii_lower(*description) : std::string();
    // The fast words are tested first, so a description such as "fast model for complex work"
    // gives Fast. When neither group matches, the tier that listed() took from the id stays.
    if (contains_any(lower_id, {"luna", "spark"}) ||
        contains_any(lower_text, {"fast", "affordable", "efficient", "easier tasks"}))
      m.tier = ModelTier::Fast;
    else if (contains_any(lower_text, {"frontier", "complex", "most demanding"}))
      m.tier = ModelTier::Deep;
    m.recommended = true;
    out.push_back(std::move(m));
  }
  return out;
}

// With the prefix "anthropic/", the id "anthropic/claude-x-4.5" named "Anthropic: Claude X 4.5"
// becomes "claude-x-4-5" labelled "Claude X 4.5". Without a prefix, id and name are taken as they
// are.
std::vector<ModelInfo> read_listed_models(const json::Array& models, std::string_view provider,
                                          std::optional<std::string_view> prefix) {
  std::vector<ModelInfo> out;
  for (const auto& element : models) {
    const auto* id = text_member(element, "id");
    if (!id) continue;
    const auto* name = text_member(element, "name");
    std::string model_id, label;
    if (prefix) {
      if (!std::string_view(*id).starts_with(*prefix)) continue;
      model_id = id->substr(prefix->size());
      // Ids with a colon after the prefix, such as "claude-x:free", are left out.
      if (model_id.find(':') != std::string::npos) continue;
      for (auto& c : model_id)
        if (c == '.') c = '-';
      if (name) {
        const auto colon = name->find(": ");
        label = colon == std::string::npos ? *name : name->substr(colon + 2);
      }
    } else {
      model_id = *id;
      if (name) label = *name;
    }
    if (is_non_chat_model(model_id)) continue;
    // The fallback label must be copied before the next line moves the id away.
    if (label.empty()) label = model_id;
    ModelInfo m = listed(provider, std::move(model_id), std::move(label), ModelSource::OpenRouter);
    // A length above 32 bits leaves the window unset; the cast would otherwise cut it to a wrong,
    // smaller number.
    if (const auto* length = element.find("context_length"); length && length->is_unsigned() &&
                                                              length->as_unsigned() <= 0xFFFFFFFFu)
      m.context_window = static_cast<std::uint32_t>(length->as_unsigned());
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<ModelInfo> parse_openrouter_models(const json::Value& list, std::string_view provider) {
  const auto* data = array_member(list, "data");
  if (!data) return {};
  // For claude the list is narrowed to ids under that prefix; other providers get the whole list
  // with full ids.
  const std::optional<std::string_view> prefix =
      provider == "claude" ? std::optional<std::string_view>("anthropic/") : std::nullopt;
  return read_listed_models(*data, provider, prefix);
}

std::vector<ModelInfo> parse_opencode_models(std::string_view output) {
  std::vector<ModelInfo> out;
  while (!output.empty()) {
    const auto end = output.find('\n');
    auto line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_space(line);
    // Blank lines and lines without a slash are not taken as models: "a/b", "done" and "c/d" on
    // three lines give two entries.
    if (!line.empty() && line.find('/') != std::string_view::npos && !is_non_chat_model(line))
      out.push_back(opencode_model_entry(line));
    // The last line may lack a newline. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return out;
}

// A failed transfer, a status outside 200 to 299 and invalid JSON all give none. The log lines
// name the URL but not the headers, which can carry the API key.
std::optional<json::Value> probe_model_list(const http::HttpClient& client, const std::string& url,
                                            const std::vector<http::Header>& headers) {
  // Model lists are small; a runaway answer is cut off rather than held.
  http::BodySink sink(16u << 20, "the model list is larger than 16 MiB");
  auto sent = client.get({.url = url, .headers = headers}, sink);
  if (!sent) {
    catalog_log().debug("model probe failed", {kv("url", url), kv("error", sent.error().error.to_string())});
    return std::nullopt;
  }
  if (sink.status < 200 || sink.status > 299) {
    catalog_log().debug("model probe rejected", {kv("url", url), kv("status", std::to_string(sink.status))});
    return std::nullopt;
  }
  auto body = json::parse(sink.body);
  if (!body) {
    catalog_log().debug("model probe returned unparsable JSON",
                        {kv("url", url), kv("error", json::describe(sink.body, body.error()))});
    return std::nullopt;
  }
  return std::move(*body);
}

// A complete line already in the buffer is returned even after the deadline, and whatever follows
// it is kept for the next call. If the stream ends in the middle of a line, that piece is not
// returned.
std::optional<std::string> ProbeLineReader::next() {
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - wendro::Clock::real().now_steady()).count();
    // The cast drops fractions, so less than one millisecond left counts as expired.
    if (left <= 0) return std::nullopt;
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    // Waiting at most a second at a time keeps the value within int and checks the deadline again
    // between waits.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    // Covers both a wait that ran out and one interrupted by a signal; the loop then works out the
    // remaining time anew.
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the other side closed its end, which poll reports as ready too.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool codex_probe_send(int fd, const json::Value& message) {
  // The newline ends the message; ProbeLineReader splits the answers the same way.
  const std::string line = json::to_compact(message) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    // A pipe may take just part of the line, so writing resumes at the first unsent byte.
    const ssize_t n = platform::write_no_sigpipe(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Notices and answers with another id are passed over while waiting, but a line that is not JSON
// ends the exchange.
std::optional<json::Value> codex_probe_response(ProbeLineReader& reader, std::uint64_t id) {
  while (auto line = reader.next()) {
    auto v = json::parse(*line);
    if (!v) return std::nullopt;
    if (!v->is_object()) continue;
    const auto* got = v->find("id");
    if (!got || !got->is_unsigned() || got->as_unsigned() != id) continue;
    // Checked after the id, so an error belonging to another request does not fail this one.
    if (v->find("error")) return std::nullopt;
    return std::move(*v);
  }
  return std::nullopt;
}

std::optional<std::vector<ModelInfo>> probe_codex_models(const ProbeSettings& settings) {
  if (!settings.codex_program) return std::nullopt;
  // The deadline is set before the start of the program, so a slow launch uses up part of the same
  // limit.
  const auto deadline = wendro::Clock::real().now_steady() + settings.program_limit;
  platform::ProcessOptions options{.program = *settings.codex_program,
                                   .args = {"app-server", "--stdio"},
                                   .working_dir = fs::temp_directory_path(),
                                   .in = platform::Stdio::pipe(),
                                   .out = platform::Stdio::pipe(),
                                   .err = platform::Stdio::null()};
  auto child = platform::spawn(options);
  std::optional<std::vector<ModelInfo>> models;
  if (child) {
    models = codex_pages(settings, *child, deadline);
    // A finished listing lets the server leave by itself; after a failed exchange it is killed
    // without the extra second.
    if (models) end_codex(*child);
    else (void)child->kill();
  }
  // Reached by a failed start as well as a failed exchange.
  if (!models)
    catalog_log().debug("Codex app-server model/list probe failed", {kv("program", settings.codex_program->string())});
  return models;
}

std::optional<std::vector<ModelInfo>> probe_opencode_models(const ProbeSettings& settings) {
  platform::ProcessOptions options{.program = settings.opencode_program, .args = {"models"}};
  auto ran = platform::run(std::move(options), "", settings.program_limit);
  // Output of a run that timed out or exited with an error is dropped, even if it holds usable
  // lines.
  if (!ran || ran->timed_out || !ran->status.success()) return std::nullopt;
  return parse_opencode_models(ran->out);
}

// For claude the OpenRouter list comes before the provider's own, an order the caller sees when
// merging. The number of lists does not tell which probes worked: a failed Anthropic or Ollama
// probe adds an empty list, a failed Codex, opencode or OpenRouter one adds none. The openrouter
// flag switches off that source alone.
std::vector<std::vector<ModelInfo>> probe_provider_models(const ProbeSettings& settings, std::string_view provider,
                                                          bool openrouter) {
  std::vector<std::vector<ModelInfo>> found;
  // Codex needs no HTTP, so it returns before a client is built.
  if (provider == "codex") {
    if (auto models = probe_codex_models(settings)) found.push_back(std::move(*models));
    return found;
  }
  const auto client = probe_client(settings);
  if (openrouter && (provider == "openrouter" || provider == "claude"))
    if (auto list = probe_model_list(client, trimmed_base(settings.openrouter_base) + "/api/v1/models", {}))
      found.push_back(parse_openrouter_models(*list, provider));
  if (provider == "claude") found.push_back(anthropic_models(settings, client));
  if (provider == "llama") found.push_back(ollama_models(settings, client));
  if (provider == "opencode")
    if (auto models = probe_opencode_models(settings)) found.push_back(std::move(*models));
  return found;
}

}  // namespace wendro::daemon::model_catalog
