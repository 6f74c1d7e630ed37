/*
 * Runs register_mdns against a fake responder and compares the records it receives and the log
 * lines it causes. A test sets behaviour_, calls run(), then reads journal_ and the captured log.
 * The journal belongs to the fixture and not to the responder, so it can still be read after
 * register_mdns has given the responder up. The handle that run() returns keeps the fake alive,
 * and is null when nothing was announced.
 */
#include "daemon/mdns/mdns_registration.hpp"

#include <gtest/gtest.h>

#include <set>

#include "log_capture.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::mdns {
namespace {

constexpr std::string_view kNodeId = "5f0c6b1e-3a2d-4c8e-9b7a-0d1e2f3a4b5c";

// What the fake responder was asked to do, kept after the responder itself is gone.
struct Journal {
  // Counts calls of the factory, including those that are then made to fail.
  int created = 0;
  std::vector<ServiceRecord> built;
  std::vector<ServiceRecord> registered;
  int shutdowns = 0;
};

// With the defaults everything succeeds. The sets hold full service types, such as
// "_zaph._tcp.local.", exactly as they reach build_record.
struct FakeBehaviour {
  bool fail_create = false;
  std::set<std::string> fail_build;     // service types whose record cannot be built
  std::set<std::string> fail_register;  // service types whose registration fails
};

class FakeResponder final : public Responder {
 public:
  // The journal is shared by reference, but the behaviour is copied: changing the fixture's
  // behaviour_ later does not affect a responder that already exists.
  FakeResponder(Journal& journal, const FakeBehaviour& behaviour) : journal_(journal), behaviour_(behaviour) {}

  Result<ServiceRecord> build_record(std::string_view service_type, std::string_view instance_name,
                                     std::string_view host_name, std::span<const boost::asio::ip::address> addresses,
                                     std::uint16_t port, std::span<const TxtProperty> properties) override {
    ServiceRecord r{.service_type = std::string(service_type),
                    .instance_name = std::string(instance_name),
                    .host_name = std::string(host_name),
                    .addresses = {addresses.begin(), addresses.end()},
                    .port = port,
                    .properties = {properties.begin(), properties.end()}};
    // Noted before the failure check, so built also lists the types whose record is then refused.
    journal_.built.push_back(r);
    if (behaviour_.fail_build.contains(r.service_type)) return fail("bad record");
    return r;
  }
  Result<void> register_service(const ServiceRecord& record) override {
    // A refused record returns before it is noted, so registered holds accepted records only.
    if (behaviour_.fail_register.contains(record.service_type)) return fail("refused");
    journal_.registered.push_back(record);
    return {};
  }
  // Counts explicit calls only; destroying the fake adds nothing. A count of 1 therefore means
  // that shutdown() itself was called.
  void shutdown() override { ++journal_.shutdowns; }

 private:
  Journal& journal_;
  FakeBehaviour behaviour_;
};

class MdnsRegistration : public ::testing::Test {
 protected:
  // A host of nullopt stands for a host name that cannot be read; a missing node_id stands for a
  // node outside a cluster.
  std::unique_ptr<Responder> run(std::string_view bind, std::optional<std::string> node_id = std::nullopt,
                                 std::optional<std::string> host = "host-a") {
    ResponderFactory create = [this]() -> Result<std::unique_ptr<Responder>> {
      ++journal_.created;
      if (behaviour_.fail_create) return fail("no responder here");
      return std::make_unique<FakeResponder>(journal_, behaviour_);
    };
    return register_mdns({.bind = bind, .port = 9178, .cluster_node_id = std::move(node_id)}, create,
                         [host] { return host; });
  }
  // Builds the whole expected line, for instance: mDNS service registered as host-a
  // service_type="_zaph._tcp.local." port=9178.
  static LoggedLine info(std::string_view type, std::string_view instance = "host-a") {
    return {LogLevel::info, "wendro_daemon",
            fmt::format("mDNS service registered as {} service_type=\"{}\" port=9178", instance, type)};
  }

  LogCapture log_;
  Journal journal_;
  FakeBehaviour behaviour_;
};

TEST_F(MdnsRegistration, LoopbackBindAnnouncesNothingAndLogsNothing) {
  for (std::string_view bind : {"127.0.0.1", "localhost", " LocalHost ", "127.5.5.5", "::1", "[::1]"}) {
    EXPECT_EQ(run(bind), nullptr) << bind;
  }
  // The decision falls before the factory is called, so no responder is ever created for these
  // binds.
  EXPECT_EQ(journal_.created, 0);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(MdnsRegistration, OtherBindsRegisterBothTypesLegacyFirst) {
  // An unparsable bind is not known to be loopback, so it announces too.
  for (std::string_view bind : {"0.0.0.0", "::", "192.168.1.20", "not an address"}) {
    SCOPED_TRACE(bind);
    journal_ = {};
    // A new capture for each bind keeps the lines apart. Its destructor installs no sinks and does
    // not bring log_ back, so the loop has to read this log and not the fixture's.
    LogCapture log;
    auto handle = run(bind);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(journal_.shutdowns, 0);
    ASSERT_EQ(journal_.registered.size(), 2u);
    EXPECT_EQ(journal_.registered[0].service_type, "_zaph._tcp.local.");
    EXPECT_EQ(journal_.registered[1].service_type, "_wendro._tcp.local.");
    // The comparison covers the whole log: one line for each type, in the order of registration,
    // and nothing else.
    EXPECT_EQ(log.lines(), (std::vector{info("_zaph._tcp.local."), info("_wendro._tcp.local.")}));
  }
}

TEST_F(MdnsRegistration, RecordCarriesInstanceHostPortAndNodeIdOnlyInClusterMode) {
  auto standalone = run("0.0.0.0");
  ASSERT_EQ(journal_.registered.size(), 2u);
  EXPECT_EQ(journal_.registered[0], (ServiceRecord{.service_type = "_zaph._tcp.local.",
                                                   .instance_name = "host-a",
                                                   .host_name = "host-a.local.",
                                                   .addresses = {},
                                                   .port = 9178,
                                                   .properties = {}}));
  EXPECT_TRUE(journal_.registered[1].properties.empty());

  // The first handle still refers to journal_. Assigning to it empties the same object, so that
  // reference stays valid.
  journal_ = {};
  auto clustered = run("0.0.0.0", std::string(kNodeId));
  ASSERT_EQ(journal_.registered.size(), 2u);
  for (const auto& r : journal_.registered)
    EXPECT_EQ(r.properties, (std::vector<TxtProperty>{{"node_id", std::string(kNodeId)}})) << r.service_type;
}

TEST_F(MdnsRegistration, UnreadableHostNameGivesOneUuidInstance) {
  auto handle = run("0.0.0.0", std::nullopt, std::nullopt);
  ASSERT_EQ(journal_.registered.size(), 2u);
  const auto& instance = journal_.registered[0].instance_name;
  auto parsed = Uuid::parse(instance);
  ASSERT_TRUE(parsed) << instance;
  EXPECT_EQ(parsed->to_string(), instance);  // lower case, hyphenated
  // The generated UUID takes the place of the host name too, so both names in the record agree.
  EXPECT_EQ(journal_.registered[0].host_name, instance + ".local.");
  // One UUID serves both types; a new one for each would make the same node look like two
  // instances.
  EXPECT_EQ(journal_.registered[1].instance_name, instance);
  EXPECT_EQ(log_.lines().front(), info("_zaph._tcp.local.", instance));
}

TEST_F(MdnsRegistration, OneFailingTypeStillRegistersTheOther) {
  struct Case {
    const char* name;
    FakeBehaviour behaviour;
    std::string registered;
    LoggedLine warning;
  };
  // The two cases fail at different steps, one while building the record and one while registering
  // it, and each step has its own warning text.
  const Case cases[] = {
      {"legacy record cannot be built",
       {.fail_build = {"_zaph._tcp.local."}},
       "_wendro._tcp.local.",
       {LogLevel::warn, "wendro_daemon",
        "mDNS ServiceInfo creation failed service_type=\"_zaph._tcp.local.\" error=\"bad record\""}},
      {"current type refused",
       {.fail_register = {"_wendro._tcp.local."}},
       "_zaph._tcp.local.",
       {LogLevel::warn, "wendro_daemon",
        "mDNS registration failed service_type=\"_wendro._tcp.local.\" error=\"refused\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_ = {};
    behaviour_ = c.behaviour;
    LogCapture log;
    auto handle = run("0.0.0.0");
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(journal_.shutdowns, 0);
    ASSERT_EQ(journal_.registered.size(), 1u);
    EXPECT_EQ(journal_.registered[0].service_type, c.registered);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The lines are searched for and not compared in order, because the order differs: the legacy
    // type goes first, so its warning precedes the success, while a refused current type warns
    // after it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.warning), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), info(c.registered)), lines.end());
  }
}

TEST_F(MdnsRegistration, NoSuccessShutsTheResponderDown) {
  // Each type fails at a different step, so neither kind of failure may be mistaken for a success.
  behaviour_ = {.fail_build = {"_zaph._tcp.local."}, .fail_register = {"_wendro._tcp.local."}};
  EXPECT_EQ(run("0.0.0.0"), nullptr);
  EXPECT_EQ(journal_.shutdowns, 1);
  EXPECT_EQ(journal_.built.size(), 2u);  // the second type was still tried
}

TEST_F(MdnsRegistration, ResponderThatCannotStartIsOneWarning) {
  behaviour_.fail_create = true;
  EXPECT_EQ(run("0.0.0.0"), nullptr);
  // Without a responder no type is tried, so this is the only line and there is no warning per
  // type.
  EXPECT_EQ(log_.lines(),
            (std::vector<LoggedLine>{{LogLevel::warn, "wendro_daemon", "mDNS init failed error=\"no responder here\""}}));
}

}  // namespace
}  // namespace wendro::daemon::mdns
