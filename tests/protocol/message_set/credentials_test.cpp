// No debug form of any message, and no description of a request, shows a credential. Every
// populated round-trip line of the three sets is walked along its payload's declaration; each
// text under a field marked secret (at any depth: a nested record's own secret counts too) is
// replaced by a marker, the message is read again and printed, and the marker must not appear.
// The kinds known to carry one must have one marked (tests/protocol/forge checks that every
// field named after a credential is marked).

#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "protocol/client_message/client_message.hpp"
#include "protocol/message_set/message_set.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/rec/desc.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/json/parser.hpp"
#include "util/json/writer.hpp"

namespace wendro {
namespace {

constexpr std::string_view kMarker = "CRED";

// Puts a marker into every text under a secret field. The markers are valid base64, so a
// secret held as bytes still reads.
class Marker {
 public:
  int placed = 0;

  void record(const rec::RecordDesc& d, json::Value& obj, bool secret) {
    if (!obj.is_object()) return;
    for (const rec::FieldDesc& f : d.fields) {
      if (f.flatten) {
        value(*f.ops, obj, secret || f.secret);
        continue;
      }
      for (json::Member& m : obj.as_object())
        if (m.key == f.key) value(*f.ops, m.value, secret || f.secret);
    }
  }

  void value(const rec::Ops& ops, json::Value& v, bool secret) {
    switch (ops.shape) {
      case rec::Shape::scalar:
        if (secret && v.is_string() && (ops.expecting == "a string" || ops.expecting == "path string"))
          v = json::Value(fmt::format("{}{:04}", kMarker, ++placed));
        return;
      case rec::Shape::any:
        if (secret) strings(v);
        return;
      case rec::Shape::optional:
      case rec::Shape::patch:
        if (!v.is_null()) value(*ops.inner, v, secret);
        return;
      case rec::Shape::list:
      case rec::Shape::set:
      case rec::Shape::array:
        if (v.is_array())
          for (json::Value& e : v.as_array()) value(*ops.inner, e, secret);
        return;
      case rec::Shape::pair:
        if (v.is_array() && v.as_array().size() == 2) {
          value(*ops.inner, v.as_array()[0], secret);
          value(*ops.second, v.as_array()[1], secret);
        }
        return;
      case rec::Shape::map:
        if (v.is_object())
          for (json::Member& m : v.as_object()) value(*ops.inner, m.value, secret);
        return;
      case rec::Shape::record:
        record(*static_cast<const rec::RecordDesc*>(ops.desc), v, secret);
        return;
      case rec::Shape::tagged:
        tagged(*static_cast<const rec::TaggedDesc*>(ops.desc), v, secret);
        return;
      case rec::Shape::enumeration:
        return;
    }
  }

 private:
  void tagged(const rec::TaggedDesc& d, json::Value& v, bool secret) {
    if (!v.is_object()) return;
    const json::Value* tag = v.find(d.tag_key);
    if (!tag || !tag->is_string()) return;
    const int i = d.find(tag->as_string());
    if (i >= 0 && d.variants[static_cast<std::size_t>(i)].payload)
      record(*d.variants[static_cast<std::size_t>(i)].payload, v, secret);
  }

  void strings(json::Value& v) {
    if (v.is_string()) v = json::Value(fmt::format("{}{:04}", kMarker, ++placed));
    if (v.is_array())
      for (json::Value& e : v.as_array()) strings(e);
    if (v.is_object())
      for (json::Member& m : v.as_object()) strings(m.value);
  }
};

std::vector<std::string> lines_of(std::string_view file) {
  std::ifstream in(std::string(WENDRO_TEST_SOURCE_DIR) + "/protocol/" + std::string(file));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct SetCase {
  const rec::MessageSet& set;
  std::string_view file;
  // Kinds whose payload carries a credential; each must have one marked, once declared.
  std::vector<std::string_view> with_credentials;
};

// The kind names whose line had a credential marked.
std::set<std::string_view> check_set(const SetCase& c) {
  std::set<std::string_view> marked;
  const std::vector<std::string> lines = lines_of(c.file);
  EXPECT_FALSE(lines.empty()) << c.file;
  for (const std::string& line : lines) {
    auto m = rec::read_message(c.set, line);
    if (!m) continue;  // the round-trip tests report it
    const rec::RecordDesc* payload = c.set.payload(m->kind);
    if (!payload) continue;
    auto v = json::parse(line);
    if (!v) {
      ADD_FAILURE() << line;
      continue;
    }
    Marker marker;
    marker.record(*payload, *v, false);
    if (marker.placed == 0) continue;
    const std::string marked_text = json::to_compact(*v);
    auto again = rec::read_message(c.set, marked_text);
    if (!again) {
      ADD_FAILURE() << marked_text << ": " << again.error().message();
      continue;
    }
    const std::string_view name = c.set.kinds()[m->kind].name;
    marked.insert(name);
    for (bool expanded : {false, true}) {
      const std::string shown = rec::debug_message(c.set, again->kind, again->payload, expanded);
      EXPECT_EQ(shown.find(kMarker), std::string::npos) << name << ": " << shown;
      EXPECT_NE(shown.find("<redacted>"), std::string::npos) << name << ": " << shown;
    }
    if (&c.set == &client_message_set()) {
      auto request = read_client_message(marked_text);
      const std::string described = request ? describe_client_message(*request) : std::string();
      EXPECT_EQ(described.find(kMarker), std::string::npos) << name << ": " << described;
    }
  }
  return marked;
}

TEST(Credentials, NoDebugFormOrRequestDescriptionShowsOne) {
  const SetCase sets[] = {
      {client_message_set(),
       "client_message/round_trip.jsonl",
       {"Auth", "PairProof", "InitCluster", "SetNotesSettings", "SetOpenRouterSettings", "SaveSshConnection",
        "InstallSshKey", "SaveSshCredential", "SetVoiceConfig", "SetGithubToken", "CreateGithubAppFromManifest",
        "SetGithubApp", "SetAzureDevopsToken", "SetGitlabToken", "JoinFactoryShare", "AcceptFactoryShare",
        "ImportToggl", "SetRemoteUpdateSettings", "SetPairingSecret", "DaemonSelfUpdateFromUrl",
        "ClusterSelfUpdateFromUrl", "RelayDaemonSelfUpdateFromUrl"}},
      {server_message_set(),
       "server_message/server_round_trip.jsonl",
       {"AuthResult", "PairResult", "PairingSecretSet", "ClusterConfig", "WatchTokenCreated", "RemoteUpdateSettings",
        "FactoryShareJoined"}},
      {peer_message_set(),
       "peer_message/peer_round_trip.jsonl",
       {"SyncForgeSecret", "SelfUpdateFromUrl", "RotateClusterToken", "ForwardedRequest", "ForwardedResponse"}},
  };
  for (const SetCase& c : sets) {
    SCOPED_TRACE(c.file);
    const std::set<std::string_view> marked = check_set(c);
    for (std::string_view name : c.with_credentials) {
      bool declared = false;
      for (std::size_t i = 0; i < c.set.kinds().size(); ++i)
        if (c.set.kinds()[i].name == name) declared = c.set.payload(i) != nullptr;
      if (declared) {
        EXPECT_TRUE(marked.contains(name)) << name << " has no credential marked in its round-trip line";
      }
    }
  }
}

}  // namespace
}  // namespace wendro
