// The install's pairing: the `[pairing]` section made from a code, a code file or a password,
// the summary and its pairing link, and the `/identify` probes of the local daemon, against
// loopback listeners that answer, close at once or stay silent.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "client/install/identify_probe.hpp"
#include "client/install/pairing_section.hpp"
#include "client/install/pairing_summary.hpp"
#include "client/install/prompts.hpp"
#include "tests/client/scripted_daemon.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/util/platform/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/pairing/pairing_secret.hpp"
#include "util/toml/parser.hpp"

namespace wendro::client::install {
namespace {

namespace fs = std::filesystem;

TEST(PairingSection, ACodeFileIsReadOnceAndGivesASingleUseCodeForADay) {
  platform::testing::TempDir dir;
  testing::CapturedConsole console;
  const fs::path file = dir.path() / "pairing-code";
  std::ofstream(file) << "  abcde-fghjk-mnpqr-stvwx\n";
  auto p = read_pairing_code_file(file, console.console);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(p->from_file);
  EXPECT_EQ(p->code, "ABCDE-FGHJK-MNPQR-STVWX");
  EXPECT_EQ(*p->expires_at - p->created_at, 86400000);
  const std::string section = render_pairing_section(*p);
  auto doc = toml::parse(section);
  ASSERT_TRUE(doc);
  const auto* t = doc->find("pairing");
  EXPECT_EQ(t->find("kind")->as_string(), "generated");
  EXPECT_TRUE(t->find("single_use")->as_bool());
  EXPECT_EQ(t->find("iterations")->as_integer(), 600000);
  EXPECT_EQ(t->find("verifier")->as_string().size(), 44u);
  EXPECT_EQ(t->find("salt")->as_string().size(), 24u);
  EXPECT_TRUE(section.ends_with("weak = false\n"));
  // The stored verifier is the derivation of the normalised code with the stored salt.
  auto salt = base64::decode(t->find("salt")->as_string());
  ASSERT_TRUE(salt);
  pairing::Salt s{};
  std::copy(salt->begin(), salt->end(), s.begin());
  auto expected = pairing::pbkdf2_derive("ABCDEFGHJKMNPQRSTVWX", s, 600000);
  ASSERT_TRUE(expected);
  EXPECT_EQ(t->find("verifier")->as_string(), base64::encode(*expected));

  // A short code fails, and its file is gone all the same.
  std::ofstream(file) << "ABCDE-FGHJK-MNPQR-STVW\n";
  auto bad = read_pairing_code_file(file, console.console);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain().front(), "the pairing code in " + file.string());
  EXPECT_FALSE(fs::exists(file));
  auto missing = read_pairing_code_file(file, console.console);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain().front(), "reading the pairing code from " + file.string());
}

TEST(PairingSection, APasswordIsReusableAndReplacesAFormerSectionWhole) {
  EXPECT_FALSE(new_pairing(true, std::string(15, 'p'), 1));
  auto p = new_pairing(true, std::string(16, 'p'), 1700000000000);
  ASSERT_TRUE(p) << p.error().to_string();
  const std::string section = render_pairing_section(*p);
  EXPECT_NE(section.find("kind = \"custom\"\n"), std::string::npos);
  EXPECT_EQ(section.find("expires_at"), std::string::npos);
  EXPECT_NE(section.find("single_use = false\n"), std::string::npos);

  auto merged = insert_pairing_section("port = 9178\n[pairing]\nold_key = 1\nkind = \"generated\"\n", *p);
  ASSERT_TRUE(merged) << merged.error().to_string();
  auto doc = toml::parse(*merged);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("port")->as_integer(), 9178);
  EXPECT_EQ(doc->find("pairing")->find("old_key"), nullptr);
  EXPECT_EQ(doc->find("pairing")->find("kind")->as_string(), "custom");
  EXPECT_EQ(insert_pairing_section("port = = 1", *p).error().chain().front(), "the local node config is not valid TOML");
}

TEST(InstallAnswers, CommaListsArePiecesTrimmedWithoutEmptyOnes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_comma_list(""), V{});
  EXPECT_EQ(split_comma_list(" , ,"), V{});
  EXPECT_EQ(split_comma_list(" 10.0.0.2:7443 ,,host-b "), (V{"10.0.0.2:7443", "host-b"}));
}

TEST(PairingSummary, LinkAddressesAndEncoding) {
  struct Case {
    std::string bind;
    std::string address, connect_host;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0", "quenpa:9178", "127.0.0.1"},
      {"", "quenpa:9178", "127.0.0.1"},
      {"::", "quenpa:9178", "::1"},
      {"[::]", "quenpa:9178", "::1"},
      {"fe80::1", "[fe80::1]:9178", "fe80::1"},
      {"[fe80::1]", "[fe80::1]:9178", "fe80::1"},
      {"  192.168.1.20 ", "192.168.1.20:9178", "192.168.1.20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pairing_address(c.bind, 9178, "quenpa"), c.address) << c.bind;
    EXPECT_EQ(local_connect_host(c.bind), c.connect_host) << c.bind;
  }
  EXPECT_EQ(pairing_address("0.0.0.0", 9178, ""), "my-node:9178");
  EXPECT_EQ(pair_link_encode("[fe80::1]:9178"), "%5Bfe80%3A%3A1%5D%3A9178");
  EXPECT_EQ(pair_link_encode("a b-._~é+&=/%"), "a%20b-._~%C3%A9%2B%26%3D%2F%25");
  EXPECT_EQ(pair_link_encode(""), "");
  EXPECT_EQ(pairing_link("id1", "my node", "h:1", std::string("ABCDEFGHJKMNPQRSTVWX")),
            "wendro://pair?v=1&id=id1&name=my%20node&addr=h%3A1&code=ABCDEFGHJKMNPQRSTVWX");
}

TEST(PairingSummary, TheLinesForACodeOrAPasswordWithAndWithoutAnIdentity) {
  const std::string no_link =
      "No pairing link: the daemon did not report its identity yet. `wendro pairing generate` on this node prints a "
      "new code with a link.\n";
  struct Case {
    InstallPairing pairing;
    std::optional<std::string> identity;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt}, std::string("ID"),
       "Pairing: custom password set (reusable, no expiry).\n"
       "Pairing link: wendro://pair?v=1&id=ID&name=n&addr=quenpa%3A9178\n"
       "Whoever knows the password gets full control of this node and the cluster.\n"},
      {{std::nullopt, std::nullopt}, std::nullopt,
       "Pairing: custom password set (reusable, no expiry).\n"
       "Whoever knows the password gets full control of this node and the cluster.\n" +
           no_link},
      {{std::string("abcde-fghjk-mnpqr-stvwx"), std::nullopt}, std::string("ID"),
       "Pairing code: abcde-fghjk-mnpqr-stvwx\n"
       "Pairing link: wendro://pair?v=1&id=ID&name=n&addr=quenpa%3A9178&code=ABCDEFGHJKMNPQRSTVWX\n"
       "Whoever uses this code gets full control of this node and the cluster.\n"},
      {{std::string("short"), std::nullopt}, std::string("ID"),  // a code that does not normalise stays out
       "Pairing code: short\n"
       "Pairing link: wendro://pair?v=1&id=ID&name=n&addr=quenpa%3A9178\n"
       "Whoever uses this code gets full control of this node and the cluster.\n"},
  };
  for (const auto& c : cases) {
    testing::CapturedConsole console;
    print_pairing_summary(console.console, c.pairing, c.identity, "n", "0.0.0.0", 9178, "quenpa");
    EXPECT_EQ(console.out(), c.text);
  }
  testing::CapturedConsole console;
  print_pairing_summary(console.console, {std::string("ABCDE-FGHJK-MNPQR-STVWX"), std::int64_t{1}}, std::nullopt, "n",
                        "0.0.0.0", 9178, "quenpa");
  const std::string out = console.out();
  EXPECT_NE(out.find("\tExpires: "), std::string::npos) << out;
  EXPECT_NE(out.find(" (single use)\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(no_link));
}

TEST(Prompts, YesNoAnswers) {
  struct Case {
    std::string input;
    bool with_yes_default, with_no_default;
  };
  const std::vector<Case> cases = {
      {" YES \n", true, true}, {"Yes\n", true, true}, {"Y\n", true, true}, {"y\n", true, true},
      {"No\n", false, false},  {"N\n", false, false},  {"no \n", false, false},
      {"yep\n", true, false},  {"nope\n", true, false}, {"1\n", true, false}, {"true\n", true, false},
      {"\n", true, false},     {"", true, false},  // the end of input takes the default
  };
  for (const auto& c : cases) {
    for (bool def : {true, false}) {
      testing::CapturedConsole console;
      std::istringstream in(c.input);
      auto answer = confirm_yes_no("Go? [Y/n]: ", def, console.console, in);
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, def ? c.with_yes_default : c.with_no_default) << c.input;
      EXPECT_EQ(console.out(), "Go? [Y/n]: ");
    }
  }
}

std::string identify_answer(std::string_view body) {
  return wendro::testing::LoopbackHttp::response(200, "OK", body, "Content-Type: application/json\r\n");
}

TEST(IdentifyProbe, TheRawAnswerComesBackByteForByte) {
  std::string seen_host, seen_target;
  wendro::testing::LoopbackHttp server([&](const wendro::testing::HttpRequest& r) {
    seen_host = r.headers.count("host") ? r.headers.at("host") : "";
    seen_target = r.target;
    return identify_answer(R"({"identity":"abc"})");
  });
  auto answer = probe_identify(server.port());
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(*answer, identify_answer(R"({"identity":"abc"})"));
  EXPECT_EQ(seen_target, "/identify");
  EXPECT_EQ(seen_host, "127.0.0.1");  // no port, whatever the port
  EXPECT_EQ(identity_of_answer(*answer), "abc");
}

TEST(IdentifyProbe, AnEmptyAnswerIsNotAFailureButASilentPeerIs) {
  wendro::testing::LoopbackHttp closes([](const wendro::testing::HttpRequest&) { return std::string(); });
  auto empty = probe_identify(closes.port());
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(identity_of_answer(*empty), std::nullopt);

  // A listener that accepts (its backlog does) and never answers: the limit ends the probe.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  auto silent = probe_identify(ntohs(a.sin_port), std::chrono::milliseconds(300));
  EXPECT_FALSE(silent);
  ::close(fd);  // now nothing listens: refused
  EXPECT_FALSE(probe_identify(ntohs(a.sin_port)));
}

TEST(IdentifyProbe, TheInstallWaitsForA200WithAnIdentity) {
  struct Case {
    std::string answer;
    std::optional<std::string> identity;
  };
  const std::vector<Case> cases = {
      {identify_answer(R"({"identity":"node-key"})"), "node-key"},
      {wendro::testing::LoopbackHttp::response(404, "Not Found", R"({"identity":"x"})"), std::nullopt},
      {identify_answer(R"({"identity":7})"), std::nullopt},
      {identify_answer("not json"), std::nullopt},
      {"HTTP/1.1 200 OK\r\n", std::nullopt},  // no end of head
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identity_of_answer(c.answer), c.identity) << c.answer;
    std::atomic<int> asked = 0;
    wendro::testing::LoopbackHttp server([&](const wendro::testing::HttpRequest&) {
      ++asked;
      return c.answer;
    });
    // A deadline already past still makes the one attempt.
    EXPECT_EQ(fetch_daemon_identity("127.0.0.1", server.port(), std::chrono::milliseconds(0)), c.identity) << c.answer;
    EXPECT_EQ(asked, 1);
  }
  // A daemon not ready yet is asked again until the deadline.
  std::atomic<int> asked = 0;
  wendro::testing::LoopbackHttp starting([&](const wendro::testing::HttpRequest&) {
    return ++asked < 3 ? wendro::testing::LoopbackHttp::response(503, "Service Unavailable", "")
                       : identify_answer(R"({"identity":"late"})");
  });
  EXPECT_EQ(fetch_daemon_identity("127.0.0.1", starting.port(), std::chrono::seconds(30)), "late");
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace wendro::client::install
