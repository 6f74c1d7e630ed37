// The message envelopes: tags, fallback, positions on envelope errors only, payload dispatch.

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/rec/format.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/json/writer.hpp"

namespace wendro::rectest {

// A stand-in message set whose payloads are declared the way the real sets' payloads are.
enum class TestKind : std::uint16_t { Ping, Resize, Hello, Pending, Bare, Unknown };
// The set is a function static, built on the first call, so the payload declarations below can
// reach it whatever the order of static initialisation.
const rec::MessageSet& test_set() {
  // Entries stand in the order of TestKind, since a kind's number is its index here: Resize is 1
  // in the calls to message_to_json below. Pending has a payload shape but gets no payload
  // declaration, which is what the `pending` case relies on.
  static const rec::KindDesc kinds[] = {
      {"Ping", "ping", rec::KindShape::unit},       {"Resize", "resize", rec::KindShape::payload},
      {"Hello", "hello", rec::KindShape::flat},     {"Pending", "pending", rec::KindShape::payload},
      {"Bare", "bare", rec::KindShape::empty},      {"Unknown", "unknown", rec::KindShape::unit},
  };
  // The last argument is the index of the Unknown entry, 5, so moving that entry means moving the
  // enumerator with it.
  static const rec::MessageSet set("TestMessage", "type", kinds, {}, static_cast<int>(TestKind::Unknown));
  return set;
}
struct TestMessage : rec::TypedMessage<TestMessage, TestKind, test_set> {};

namespace test_message {
struct Resize {
  Uuid session_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::optional<std::string> connection_id;
};
REC_DECLARE(Resize)
struct Hello {
  // Meta comes from the fixtures, and its label and port are read beside id, not under a `meta`
  // key. A payload flattened this way has no array form.
  std::uint32_t id = 0;
  Meta meta;
};
REC_DECLARE(Hello)
}  // namespace test_message

}  // namespace wendro::rectest

#include "protocol/message_set/declare_payload.hpp"

namespace wendro::rectest::test_message {
// The order of the fields is both the order of the array elements after the tag and the order in
// which keys are written. connection_id may be left out of either form, and is written as null
// when it holds nothing.
WENDRO_REC_PAYLOAD(::wendro::rectest::test_set, ::wendro::rectest::TestKind, "TestMessage", Resize, F(session_id).req(),
                   F(rows).req(), F(cols).req(), F(connection_id).opt_or_none())
WENDRO_REC_PAYLOAD(::wendro::rectest::test_set, ::wendro::rectest::TestKind, "TestMessage", Hello, F(id).req(),
                   F(meta).flatten())
}  // namespace wendro::rectest::test_message

namespace wendro::rectest {
namespace {

const std::string kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// An empty result means the text was read, so a case that expects "" asserts success.
template <class Read>
std::string refusal_of(Read read, std::string_view text) {
  auto r = read(text);
  return r ? std::string() : r.error().message();
}
std::string client(std::string_view text) {
  return refusal_of([](std::string_view t) { return read_client_message(t); }, text);
}
std::string test(std::string_view text) {
  return refusal_of([](std::string_view t) { return rec::read_message(test_set(), t); }, text);
}

// Columns count bytes from 1 and point at the last byte consumed or at the offending one. In the
// duplicate case the first tag's value ends at byte 14, the comma is byte 15 and the second
// `"type"` key fills bytes 16 to 21, so the error stands at 21, before its value is read. An
// unknown tag in an array falls back to Unknown, which takes no elements, so the two extra ones
// are refused as a payload error.
TEST(Envelope, ClientEnvelopeErrorsCarryPositions) {
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {"true", "invalid type: boolean `true`, expected internally tagged enum ClientMessage at line 1 column 4"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 21"},
      {R"({"a":1})", "missing field `type` at line 1 column 7"},
      {"[]", "missing field `type` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  x", "expected value at line 1 column 3"},
      {R"({"type":"auth",)", "EOF while parsing a value at line 1 column 15"},
      {R"(["no_such_kind",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {R"({"type":"list_sessions"} x)", "trailing characters at line 1 column 26"},
      {R"(["list_sessions",1])", "invalid length 1, expected 0 elements in sequence"},  // payload error: no position
  };
  for (const auto& c : cases) EXPECT_EQ(client(c.text), c.refusal) << c.text;
}

TEST(Envelope, NestingCountsTheEnvelopeItself) {
  // The arrays sit under a key that list_sessions does not use, so the limit is shown to hold for
  // ignored members as well.
  auto nested = [](int arrays) {
    return R"({"type":"list_sessions","a":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_EQ(client(nested(126)), "");  // 127 levels with the envelope
  // The 127th bracket (byte 155) would open the 128th level.
  const std::string deep = nested(127);
  // The text before the first bracket is 28 bytes long, so the 127th bracket is byte 28 + 127 =
  // 155.
  EXPECT_EQ(client(deep), "recursion limit exceeded at line 1 column 155");
}

TEST(Envelope, ClientFallbackAndTagAnywhere) {
  // Fallback ignores further members in the object form, as with `x` here, but the array form has
  // to end after the tag.
  for (const char* text : {R"({"type":"Keepalive"})", R"({"type":" keepalive"})", R"({"type":""})",
                           R"({"type":"unknown","x":[1]})", R"(["no_such_kind"])"}) {
    auto m = read_client_message(text);
    ASSERT_TRUE(m) << text << ": " << m.error().message();
    EXPECT_EQ(m->kind, ClientMessageKind::Unknown) << text;
  }
  // The tag stands between two members, so the reader cannot rely on meeting it first. Both
  // neighbours are dropped, as the written form below shows.
  auto m = read_client_message(R"({"x":{"y":[1]},"type":"list_sessions","z":null})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, ClientMessageKind::ListSessions);
  EXPECT_EQ(to_json(*m), R"({"type":"list_sessions"})");
  EXPECT_EQ(debug(*m), "ListSessions");
  EXPECT_EQ(fmt::format("{}", rec::dbg(*m)), "ListSessions");
  EXPECT_EQ(describe_client_message(*m), "ListSessions");
  // The writer appends to the string it is given, so the bracket already there has to survive.
  std::string out = "[";
  write_client_message(*m, out);
  EXPECT_EQ(out, R"([{"type":"list_sessions"})");
}

// Neither case, surrounding space nor a matching prefix is forgiven, and a miss gives Unknown
// instead of an error.
TEST(Envelope, KindFromTagIsAnExactWholeTextMatch) {
  const std::pair<const char*, ClientMessageKind> cases[] = {
      {"keepalive", ClientMessageKind::Keepalive},   {"list_azure_devops_accounts", ClientMessageKind::ListAzureDevopsAccounts},
      {"Keepalive", ClientMessageKind::Unknown},     {" keepalive", ClientMessageKind::Unknown},
      {"keepalive2", ClientMessageKind::Unknown},    {"", ClientMessageKind::Unknown},
      {"unknown", ClientMessageKind::Unknown},
  };
  for (const auto& [tag, kind] : cases) EXPECT_EQ(client_message_kind_from_tag(tag), kind) << tag;
  EXPECT_EQ(server_message_kind_from_tag("keepalive_ack"), ServerMessageKind::KeepaliveAck);
  EXPECT_EQ(server_message_kind_from_tag("Error"), ServerMessageKind::Unknown);
}

TEST(Envelope, KindsWithoutDeclaredPayloadStillDispatch) {
  // Any kind that carries fields but has no payload declaration yet serves.
  const rec::KindDesc* kind = nullptr;
  // Payloads are looked up by a kind's index, which the pointer difference recovers. This needs
  // `k` to be a reference into the table; a copy would give a meaningless offset.
  for (const rec::KindDesc& k : client_message_set().kinds())
    if (k.shape == rec::KindShape::payload &&
        client_message_set().payload(static_cast<std::size_t>(&k - client_message_set().kinds().data())) == nullptr) {
      kind = &k;
      break;
    }
  // Once each payload kind has a declaration there is nothing left to try, and the test skips
  // itself instead of failing.
  if (kind == nullptr) GTEST_SKIP() << "every client request payload is declared";
  const std::string tag(kind->tag), name(kind->name);
  // Without a declaration the members are kept as they came, so the string in `cols` meets no type
  // check. On writing, the tag moves to the front and the others keep their order: rows, then
  // cols.
  auto m = read_client_message(R"({"rows":3,"type":")" + tag + R"(","cols":"x"})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->kind, client_message_kind_from_tag(tag));
  EXPECT_EQ(to_json(*m), R"({"type":")" + tag + R"(","rows":3,"cols":"x"})");
  // Nothing marks the secrets of an undeclared payload: its debug form shows no value at all.
  auto secret = read_client_message(R"({"type":")" + tag + R"(","token":"s3cret","client_name":"app"})");
  ASSERT_TRUE(secret) << secret.error().message();
  EXPECT_EQ(debug(*secret), name + " { token: <redacted>, client_name: <redacted> }");
  // The count in the debug form leaves out the tag, so a two-element array shows as 1 element.
  auto listed = read_client_message(R"([")" + tag + R"(","s3cret"])");
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(debug(*listed), name + "(1 element)");
}

TEST(Envelope, PayloadsAreReadWithoutPositions) {
  // The keys are deliberately out of declaration order; the written form below has them back in
  // order, with connection_id added as null.
  const std::string ok = R"({"cols":2,"type":"resize","rows":1,"session_id":")" + kUuid + "\"}";
  auto m = rec::from_message<TestMessage>(rec::read_message(test_set(), ok));
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_NE(m->get<test_message::Resize>(), nullptr);
  EXPECT_EQ(m->get<test_message::Resize>()->cols, 2);
  // Asking for a payload type other than the one held gives null, so callers can test for a kind
  // this way.
  EXPECT_EQ(m->get<test_message::Hello>(), nullptr);
  EXPECT_EQ(rec::message_to_json(test_set(), 1, m->payload),
            R"({"type":"resize","session_id":")" + kUuid + R"(","rows":1,"cols":2,"connection_id":null})");
  EXPECT_EQ(rec::debug_message(test_set(), 1, m->payload, false),
            "Resize { session_id: " + kUuid + ", rows: 1, cols: 2, connection_id: None }");

  // Array lengths count the elements after the tag: `resize` with an id and one number has length
  // 2 and lacks cols, while four fields minus the optional connection_id is enough. `bare` ignores
  // an extra member in an object but refuses an extra element.
  const struct {
    std::string text;
    const char* refusal;
  } cases[] = {
      // A payload error wins over trailing characters and carries no position.
      {R"({"type":"resize","rows":"x"} junk)", "invalid type: string \"x\", expected u16"},
      {R"({"type":"resize","rows":1})", "missing field `session_id`"},
      {R"(["resize",")" + kUuid + R"(",1])", "invalid length 2, expected struct variant TestMessage::Resize with 4 elements"},
      {R"(["resize",")" + kUuid + R"(",1,2,null,5])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["resize",")" + kUuid + R"(",1,2])", ""},
      {R"(["hello",1,"x"])", "invalid type: sequence, expected struct variant TestMessage::Hello"},
      {R"({"type":"hello","label":"l"})", "missing field `id`"},
      {R"({"type":"hello","id":1,"label":"l"})", ""},
      {R"(["pending",1])", ""},  // not declared yet: the elements are kept
      {R"({"type":"bare","x":1})", ""},
      {R"(["bare",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"ping"}  )", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(test(c.text), c.refusal) << c.text;

  test_message::Resize r;
  r.rows = 9;
  // The kind follows from the payload's type, so the two cannot disagree in a message made this
  // way.
  TestMessage made = TestMessage::make(r);
  EXPECT_EQ(made.kind, TestKind::Resize);
  EXPECT_EQ(made.name(), "Resize");
  // Copies own their payload; a moved-from message holds none.
  TestMessage copy = made;
  // Changing the original after the copy shows whether the two share storage: the copy has to keep
  // 9.
  made.payload.get<test_message::Resize>()->rows = 1;
  ASSERT_NE(copy.get<test_message::Resize>(), nullptr);
  EXPECT_EQ(copy.get<test_message::Resize>()->rows, 9);
  TestMessage moved = std::move(copy);
  // Reading the moved-from message is intended here, since its empty state is part of what is
  // promised. Assigning to it afterwards makes it usable again.
  EXPECT_EQ(copy.get<test_message::Resize>(), nullptr);
  EXPECT_EQ(moved.get<test_message::Resize>()->rows, 9);
  copy = moved;
  EXPECT_EQ(copy.get<test_message::Resize>()->rows, 9);
}

// A box remembers the type it was made from: the copy gives back a Spec, and asking it for a Meta
// gives null.
TEST(Envelope, BoxesHoldAnyDeclaredRecord) {
  rec::Box box = rec::Box::of(Spec{"p", 3});
  rec::Box copy = box;
  ASSERT_NE(copy.get<Spec>(), nullptr);
  EXPECT_EQ(copy.get<Spec>()->turns, 3u);
  EXPECT_EQ(copy.get<Meta>(), nullptr);
}

TEST(Envelope, BufferedMessagesCarryNoPositions) {
  auto v = json::parse(R"({"type":5})");
  ASSERT_TRUE(v);
  auto m = read_client_message_value(*v);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "invalid type: integer `5`, expected variant identifier");
  auto ok = read_client_message_value(*json::parse(R"(["list_agents"])"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->kind, ClientMessageKind::ListAgents);
}

TEST(Envelope, ServerMessagesAndLists) {
  auto m = read_server_message(R"({"type":"not_a_kind"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, ServerMessageKind::Unknown);
  EXPECT_EQ(refusal_of([](std::string_view t) { return read_server_message(t); }, "null"),
            "invalid type: null, expected internally tagged enum ServerMessage at line 1 column 4");

  // One list may mix both envelope forms, and white space around it is accepted.
  auto list = read_server_message_list(R"( [{"type":"keepalive_ack"}, ["vaults_changed"]] )");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].kind, ServerMessageKind::VaultsChanged);
  auto list_refusal = [](std::string_view t) {
    return refusal_of([](std::string_view s) { return read_server_message_list(s); }, t);
  };
  // The position is the end of the refused map, byte 24. In the next case the first message ends
  // at byte 25, so the empty object after the comma closes at byte 28. An empty list is valid.
  EXPECT_EQ(list_refusal(R"({"type":"keepalive_ack"})"), "invalid type: map, expected a sequence at line 1 column 24");
  EXPECT_EQ(list_refusal(R"([{"type":"keepalive_ack"},{}])"), "missing field `type` at line 1 column 28");
  EXPECT_EQ(list_refusal(R"([{"type":"keepalive_ack"}] 1)"), "trailing characters at line 1 column 28");
  EXPECT_EQ(list_refusal("[]"), "");
}

// With no fallback kind, an unknown tag is refused with the full list of names. The list is built
// here from the same kinds.def table, in its order, with the alias placed right after its kind.
TEST(Envelope, PeerMessagesHaveNoFallback) {
  std::vector<std::string_view> tags;
// The macro has to be defined before the include, which then expands to one push_back per kind
// inside this function.
#define WENDRO_KIND(Name, tag, shape) tags.push_back(tag);
#include "protocol/peer_message/kinds.def"
#undef WENDRO_KIND
  std::string expected = "unknown variant `nope`, expected one of ";
  for (std::string_view t : tags) {
    expected += "`" + std::string(t) + "`, ";
    if (t == "session_update") expected += "`session_upserted`, ";
  }
  // Drops the last comma and space; the position is appended only afterwards.
  expected.resize(expected.size() - 2);
  auto peer = [](std::string_view t) { return refusal_of([](std::string_view s) { return read_peer_message(s); }, t); };
  EXPECT_EQ(peer(R"({"type":"nope"})"), expected + " at line 1 column 14");
  // Each name brings two backticks. The 103 names include the alias, so adding a kind or an alias
  // means raising the 104.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '`'), 2 * 104);  // `nope` and 103 names

  // The alias reaches the payload reader of its kind (its write-back is tested with the kind).
  EXPECT_EQ(peer(R"({"type":"session_upserted"})"), "missing field `session`");
  EXPECT_EQ(peer(R"(["peer_hello"])"), "invalid type: sequence, expected struct variant PeerMessage::PeerHello");
  EXPECT_EQ(peer(R"(["peer_hello_ack",1])"), "invalid type: sequence, expected struct variant PeerMessage::PeerHelloAck");
  EXPECT_EQ(peer(R"(["restart_node",1])"), "invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(peer(R"({"type":"commit_staged_update","x":1})"), "");
}

}  // namespace
}  // namespace wendro::rectest
