#pragma once
// The model lists the providers give when asked: Anthropic's list (with an API key in the
// environment), OpenRouter's public list, a local Ollama server, the lines `opencode models`
// prints and the Codex app server's `model/list` pages. Every probe yields its models or
// nothing; a failure is logged at DEBUG and never reaches the catalogue's callers. Blocking.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/agent/providers/model_catalogue.hpp"
#include "util/http/http_client.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::model_catalog {

// What the probes need of the node: where the hosted lists live, the environment they are keyed
// by, and the programs. The catalogue probes nothing without it.
struct ProbeSettings {
  std::string anthropic_base = "https://api.anthropic.com";
  std::string openrouter_base = "https://openrouter.ai";
  std::optional<std::string> anthropic_api_key;  // `ANTHROPIC_API_KEY`; none: no Anthropic probe
  std::optional<std::string> ollama_host;        // `OLLAMA_HOST`
  std::filesystem::path opencode_program = "opencode";
  std::optional<std::filesystem::path> codex_program;  // none: no Codex probe
  std::string client_version;                          // sent to the Codex app server
  std::chrono::milliseconds program_limit{8000};
  std::optional<std::string> ca_file;  // trust anchors in place of the system's (tests)
};

// The environment's values and the programs found on the search path.
ProbeSettings probe_settings_from_environment(std::string client_version);

// Embeddings, speech, images, moderation, realtime, transcription and search models.
bool is_non_chat_model(std::string_view id);
// `OLLAMA_HOST` (when not blank, untrimmed; "http://" put in front unless it starts with "http";
// trailing "/" removed), else http://127.0.0.1:11434; then "/api/tags".
std::string ollama_tags_url(const std::optional<std::string>& host);
// The local model server's "models": each named model.
std::vector<ModelInfo> read_llama_models(const json::Array& models);
// Anthropic's "data": each model with an id, its display name and input limit when given.
std::vector<ModelInfo> read_anthropic_models(const json::Array& models);
// One Codex `model/list` page's "data": hidden models skipped, all recommended, the tier from
// the id's and the description's words.
std::vector<ModelInfo> read_codex_models(const json::Array& models);
// A list in OpenRouter's shape under `provider`: with a `prefix`, only ids that start with it and
// hold no ":" variant after it, the prefix taken off, "." made "-" and the label after "Vendor: ";
// non-chat models left out.
std::vector<ModelInfo> read_listed_models(const json::Array& models, std::string_view provider,
                                          std::optional<std::string_view> prefix);
// OpenRouter's list for `openrouter` (ids as listed) or `claude` (the "anthropic/" models).
std::vector<ModelInfo> parse_openrouter_models(const json::Value& list, std::string_view provider);
// The kept lines of `opencode models`: not blank, with a "/", and chat models.
std::vector<ModelInfo> parse_opencode_models(std::string_view output);

// GET with the headers; the body as JSON, or none (DEBUG "model probe failed", "model probe
// rejected" or "model probe returned unparsable JSON").
std::optional<json::Value> probe_model_list(const http::HttpClient& client, const std::string& url,
                                            const std::vector<http::Header>& headers);

// Reads a child's output a line at a time until a deadline.
class ProbeLineReader {
 public:
  ProbeLineReader(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  // The next line without its "\n"; none at the end of the output, on a read error or past the deadline.
  std::optional<std::string> next();

 private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  std::string buffer_;
};

// One message as one line of compact JSON; false when the write fails or writes nothing.
bool codex_probe_send(int fd, const json::Value& message);
// The response with the awaited integer id; none for a line that is not JSON, an error response,
// or the end of the output. Notifications and other ids are skipped.
std::optional<json::Value> codex_probe_response(ProbeLineReader& reader, std::uint64_t id);
// `codex app-server --stdio`: initialize, initialized, then `model/list` pages of 100 until no
// "nextCursor". None when anything fails or the limit passes (the child is killed).
std::optional<std::vector<ModelInfo>> probe_codex_models(const ProbeSettings& settings);
// `opencode models` within the limit; none when it cannot start, fails or takes too long.
std::optional<std::vector<ModelInfo>> probe_opencode_models(const ProbeSettings& settings);

// The provider's own probes, in the catalogue's order: OpenRouter's list (for `openrouter` and
// `claude` when `openrouter` is on) and then the provider's own list.
std::vector<std::vector<ModelInfo>> probe_provider_models(const ProbeSettings& settings, std::string_view provider,
                                                          bool openrouter);

}  // namespace wendro::daemon::model_catalog
