// Reading and writing speed of the JSON layer, side by side with four widely used libraries:
// (a) many protocol-sized messages of about 400 bytes, (b) one document of a few megabytes
// (read as a bulk read is, into an arena document, and beside that into the tree);
// and of the record engine over the same kind of text: client requests read and written,
// a session list of 1,000 entries written, session records read in their object and array
// forms, each beside a plain read of the same texts (the "_PlainParse" rows).
// Run with --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true.
// After the runs, the ratios ours / theirs of the bytes per second are printed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include "protocol/client_message/client_message.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/server_message/sessions.hpp"
#include "protocol/session/info.hpp"
#include "session_sample.hpp"
#include "util/json/document.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace {

namespace wj = wendro::json;

// At least 12'000 are needed, because data() builds the large document from the first 12'000
// messages. WriteSmall_Simdjson takes a tenth of the count, so 10'000 here.
constexpr std::size_t kMessageCount = 100'000;

// ---- test data ----

class Generator {
 public:
  // The seed fixes the sequence of draws, so every run of one build reads the same texts. C++
  // leaves the order in which the arguments of one fmt::format call are evaluated open, so another
  // compiler may hand the draws out differently.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // The string starts as 36 dashes and the loop overwrites all but positions 8, 13, 18 and 23,
  // which leaves the 8-4-4-4-12 grouping. Each digit is the low four bits of one draw; no version
  // or variant digit is set.
  std::string uuid() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(36, '-');
    for (std::size_t i = 0; i < 36; ++i)
      if (i != 8 && i != 13 && i != 18 && i != 23) s[i] = kHex[rng_() & 15];
    return s;
  }
  // Days stop at 28, so that every month drawn has the day and the date is valid.
  std::string timestamp() {
    return fmt::format("2026-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", pick(12) + 1, pick(28) + 1, pick(24), pick(60),
                       pick(60), pick(1000));
  }
  std::string word() {
    static const char* const kWords[] = {"agent", "session", "build", "review", "main", "feature", "fix",
                                         "deploy", "notes", "alpha", "beta", "report", "workspace", "team"};
    return kWords[pick(std::size(kWords))];
  }
  // The result is spliced into JSON text as it is, so it must already be escaped. The words need
  // no escaping, and the suffix below is written with its backslashes doubled so that the string
  // holds \n and \" as JSON escapes.
  std::string sentence(std::size_t words) {
    std::string s;
    for (std::size_t i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += word();
    }
    // Now and then an escape, as in real chat text.
    if (pick(4) == 0) s += "\\nsee \\\"README.md\\\"";
    return s;
  }
  // Gives 0 to n - 1 and uses one draw; n must not be 0.
  unsigned pick(std::size_t n) { return static_cast<unsigned>(rng_() % n); }

  // One client request of the kinds that dominate the traffic (real payloads, read by the
  // record engine).
  std::string client_request() {
    // The four kinds are equally likely. In the formats below {{ and }} stand for single braces
    // and {} for a value, and neighbouring raw literals join into one string, so a field may be
    // split across them.
    switch (pick(4)) {
      case 0:
        return fmt::format(
            R"({{"type":"send_agent_message","agent_id":"{}","text":"{}","linked_notes":["{}.md"],)"
            R"("files":[{{"name":"{}.txt","upload_id":"{}"}}]}})",
            uuid(), sentence(20 + pick(30)), word(), word(), uuid());
      case 1:
        // Rows run from 24 to 83 and columns from 80 to 199.
        return fmt::format(R"({{"type":"resize_pty","session_id":"{}","request_id":"{}","rows":{},"cols":{},)"
                           R"("connection_id":"{}"}})",
                           uuid(), uuid(), 24 + pick(60), 80 + pick(120), word());
      case 2: return fmt::format(R"({{"type":"attach","session_id":"{}"}})", uuid());
      default:
        return fmt::format(R"({{"type":"agent_shell_input","agent_id":"{}","run_id":"{}","data":"{}"}})", uuid(),
                           uuid(), sentence(3 + pick(6)));
    }
  }

  // One request or event of the kinds that dominate the traffic.
  std::string message() {
    switch (pick(4)) {
      case 0:
        // The numbers differ in kind on purpose of the mix: max_tokens is 1024, 2048, 4096 or
        // 8192, temperature has at most two decimals, and seq is a full unsigned 64-bit draw,
        // which can lie above the signed 64-bit range.
        return fmt::format(
            R"({{"type":"send_agent_message","agent_id":"{}","session_id":"{}","text":"{}","created_at":"{}",)"
            R"("attachments":["{}.txt","{}.png"],"options":{{"model":"{}","max_tokens":{},"temperature":{},"stream":true}},"seq":{}}})",
            uuid(), uuid(), sentence(8 + pick(8)), timestamp(), word(), word(), word(), 1024 << pick(4),
            pick(100) / 100.0, rng_());
      case 1:
        return fmt::format(
            R"({{"type":"agent_event","agent_id":"{}","event":{{"kind":"tool_call_finished","call_id":"{}",)"
            R"("tool":"{}","ok":{},"duration_ms":{},"output":"{}"}},"at":"{}","tags":["{}","{}","{}"]}})",
            uuid(), uuid(), word(), pick(2) ? "true" : "false", pick(100000), sentence(10 + pick(10)), timestamp(),
            word(), word(), word());
      case 2:
        // Dividing by 7.0 mostly gives a double with a long fraction, 1 / 7.0 for example, so
        // number reading and writing meet their slower case. rss_bytes stays below 4'000'000'000,
        // which fits 32 bits only when unsigned.
        return fmt::format(
            R"({{"type":"session_update","session":{{"id":"{}","node_id":"{}","name":"{}","cols":{},"rows":{},)"
            R"("attention":null,"layout":[{{"slot":0,"kind":"agent"}},{{"slot":1,"kind":"shell"}}]}},"updated_at":"{}",)"
            R"("labels":["{}","{}"],"cpu":{},"rss_bytes":{}}})",
            uuid(), uuid(), sentence(3), 80 + pick(120), 24 + pick(60), timestamp(), word(), word(),
            pick(10000) / 7.0, rng_() % 4000000000ull);
      default:
        return fmt::format(
            R"({{"type":"report","id":"{}","agent_id":"{}","title":"{}","body":"{}","state":"open",)"
            R"("created_at":"{}","read":false,"priority":{},"links":["{}","{}"]}})",
            uuid(), uuid(), sentence(5), sentence(20 + pick(10)), timestamp(), pick(5), uuid(), uuid());
    }
  }

 private:
  // Every helper advances this one state, so adding or removing a single draw changes all texts
  // generated after it, and with them the byte counts.
  std::mt19937_64 rng_;
};

// The padded members hold the same texts a second time: simdjson may read past the end of its
// input and needs spare bytes there. The padding is not counted in message_bytes, so all libraries
// are credited with the same number of bytes.
struct Data {
  std::vector<std::string> messages;
  std::size_t message_bytes = 0;
  std::string large;  // one array of messages, a few megabytes
  std::vector<simdjson::padded_string> padded_messages;
  simdjson::padded_string padded_large;
};

// The inputs are built on the first call and shared by all benchmarks as const references, valid
// until the program ends. The lambda, called on the spot, lets the static be const although it is
// filled in steps.
const Data& data() {
  static const Data d = [] {
    Data d;
    Generator g(42);
    d.messages.reserve(kMessageCount);
    for (std::size_t i = 0; i < kMessageCount; ++i) {
      d.messages.push_back(g.message());
      d.message_bytes += d.messages.back().size();
    }
    d.large.push_back('[');
    // The first 12'000 messages, at about 400 bytes each, come to roughly 4.8 MB. The separator
    // goes before every element but the first, so no comma trails before the closing bracket.
    for (std::size_t i = 0; i < 12'000; ++i) {
      if (i) d.large.append(",\n", 2);
      d.large.append(d.messages[i]);
    }
    d.large.push_back(']');
    for (const std::string& m : d.messages) d.padded_messages.emplace_back(m);
    d.padded_large = simdjson::padded_string(d.large);
    return d;
  }();
  return d;
}

// ---- reading ----

void set_bytes(benchmark::State& state, std::size_t per_iteration) {
  // per_iteration is the size of one whole pass over the input, not of one message. Callers run
  // this after their timing loop, when the iteration count is final.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}

void ReadSmall_Wendro(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state)
    for (const std::string& m : d.messages) {
      // The value is built and destroyed inside the inner loop, so the time covers freeing the
      // tree as well as reading the text. DoNotOptimize keeps the compiler from dropping a result
      // nobody uses.
      auto v = wj::parse(m);
      benchmark::DoNotOptimize(v);
    }
  set_bytes(state, d.message_bytes);
}

void ReadSmall_BoostJson(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state)
    for (const std::string& m : d.messages) {
      auto v = boost::json::parse(m);
      benchmark::DoNotOptimize(v);
    }
  set_bytes(state, d.message_bytes);
}

void ReadSmall_BoostJsonReusedParser(benchmark::State& state) {
  const Data& d = data();
  // One parser serves all messages, so its working memory is kept between them; the row beside it
  // pays for a fresh parser each time. reset() must come before each text, since release() hands
  // the finished value out and leaves the parser in need of one.
  boost::json::parser p;
  for (auto _ : state)
    for (const std::string& m : d.messages) {
      p.reset();
      p.write(m);
      auto v = p.release();
      benchmark::DoNotOptimize(v);
    }
  set_bytes(state, d.message_bytes);
}

void ReadSmall_RapidJson(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state)
    for (const std::string& m : d.messages) {
      // The document owns the allocator its nodes live in, so a new one for each message puts
      // setting up and freeing that memory into the time, as for the other trees.
      rapidjson::Document doc;
      doc.Parse(m.data(), m.size());
      benchmark::DoNotOptimize(doc);
    }
  set_bytes(state, d.message_bytes);
}

void ReadSmall_Nlohmann(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state)
    for (const std::string& m : d.messages) {
      auto v = nlohmann::json::parse(m);
      benchmark::DoNotOptimize(v);
    }
  set_bytes(state, d.message_bytes);
}

void ReadSmall_Simdjson(benchmark::State& state) {
  const Data& d = data();
  // The parser owns the tree it returns and reuses the memory for the next message. So v is only a
  // view, valid until the next parse, and there is no tree to free per message, unlike in the rows
  // of the other libraries.
  simdjson::dom::parser p;
  for (auto _ : state)
    for (const simdjson::padded_string& m : d.padded_messages) {
      auto v = p.parse(m);
      benchmark::DoNotOptimize(v);
    }
  set_bytes(state, d.message_bytes);
}

// A bulk read: the text, as read from a file, is handed to an arena document. The copy that
// stands for the file's read is made outside the timing.
void ReadLarge_Wendro(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh copy is needed in each iteration because the text is given away by the move below.
    // The document is destroyed at the end of the body, while the clock still runs, so its release
    // is part of the time.
    std::string text = d.large;
    state.ResumeTiming();
    auto doc = wj::Document::read(std::move(text));
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state, d.large.size());
}

// The same text read into the tree of Values.
void ReadLarge_WendroTree(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    auto v = wj::parse(d.large);
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, d.large.size());
}

void ReadLarge_BoostJson(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    auto v = boost::json::parse(d.large);
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, d.large.size());
}

void ReadLarge_RapidJson(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(d.large.data(), d.large.size());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state, d.large.size());
}

void ReadLarge_Nlohmann(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(d.large);
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, d.large.size());
}

void ReadLarge_Simdjson(benchmark::State& state) {
  const Data& d = data();
  simdjson::dom::parser p;
  for (auto _ : state) {
    auto v = p.parse(d.padded_large);
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state, d.large.size());
}

// ---- writing (each library writes its own parsed tree back to compact text) ----

// Writes the trees of the first `count` messages. All 100,000 trees do not fit in any cache,
// so that run measures writing trees cold from memory; 1,000 of them stay in cache, as a
// message just built or read does.
template <class Tree, class ParseFn, class WriteFn>
void write_small(benchmark::State& state, ParseFn parse, WriteFn write, std::size_t count = kMessageCount) {
  // count must not exceed the number of messages. Parsing all trees first keeps reading out of the
  // time, and only the write and the freeing of its string are measured.
  const Data& d = data();
  std::vector<Tree> trees;
  trees.reserve(count);
  for (std::size_t i = 0; i < count; ++i) trees.push_back(parse(d.messages[i]));
  std::size_t bytes = 0;
  // One untimed pass adds up what this library really writes. Its text can differ in length from
  // the input, for instance where numbers are spelled differently, so each library's rate counts
  // its own output.
  for (const Tree& t : trees) bytes += write(t).size();
  for (auto _ : state)
    for (const Tree& t : trees) {
      auto s = write(t);
      benchmark::DoNotOptimize(s);
    }
  set_bytes(state, bytes);
}

template <class Tree, class ParseFn, class WriteFn>
void write_large(benchmark::State& state, ParseFn parse, WriteFn write) {
  // The text is parsed once and written once before timing, the second to learn the output size
  // the rate is based on.
  const Tree tree = parse(data().large);
  const std::size_t bytes = write(tree).size();
  for (auto _ : state) {
    auto s = write(tree);
    benchmark::DoNotOptimize(s);
  }
  set_bytes(state, bytes);
}

// Takes the value straight out of the parse result, so it is meant for text known to be valid
// JSON, such as the generator's.
wj::Value wendro_parse(const std::string& s) { return *wj::parse(s); }
std::string wendro_write(const wj::Value& v) { return wj::to_compact(v); }
boost::json::value boost_parse(const std::string& s) { return boost::json::parse(s); }
std::string boost_write(const boost::json::value& v) { return boost::json::serialize(v); }
nlohmann::json nlohmann_parse(const std::string& s) { return nlohmann::json::parse(s); }
std::string nlohmann_write(const nlohmann::json& v) { return v.dump(); }

// A rapidjson::Document cannot be copied. Behind a shared pointer it becomes a tree that is
// returned and stored like the other libraries' values, at the cost of one more pointer to follow
// in each write.
struct RapidTree {
  std::shared_ptr<rapidjson::Document> doc;
};
RapidTree rapid_parse(const std::string& s) {
  RapidTree t{std::make_shared<rapidjson::Document>()};
  t.doc->Parse(s.data(), s.size());
  return t;
}
// The text is copied from RapidJSON's buffer into a std::string, so that all writers return the
// same type; that copy is inside the measured time.
std::string rapid_write(const RapidTree& t) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  t.doc->Accept(w);
  return std::string(buf.GetString(), buf.GetSize());
}

void WriteSmall_Wendro(benchmark::State& s) { write_small<wj::Value>(s, wendro_parse, wendro_write); }
void WriteSmall_BoostJson(benchmark::State& s) { write_small<boost::json::value>(s, boost_parse, boost_write); }
void WriteSmall_RapidJson(benchmark::State& s) { write_small<RapidTree>(s, rapid_parse, rapid_write); }
void WriteSmall_Nlohmann(benchmark::State& s) { write_small<nlohmann::json>(s, nlohmann_parse, nlohmann_write); }
void WriteHot_Wendro(benchmark::State& s) { write_small<wj::Value>(s, wendro_parse, wendro_write, 1000); }
void WriteHot_BoostJson(benchmark::State& s) { write_small<boost::json::value>(s, boost_parse, boost_write, 1000); }
void WriteHot_RapidJson(benchmark::State& s) { write_small<RapidTree>(s, rapid_parse, rapid_write, 1000); }
void WriteHot_Nlohmann(benchmark::State& s) { write_small<nlohmann::json>(s, nlohmann_parse, nlohmann_write, 1000); }
void WriteLarge_Wendro(benchmark::State& s) { write_large<wj::Value>(s, wendro_parse, wendro_write); }
void WriteLarge_BoostJson(benchmark::State& s) { write_large<boost::json::value>(s, boost_parse, boost_write); }
void WriteLarge_RapidJson(benchmark::State& s) { write_large<RapidTree>(s, rapid_parse, rapid_write); }
void WriteLarge_Nlohmann(benchmark::State& s) { write_large<nlohmann::json>(s, nlohmann_parse, nlohmann_write); }

// simdjson writes from its read-only tree (minify). Each tree needs a parser of its own, so
// this one runs over the first tenth of the messages to stay within memory.
void WriteSmall_Simdjson(benchmark::State& state) {
  const Data& d = data();
  const std::size_t count = d.padded_messages.size() / 10;
  // The elements in trees point into these parsers, so the vector is given its full size up front,
  // each parser reads only one message, and all of them live until the function ends.
  std::vector<simdjson::dom::parser> parsers(count);
  std::vector<simdjson::dom::element> trees;
  trees.reserve(count);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    trees.push_back(parsers[i].parse(d.padded_messages[i]).value());
    // Only the messages written here are counted. The rate is per byte, so it can stand beside
    // rows that write all 100'000, though this smaller set puts less pressure on memory.
    bytes += simdjson::minify(trees.back()).size();
  }
  for (auto _ : state)
    for (const auto& t : trees) {
      auto s = simdjson::minify(t);
      benchmark::DoNotOptimize(s);
    }
  set_bytes(state, bytes);
}

void WriteLarge_Simdjson(benchmark::State& state) {
  // The parser must stay alive, and must not parse again, as long as tree is used, because the
  // element only refers to memory the parser owns.
  simdjson::dom::parser p;
  const simdjson::dom::element tree = p.parse(data().padded_large).value();
  const std::size_t bytes = simdjson::minify(tree).size();
  for (auto _ : state) {
    auto s = simdjson::minify(tree);
    benchmark::DoNotOptimize(s);
  }
  set_bytes(state, bytes);
}

// The names carry meaning for RatioReporter: what stands before the first underscore is the group,
// and each group is compared with its row ending in _Wendro. A new row needs the same prefix to
// get a ratio.
BENCHMARK(ReadSmall_Wendro);
BENCHMARK(ReadSmall_BoostJson);
BENCHMARK(ReadSmall_BoostJsonReusedParser);
BENCHMARK(ReadSmall_RapidJson);
BENCHMARK(ReadSmall_Nlohmann);
BENCHMARK(ReadSmall_Simdjson);
BENCHMARK(ReadLarge_Wendro);
BENCHMARK(ReadLarge_WendroTree);
BENCHMARK(ReadLarge_BoostJson);
BENCHMARK(ReadLarge_RapidJson);
BENCHMARK(ReadLarge_Nlohmann);
BENCHMARK(ReadLarge_Simdjson);
BENCHMARK(WriteSmall_Wendro);
BENCHMARK(WriteSmall_BoostJson);
BENCHMARK(WriteSmall_RapidJson);
BENCHMARK(WriteSmall_Nlohmann);
BENCHMARK(WriteSmall_Simdjson);
BENCHMARK(WriteHot_Wendro);
BENCHMARK(WriteHot_BoostJson);
BENCHMARK(WriteHot_RapidJson);
BENCHMARK(WriteHot_Nlohmann);
BENCHMARK(WriteLarge_Wendro);
BENCHMARK(WriteLarge_BoostJson);
BENCHMARK(WriteLarge_RapidJson);
BENCHMARK(WriteLarge_Nlohmann);
BENCHMARK(WriteLarge_Simdjson);

// ---- the record engine ----

constexpr std::size_t kRequestCount = 20'000;
// Sets both the length of the one session list that is written and the number of single session
// texts in each of the two forms.
constexpr std::size_t kListedSessions = 1'000;

const char* const kSession = wendro::bench::kSessionText;

// requests and read_requests run in parallel, as do the two session vectors: the same index is the
// same record. The byte totals are kept apart because the forms differ in length, and a request
// written back need not be as long as the text it was read from.
struct RecordData {
  std::vector<std::string> requests;
  std::size_t request_bytes = 0;
  std::vector<wendro::ClientMessage> read_requests;
  std::size_t written_request_bytes = 0;
  std::vector<std::string> sessions_object;  // SessionInfo texts, object form
  std::vector<std::string> sessions_array;   // the same in the array form
  std::size_t object_bytes = 0, array_bytes = 0;
  wendro::SessionInfo session;
  wendro::ServerMessage session_list;
  std::string session_list_text;
};

// The array form of a record's object text: its fields' values in declaration order.
std::string array_form(const std::string& object_text, const wendro::rec::RecordDesc& d) {
  // The descriptor's field order decides the position of each value. A field the object lacks gets
  // a default Value instead of being skipped, so later ones keep their places: with fields a, b,
  // c, the text {"a":1,"c":3} gives three elements, with 3 still the third. Members the descriptor
  // does not name are dropped.
  const wj::Value v = *wj::parse(object_text);
  wj::Array elements;
  for (const auto& f : d.fields) {
    const wj::Value* member = v.find(f.key);
    elements.push_back(member ? *member : wj::Value());
  }
  return wj::to_compact(wj::Value(std::move(elements)));
}

// Built once, like data(), but from a generator of its own, so changes to the messages there leave
// these records as they are.
const RecordData& record_data() {
  static const RecordData r = [] {
    RecordData r;
    Generator g(7);
    for (std::size_t i = 0; i < kRequestCount; ++i) {
      r.requests.push_back(g.client_request());
      r.request_bytes += r.requests.back().size();
      // The request kinds above must stay readable by read_client_message, since its result is
      // used directly here.
      r.read_requests.push_back(*wendro::read_client_message(r.requests.back()));
      r.written_request_bytes += wendro::to_json(r.read_requests.back()).size();
    }
    r.session = *wendro::rec::read_text<wendro::SessionInfo>(kSession);
    wendro::server_message::SessionList list;
    for (std::size_t i = 0; i < kListedSessions; ++i) {
      // All sessions start from the one sample and differ just in the fields set below. The id
      // comes from Uuid::v4() and not from the seeded generator, so it is not repeated from run to
      // run.
      wendro::SessionInfo s = r.session;
      s.id = wendro::Uuid::v4();
      // One name in four ends in the escape suffix. Here it is plain text and not JSON, so its
      // backslashes and quotes are characters of the name, which the writer has to escape again.
      s.name = g.sentence(2);
      // The second argument turns a millisecond into nanoseconds: a pick of 250 gives 250'000'000.
      // The seconds stay below 1'800'000'000, where last_active begins, so no session was active
      // before it was created.
      s.created_at = wendro::Timestamp(1'700'000'000 + static_cast<std::int64_t>(g.pick(100'000'000)), g.pick(1000) * 1'000'000u);
      s.last_active = wendro::Timestamp(1'800'000'000 + static_cast<std::int64_t>(g.pick(100'000'000)), 0);
      s.attached_clients = g.pick(5);
      list.sessions.push_back(s);
      std::string text = wendro::rec::to_json(s);
      // The array form, and the sizes after it, must be taken before the object text is moved into
      // its vector.
      r.sessions_array.push_back(array_form(text, wendro::rec::describe<wendro::SessionInfo>()));
      r.object_bytes += text.size();
      r.array_bytes += r.sessions_array.back().size();
      r.sessions_object.push_back(std::move(text));
    }
    r.session_list = wendro::ServerMessage::make(std::move(list));
    // Written once here for two uses: its size is the byte count of the list rows, and the other
    // libraries parse it to get the tree they write.
    r.session_list_text = wendro::to_json(r.session_list);
    return r;
  }();
  return r;
}

// Plain reads of a list of texts by each library, as the measure the record reads stand beside.
template <class ReadOne>
void read_all(benchmark::State& state, const std::vector<std::string>& texts, std::size_t bytes, ReadOne read) {
  // read is called for each text and has to keep its own result from being optimised away. bytes
  // must be the total size of texts, as it alone determines the reported rate.
  for (auto _ : state)
    for (const std::string& t : texts) read(t);
  set_bytes(state, bytes);
}
void plain_wendro(const std::string& t) {
  auto v = wj::parse(t);
  benchmark::DoNotOptimize(v);
}
void plain_rapid(const std::string& t) {
  rapidjson::Document doc;
  doc.Parse(t.data(), t.size());
  benchmark::DoNotOptimize(doc);
}
void plain_boost(const std::string& t) {
  auto v = boost::json::parse(t);
  benchmark::DoNotOptimize(v);
}

// Measures reading a text all the way into a typed message. The plain rows below read the same
// texts only into a generic tree, so the difference shows what the typed form costs or saves.
void ClientRead_Wendro(benchmark::State& state) {
  const RecordData& r = record_data();
  read_all(state, r.requests, r.request_bytes, [](const std::string& t) {
    auto m = wendro::read_client_message(t);
    benchmark::DoNotOptimize(m);
  });
}
void ClientRead_PlainParse(benchmark::State& s) { read_all(s, record_data().requests, record_data().request_bytes, plain_wendro); }
void ClientRead_RapidJson(benchmark::State& s) { read_all(s, record_data().requests, record_data().request_bytes, plain_rapid); }
void ClientRead_BoostJson(benchmark::State& s) { read_all(s, record_data().requests, record_data().request_bytes, plain_boost); }

// The messages were read while the inputs were built, so only writing is timed. The rate uses the
// size of the written texts, not of the original requests.
void ClientWrite_Wendro(benchmark::State& state) {
  const RecordData& r = record_data();
  for (auto _ : state)
    for (const wendro::ClientMessage& m : r.read_requests) {
      auto text = wendro::to_json(m);
      benchmark::DoNotOptimize(text);
    }
  set_bytes(state, r.written_request_bytes);
}

void SessionObjectRead_Wendro(benchmark::State& state) {
  const RecordData& r = record_data();
  read_all(state, r.sessions_object, r.object_bytes, [](const std::string& t) {
    auto s = wendro::rec::read_text<wendro::SessionInfo>(t);
    benchmark::DoNotOptimize(s);
  });
}
void SessionObjectRead_PlainParse(benchmark::State& s) {
  read_all(s, record_data().sessions_object, record_data().object_bytes, plain_wendro);
}
void SessionObjectRead_RapidJson(benchmark::State& s) {
  read_all(s, record_data().sessions_object, record_data().object_bytes, plain_rapid);
}
// The call is the same as for the object form; the reader tells the two forms apart by the text.
// Rates of the two are per byte, and the array texts carry no keys, so equal rates would mean less
// time per session here.
void SessionArrayRead_Wendro(benchmark::State& state) {
  const RecordData& r = record_data();
  read_all(state, r.sessions_array, r.array_bytes, [](const std::string& t) {
    auto s = wendro::rec::read_text<wendro::SessionInfo>(t);
    benchmark::DoNotOptimize(s);
  });
}
void SessionArrayRead_PlainParse(benchmark::State& s) {
  read_all(s, record_data().sessions_array, record_data().array_bytes, plain_wendro);
}

void SessionWrite_Wendro(benchmark::State& state) {
  const RecordData& r = record_data();
  const std::size_t bytes = wendro::rec::to_json(r.session).size();
  for (auto _ : state) {
    auto text = wendro::rec::to_json(r.session);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, bytes);
}
// The same text written from a tree of it, by each library.
template <class Tree, class ParseFn, class WriteFn>
void write_text_tree(benchmark::State& state, const std::string& text, ParseFn parse, WriteFn write) {
  // All libraries start from the same text and are credited with its size, even if their own
  // output differs a little in length. That way the ratios within a group compare the time for the
  // same content.
  const Tree tree = parse(text);
  for (auto _ : state) {
    auto s = write(tree);
    benchmark::DoNotOptimize(s);
  }
  set_bytes(state, text.size());
}
void SessionWrite_PlainTree(benchmark::State& s) {
  write_text_tree<wj::Value>(s, wendro::rec::to_json(record_data().session), wendro_parse, wendro_write);
}
void SessionWrite_RapidJson(benchmark::State& s) {
  write_text_tree<RapidTree>(s, wendro::rec::to_json(record_data().session), rapid_parse, rapid_write);
}

void SessionListWrite_Wendro(benchmark::State& state) {
  const RecordData& r = record_data();
  for (auto _ : state) {
    auto text = wendro::to_json(r.session_list);
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, r.session_list_text.size());
}
void SessionListWrite_PlainTree(benchmark::State& s) {
  write_text_tree<wj::Value>(s, record_data().session_list_text, wendro_parse, wendro_write);
}
void SessionListWrite_RapidJson(benchmark::State& s) {
  write_text_tree<RapidTree>(s, record_data().session_list_text, rapid_parse, rapid_write);
}
void SessionListWrite_BoostJson(benchmark::State& s) {
  write_text_tree<boost::json::value>(s, record_data().session_list_text, boost_parse, boost_write);
}

BENCHMARK(ClientRead_Wendro);
BENCHMARK(ClientRead_PlainParse);
BENCHMARK(ClientRead_RapidJson);
BENCHMARK(ClientRead_BoostJson);
BENCHMARK(ClientWrite_Wendro);
BENCHMARK(SessionObjectRead_Wendro);
BENCHMARK(SessionObjectRead_PlainParse);
BENCHMARK(SessionObjectRead_RapidJson);
BENCHMARK(SessionArrayRead_Wendro);
BENCHMARK(SessionArrayRead_PlainParse);
BENCHMARK(SessionWrite_Wendro);
BENCHMARK(SessionWrite_PlainTree);
BENCHMARK(SessionWrite_RapidJson);
BENCHMARK(SessionListWrite_Wendro);
BENCHMARK(SessionListWrite_PlainTree);
BENCHMARK(SessionListWrite_RapidJson);
BENCHMARK(SessionListWrite_BoostJson);

// Console output as usual, and the bytes per second of every run kept for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Called by the library as results come in, possibly several times for one benchmark, so the
  // best value is kept in rates_ across calls. With runs at 210, 250 and 240 MB/s, 250 remains.
  void ReportRuns(const std::vector<Run>& runs) override {
    // Of repeated runs the best is kept: on a shared machine interference only slows a run
    // down. Run with --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true.
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      // Skips the mean, median and similar rows that repetitions add, which are not runs of their
      // own, and results that carry no byte rate.
      if (it == run.counters.end() || run.run_type != Run::RT_Iteration) continue;
      // function_name is the bare name without suffixes for arguments or repetitions, so all
      // repetitions share one entry. A new entry starts at 0, which any real rate exceeds.
      double& best = rates_[run.run_name.function_name];
      best = std::max(best, it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Needs all results, so it is called after the runs. The map is sorted by name, which puts the
  // rows of a group next to each other.
  void PrintSummary() const {
    std::printf("\n%-34s %10s   %s\n", "benchmark (best run)", "MB/s", "ours / theirs");
    for (const auto& [name, rate] : rates_) {
      // ReadSmall_BoostJson gives the group ReadSmall and is compared with ReadSmall_Wendro.
      const auto split = name.find('_');
      const std::string group = name.substr(0, split);
      const auto ours = rates_.find(group + "_Wendro");
      std::printf("%-34s %10.1f", name.c_str(), rate / 1e6);
      // Above 1 ours is faster: 600 MB/s against 300 prints 2.00. Our own row gets no ratio, and
      // neither does a group whose _Wendro row was filtered out of the run.
      if (ours != rates_.end() && name != ours->first) std::printf("   %.2f", ours->second / rate);
      std::printf("\n");
    }
    const auto read = rates_.find("ReadSmall_Wendro");
    // Sets our writing speed against our reading speed, for cold and for cached trees; 900 MB/s
    // written and 600 read give 1.50. A line is left out if either benchmark did not run.
    for (const char* name : {"WriteSmall_Wendro", "WriteHot_Wendro"}) {
      const auto write = rates_.find(name);
      if (read != rates_.end() && write != rates_.end())
        std::printf("ours: %s / ReadSmall_Wendro = %.2f\n", name, write->second / read->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv; anything left ends the program here,
  // before the costly inputs are built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  data();  // build the inputs before any timing
  record_data();
  RatioReporter reporter;
  // The reporter passed in takes the place of the default console one. It has to outlive this
  // call, as the summary is printed from the rates it gathered.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
