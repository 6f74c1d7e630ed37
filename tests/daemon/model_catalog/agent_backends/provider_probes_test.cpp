// The providers' own model lists, against local stand-ins: hosted lists on a loopback HTTP
// server (with the headers they need), scripts in place of the Codex app server and the
// OpenCode program, and the catalogue merging what they give. Also the routing refusals of
// `list_agent_models` and the pure readings of the lists.

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "daemon/model_catalog/model_catalog.hpp"
#include "daemon/model_catalog/model_catalog_requests.hpp"
#include "daemon/model_catalog/provider_probes.hpp"
#include "protocol/server_message/agents/teams.hpp"
#include "tests/support/loopback_http.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::model_catalog {
namespace {

namespace fs = std::filesystem;
using testing::HttpRequest;
using testing::LoopbackHttp;

// Checks the model lists at three depths: the parsers on fixed texts, the probes against shell
// scripts and a loopback server, and the catalogue that joins the results with its curated
// entries. The parsers and probes yield ModelInfo lists, which this helper flattens to their ids
// joined by spaces, so one string comparison covers content, order and count. Script tests share a
// fixture that owns a temporary directory and the probe settings. The last test covers the routing
// errors for a named node, which need no probe at all.
std::string ids(const std::vector<ModelInfo>& list) {
  std::string out;
  for (const auto& m : list) out += (out.empty() ? "" : " ") + m.id;
  return out;
}

TEST(ProviderProbes, OllamaAddress) {
  struct Case {
    std::optional<std::string> host;
    std::string url;
  };
  const Case cases[] = {
      {std::nullopt, "http://127.0.0.1:11434/api/tags"},
      {"   ", "http://127.0.0.1:11434/api/tags"},
      {"gpu-box:11434/", "http://gpu-box:11434/api/tags"},
      {"abc", "http://abc/api/tags"},
      {"https://models.lan//", "https://models.lan/api/tags"},
  };
  for (const auto& c : cases) EXPECT_EQ(ollama_tags_url(c.host), c.url) << c.host.value_or("(unset)");
}

TEST(ProviderProbes, OpenRouterAndOpenCodeListsKeepChatModelsOnly) {
  auto list = json::parse(R"({"data":[
      {"id":"anthropic/claude-3.5-sonnet","name":"Anthropic: Claude 3.5 Sonnet","context_length":200000},
      {"id":"anthropic/claude-3.5-sonnet:beta","name":"beta"},
      {"id":"openai/text-embedding-3","name":"Embedding"},
      {"id":"meta/llama:free"},
      {"name":"no id"}]})");
  ASSERT_TRUE(list);
  // For "claude" the ids are put in the provider's own form: "anthropic/claude-3.5-sonnet" loses
  // its vendor prefix and its dot becomes a dash, the label loses "Anthropic: ", and the ":beta"
  // variant is left out. For "openrouter" below, the ids and their variants stay as listed.
  auto claude = parse_openrouter_models(*list, "claude");
  ASSERT_EQ(ids(claude), "claude-3-5-sonnet");
  EXPECT_EQ(claude[0].label, "Claude 3.5 Sonnet");
  EXPECT_EQ(claude[0].context_window, 200000u);
  EXPECT_EQ(claude[0].source, ModelSource::OpenRouter);
  EXPECT_EQ(ids(parse_openrouter_models(*list, "openrouter")),
            "anthropic/claude-3.5-sonnet anthropic/claude-3.5-sonnet:beta meta/llama:free");
  // Lines are trimmed, \r included, and those that are blank or have no slash are dropped, as is
  // the whisper model. Of the five lines with text in them, two remain.
  EXPECT_EQ(ids(parse_opencode_models("anthropic/claude-x\r\n\n  plain-line \nopenai/whisper-1\n openai/gpt-5 ")),
            "anthropic/claude-x openai/gpt-5");
}

TEST(ProviderProbes, CodexPagesTierAndSkipHiddenModels) {
  // The entries set the fields against each other: gpt-big has just an "id", while gpt-spark has
  // both and its "model" wins over "other". An entry with neither is skipped, as is a hidden one.
  auto data = json::parse(R"([{"model":"gpt-luna","displayName":"Luna"},
      {"id":"gpt-big","description":"For complex, multi-step work"},
      {"model":"gpt-cheap","description":"Affordable"},
      {"model":"secret","hidden":true},{"displayName":"nameless"},
      {"model":"gpt-spark","id":"other","description":"For the most demanding work"},
      {"model":"gpt-helper","description":"Suited to easier tasks"}])");
  ASSERT_TRUE(data);
  auto page = read_codex_models(data->as_array());
  // A fatal check, since the indexing below relies on exactly these five entries in this order.
  ASSERT_EQ(ids(page), "gpt-luna gpt-big gpt-cheap gpt-spark gpt-helper");
  EXPECT_EQ(page[0].label, "Luna");
  EXPECT_EQ(page[3].label, "gpt-spark");
  // The description does not settle the tier alone: gpt-spark is Fast although its text speaks of
  // the most demanding work, and gpt-luna is Fast with no description. Of these five, gpt-big is
  // the one that comes out Deep.
  const ModelTier tiers[] = {ModelTier::Fast, ModelTier::Deep, ModelTier::Fast, ModelTier::Fast, ModelTier::Fast};
  for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].tier, tiers[i]) << page[i].id;
  for (const auto& m : page) EXPECT_TRUE(m.recommended);
}

class ProbeScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh UUID in the name keeps tests that run at the same time out of each other's scripts
    // and logs.
    dir_ = fs::temp_directory_path() / ("model-probes-" + Uuid::v4().to_string());
    fs::create_directories(dir_);
    settings_.program_limit = std::chrono::milliseconds(3000);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes an executable shell script and returns its path. The stream is a temporary, so the file
  // is closed before it is made executable and run; a program still open for writing cannot be
  // started on Linux. A second call with the same name replaces the earlier script.
  fs::path script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }
  fs::path dir_;
  ProbeSettings settings_;
};

TEST_F(ProbeScripts, CodexAppServerIsAskedPageByPage) {
  const auto log = dir_ / "requests.log";
  // Plays the server's side of the exchange and logs each request line it reads. Before the true
  // answer to request 1 it sends a notification without an id and a reply with id 7, and the probe
  // must pass over both. The second line read is the "initialized" notification, which gets no
  // answer. The closing cat keeps the program alive until its input ends, so an early exit cannot
  // be what stops the probe.
  settings_.codex_program = script("codex", R"(
read -r line; echo "$line" >> ")" + log.string() + R"("
echo '{"method":"progress"}'
echo '{"id":7,"result":{}}'
echo '{"id":1,"result":{"userAgent":"x"}}'
read -r line; echo "$line" >> ")" + log.string() + R"("
read -r line; echo "$line" >> ")" + log.string() + R"("
echo '{"id":2,"result":{"data":[{"model":"gpt-a"},{"model":"hidden-one","hidden":true}],"nextCursor":"page-2"}}'
read -r line; echo "$line" >> ")" + log.string() + R"("
echo '{"id":3,"result":{"data":[{"model":"gpt-b"}]}}'
cat > /dev/null
)");
  settings_.client_version = "1.2.3";
  auto models = probe_codex_models(settings_);
  ASSERT_TRUE(models);
  EXPECT_EQ(ids(*models), "gpt-a gpt-b");
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The lines are compared as exact text, so key order matters too. The first page is asked for
  // with a null cursor, the second with the "page-2" that came in reply 2; reply 3 has no
  // nextCursor, which ends the paging.
  const std::vector<std::string> want = {
      R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"wendro","version":"1.2.3"}}})",
      R"({"method":"initialized"})",
      R"({"id":2,"method":"model/list","params":{"limit":100,"cursor":null}})",
      R"({"id":3,"method":"model/list","params":{"limit":100,"cursor":"page-2"}})"};
  EXPECT_EQ(lines, want);
}

TEST_F(ProbeScripts, CodexFailuresGiveNothing) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"initialize refused", "read -r line\necho '{\"id\":1,\"error\":{\"message\":\"no\"}}'\ncat >/dev/null\n"},
      {"not JSON", "read -r line\necho 'hello'\ncat >/dev/null\n"},
      {"a page without data",
       "read -r l\necho '{\"id\":1,\"result\":{}}'\nread -r l\nread -r l\necho '{\"id\":2,\"result\":{}}'\ncat >/dev/null\n"},
      {"silent", "sleep 30\n"},
      {"exits at once", "exit 0\n"},
  };
  // Shorter than the fixture's three seconds, because the silent script is ended by this limit and
  // by nothing else.
  settings_.program_limit = std::chrono::milliseconds(500);
  for (const auto& c : cases) {
    settings_.codex_program = script("codex", c.body);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_codex_models(settings_)) << c.name;
    // The bound lies well above the 500 ms limit, to allow for a slow machine, and far below the
    // script's 30 second sleep, so waiting for the program to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << c.name << ": the limit holds";
  }
}

TEST_F(ProbeScripts, OpenCodeListsWhatItPrintsUnlessItFails) {
  // The script exits with 2 unless its first argument is "models", so a list coming back also
  // proves how the program was called.
  settings_.opencode_program = script("opencode", "[ \"$1\" = models ] || exit 2\necho anthropic/claude-x\necho openai/gpt-5\n");
  auto models = probe_opencode_models(settings_);
  ASSERT_TRUE(models);
  EXPECT_EQ(ids(*models), "anthropic/claude-x openai/gpt-5");
  // A good line is printed before the failing exit: the exit status decides, and the output
  // already read is thrown away.
  settings_.opencode_program = script("opencode", "echo anthropic/claude-x\nexit 1\n");
  EXPECT_FALSE(probe_opencode_models(settings_));
  settings_.opencode_program = dir_ / "missing";
  EXPECT_FALSE(probe_opencode_models(settings_));
}

TEST(ProviderProbes, TheCatalogueMergesTheHostedLists) {
  // Declared before the server, whose handler holds references to both, so they are destroyed
  // after it.
  std::vector<HttpRequest> seen;
  std::mutex mutex;
  LoopbackHttp server([&](const HttpRequest& r) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(r);
    }
    if (r.target == "/v1/models?limit=100")
      return LoopbackHttp::response(200, "OK",
                                    R"({"data":[{"id":"claude-new","display_name":"Claude New","max_input_tokens":0}]})");
    if (r.target == "/api/v1/models")
      return LoopbackHttp::response(200, "OK", R"({"data":[{"id":"anthropic/claude-router","name":"Anthropic: Router"}]})");
    if (r.target == "/api/tags") return LoopbackHttp::response(200, "OK", R"({"models":[{"name":"qwen:7b"}]})");
    return LoopbackHttp::response(404, "Not Found", "");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The three services share one server and are told apart by path: /v1/models for Anthropic,
  // /api/v1/models for OpenRouter and /api/tags for Ollama.
  ProbeSettings probes{.anthropic_base = base, .openrouter_base = base, .anthropic_api_key = "sk-test", .ollama_host = base};
  ModelCatalog catalog(config::ModelsSection{}, probes);

  // The checks look for single ids within the joined string, so they hold when the curated list
  // grows or changes its order.
  const auto claude = ids(catalog.cached_provider_models("claude", true).models);
  EXPECT_NE(claude.find("claude-router"), std::string::npos) << claude;
  EXPECT_NE(claude.find("claude-new"), std::string::npos) << claude;
  EXPECT_NE(claude.find("claude-sonnet-5"), std::string::npos) << "the curated entries stay: " << claude;
  for (const auto& r : seen)
    if (r.target.starts_with("/v1/models")) {
      EXPECT_EQ(r.headers.at("x-api-key"), "sk-test");
      EXPECT_EQ(r.headers.at("anthropic-version"), "2023-06-01");
    }
  EXPECT_NE(ids(catalog.cached_provider_models("llama", true).models).find("qwen:7b"), std::string::npos);

  // Without the key no request goes to Anthropic; with OpenRouter off none goes there either.
  seen.clear();
  probes.anthropic_api_key.reset();
  ModelCatalog quiet(config::ModelsSection{.openrouter = false}, probes);
  (void)quiet.cached_provider_models("claude", true);
  // The Ollama address still points at this server, so an empty record also shows that asking for
  // "claude" sends nothing to Ollama.
  EXPECT_TRUE(seen.empty());
}

TEST(ProviderProbes, AListThatFailsLeavesTheOthers) {
  LoopbackHttp server([](const HttpRequest& r) {
    // Two kinds of failure at once: OpenRouter answers 200 with a body that does not parse, and
    // the other paths answer with status 500.
    if (r.target == "/api/v1/models") return LoopbackHttp::response(200, "OK", "not json");
    return LoopbackHttp::response(500, "Internal Server Error", "");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  ModelCatalog catalog(config::ModelsSection{}, ProbeSettings{.anthropic_base = base, .openrouter_base = base,
                                                              .anthropic_api_key = "k"});
  // The expected list comes from a catalogue built without probe settings, which spares the test a
  // copy of the curated ids.
  EXPECT_EQ(ids(catalog.cached_provider_models("claude", true).models), ids(ModelCatalog(config::ModelsSection{})
                                                                               .cached_provider_models("claude", true)
                                                                               .models));
}

TEST(ModelListRouting, NamedNodes) {
  const Uuid me = Uuid::v4();
  // "x" is no UUID either, yet the error is about clustering: whether this daemon has a node id is
  // looked at before the form of the id.
  EXPECT_EQ(model_list_route_error("x", std::nullopt),
            "cannot route model list to an explicit node while this daemon is not clustered");
  EXPECT_EQ(model_list_route_error("not-a-uuid", me), "invalid node_id: expected a UUID");
  EXPECT_FALSE(model_list_route_error(me.to_string(), me));
  EXPECT_FALSE(model_list_route_error(std::nullopt, std::nullopt));
  EXPECT_TRUE(model_list_route_error(Uuid::v4().to_string(), me));

  // The provider is echoed just as the client wrote it, leading space and capital included, so the
  // client can match the reply to its request.
  auto reply = model_list_error({.provider = " Claude", .refresh = false, .node_id = "n"}, "why");
  const auto* list = reply.get<server_message::AgentModelList>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->provider, " Claude");
  EXPECT_EQ(list->node_id, "n");
  EXPECT_TRUE(list->models.empty());
  EXPECT_EQ(list->error, "why");
}

}  // namespace
}  // namespace wendro::daemon::model_catalog
