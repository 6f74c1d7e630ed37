/*
 * Checks how service types and records are turned into what avahi accepts, and what happens when
 * no responder can be created. The first two tests call the conversion functions directly and need
 * no daemon. The last one points the process at a bus socket that does not exist, then follows the
 * failure from create_avahi_responder through register_mdns into the log.
 */
#include "daemon/mdns/mdns_avahi.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "log_capture.hpp"

namespace wendro::daemon::mdns {
namespace {

TEST(AvahiServiceType, SplitsTypeFromDomain) {
  struct Case {
    std::string_view text;
    std::optional<AvahiServiceType> want;
  };
  // The final dot is optional, a missing domain becomes "local", and everything after the second
  // label is the domain. Refused are a single label, a first label without an underscore and a
  // protocol other than _tcp or _udp.
  const Case cases[] = {
      {"_wendro._tcp.local.", AvahiServiceType{"_wendro._tcp", "local"}},
      {"_zaph._tcp.local", AvahiServiceType{"_zaph._tcp", "local"}},
      {"_wendro._tcp", AvahiServiceType{"_wendro._tcp", "local"}},
      {"_wendro._udp.example.org.", AvahiServiceType{"_wendro._udp", "example.org"}},
      {"", std::nullopt},
      {"_wendro", std::nullopt},
      {"wendro._tcp.local.", std::nullopt},
      {"_wendro._sctp.local.", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = avahi_service_type(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text << " -> " << got->type << " in " << got->domain;
    }
  }
}

TEST(AvahiRecord, RefusesWhatAvahiCannotAnnounce) {
  // This record sits exactly on the limits: a 63-byte instance name, and "node_id=" (8 bytes) plus
  // 247 bytes of value, 255 in all. One byte more on either must fail.
  const ServiceRecord good{.service_type = "_wendro._tcp.local.",
                           .instance_name = std::string(63, 'n'),
                           .host_name = "n.local.",
                           .addresses = {},
                           .port = 9178,
                           .properties = {{"node_id", std::string(255 - 8, 'v')}}};
  ASSERT_TRUE(avahi_record(good));

  struct Case {
    const char* name;
    void (*spoil)(ServiceRecord&);
  };
  // The explicit length 3 keeps the NUL inside the string; without it the value would end at "a".
  const Case cases[] = {
      {"bad type", [](ServiceRecord& r) { r.service_type = "wendro"; }},
      {"empty instance", [](ServiceRecord& r) { r.instance_name.clear(); }},
      {"64-byte instance", [](ServiceRecord& r) { r.instance_name = std::string(64, 'n'); }},
      {"explicit address", [](ServiceRecord& r) { r.addresses.push_back(boost::asio::ip::make_address("10.0.0.1")); }},
      {"empty key", [](ServiceRecord& r) { r.properties = {{"", "x"}}; }},
      {"key with =", [](ServiceRecord& r) { r.properties = {{"a=b", "x"}}; }},
      {"NUL in value", [](ServiceRecord& r) { r.properties = {{"k", std::string("a\0b", 3)}}; }},
      {"256-byte item", [](ServiceRecord& r) { r.properties[0].value.push_back('v'); }},
  };
  for (const auto& c : cases) {
    // Each case spoils a fresh copy, so a refusal has just one cause.
    auto r = good;
    c.spoil(r);
    EXPECT_FALSE(avahi_record(r)) << c.name;
  }
}

// With no system bus to reach, creating the responder fails and start-up logs one warning.
TEST(AvahiResponder, NoReachableDaemonIsAnInitFailure) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/wendro-test/system_bus_socket", 1);
  auto responder = create_avahi_responder();
  ASSERT_FALSE(responder);
  EXPECT_NE(responder.error().to_string().find("cannot connect to avahi-daemon"), std::string::npos)
      << responder.error().to_string();

  // Capturing starts after the direct call above, so only what register_mdns logs is counted.
  LogCapture log;
  EXPECT_EQ(register_mdns({.bind = "0.0.0.0", .port = 9178}, create_avahi_responder), nullptr);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::warn);
  EXPECT_TRUE(lines[0].text.starts_with("mDNS init failed error=\"cannot connect to avahi-daemon: ")) << lines[0].text;
}

}  // namespace
}  // namespace wendro::daemon::mdns
