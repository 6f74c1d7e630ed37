#include "daemon/mdns/mdns_avahi.hpp"

#include <vector>

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/mdns/avahi_support.hpp"

namespace wendro::daemon::mdns {
namespace {

const Log& avahi_log() {
  static const Log log("wendro_daemon::mdns");
  return log;
}

// The service's TXT items in record order (Avahi's list adds at the front).
AvahiStringList* txt_list(const std::vector<TxtProperty>& properties) {
  AvahiStringList* list = nullptr;
  for (const auto& p : properties) list = api().string_list_add_pair(list, p.key.c_str(), p.value.c_str());
  return api().string_list_reverse(list);
}

class AvahiResponder final : public Responder {
 public:
  static Result<std::unique_ptr<Responder>> create() {
    if (auto loaded = avahi_library(); !loaded) return std::unexpected(loaded.error());
    std::unique_ptr<AvahiResponder> r(new AvahiResponder);
    r->poll_ = api().threaded_poll_new();
    if (!r->poll_) return fail("cannot create the mDNS event loop");
    int error = 0;
    r->client_ = api().client_new(api().threaded_poll_get(r->poll_), AvahiClientFlags(0), on_client_state, r.get(), &error);
    if (!r->client_) return std::unexpected(avahi_error(error).context("cannot connect to avahi-daemon"));
    if (api().threaded_poll_start(r->poll_) < 0) return fail("cannot start the mDNS event thread");
    r->running_ = true;
    return r;
  }

  ~AvahiResponder() override { shutdown(); }

  Result<ServiceRecord> build_record(std::string_view service_type, std::string_view instance_name,
                                     std::string_view host_name, std::span<const boost::asio::ip::address> addresses,
                                     std::uint16_t port, std::span<const TxtProperty> properties) override {
    return avahi_record({.service_type = std::string(service_type),
                         .instance_name = std::string(instance_name),
                         .host_name = std::string(host_name),
                         .addresses = {addresses.begin(), addresses.end()},
                         .port = port,
                         .properties = {properties.begin(), properties.end()}});
  }

  Result<void> register_service(const ServiceRecord& record) override {
    auto type = avahi_service_type(record.service_type);
    if (!type) return std::unexpected(std::move(type.error()));
    PollLock lock(running_ ? poll_ : nullptr);
    if (!client_) return fail("the mDNS responder is shut down");
    auto service = std::make_unique<Service>(Service{.owner = this,
                                                     .record = record,
                                                     .type = std::move(*type),
                                                     .name = record.instance_name});
    service->group = api().entry_group_new(client_, on_group_state, service.get());
    if (!service->group) return std::unexpected(avahi_error(api().client_errno(client_)));
    // While avahi-daemon is still settling its host name, the service waits and is published
    // from the state callback once the daemon runs.
    if (state_ == AVAHI_CLIENT_S_RUNNING) {
      if (int err = publish(*service); err < 0) {
        api().entry_group_free(service->group);
        return std::unexpected(avahi_error(err));
      }
    }
    services_.push_back(std::move(service));
    return {};
  }

  void shutdown() override {
    if (running_) api().threaded_poll_stop(poll_);
    running_ = false;
    // Freeing the client frees its entry groups, which withdraws their services.
    if (client_) api().client_free(client_);
    client_ = nullptr;
    services_.clear();
    if (poll_) api().threaded_poll_free(poll_);
    poll_ = nullptr;
  }

 private:
  struct Service {
    AvahiResponder* owner;
    ServiceRecord record;
    AvahiServiceType type;
    std::string name;  // the instance name announced; changes when the name is taken
    AvahiEntryGroup* group = nullptr;
    bool published = false;
  };

  AvahiResponder() = default;

  static void rename(Service& s) {
    char* next = api().alternative_service_name(s.name.c_str());
    if (!next) return;
    s.name = next;
    api().free(next);
  }

  // Adds the service to its empty entry group and commits it. A name already used by a
  // service of this machine gives way to the next alternative name.
  static int publish(Service& s) {
    constexpr int kMaxRenames = 16;
    for (int attempt = 0; attempt <= kMaxRenames; ++attempt) {
      AvahiStringList* txt = txt_list(s.record.properties);
      // No host name: Avahi publishes address records only for its own host name, which can
      // differ from the machine's (first label only, or renamed after a clash), and a service
      // naming a host without addresses cannot be resolved.
      int err = api().entry_group_add_service_strlst(s.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                     s.name.c_str(), s.type.type.c_str(), s.type.domain.c_str(),
                                                     nullptr, s.record.port, txt);
      api().string_list_free(txt);
      if (err == AVAHI_ERR_COLLISION) {
        api().entry_group_reset(s.group);
        rename(s);
        continue;
      }
      if (err < 0) return err;
      if (err = api().entry_group_commit(s.group); err < 0) {
        api().entry_group_reset(s.group);
        return err;
      }
      s.published = true;
      return 0;
    }
    return AVAHI_ERR_COLLISION;
  }

  // Runs on the event thread (and once inside avahi_client_new) with the loop's lock held.
  static void on_client_state(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<AvahiResponder*>(userdata);
    self->state_ = state;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        for (auto& s : self->services_)
          if (!s->published)
            if (int err = publish(*s); err < 0)
              avahi_log().warn("mDNS registration failed",
                               {kv("service_type", s->record.service_type), kv("error", api().strerror(err))});
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // avahi-daemon is (re)establishing its host name: withdraw, and publish again once
        // it runs, so that the services point at the host name it ends up with.
        for (auto& s : self->services_)
          if (s->published) {
            api().entry_group_reset(s->group);
            s->published = false;
          }
        break;
      case AVAHI_CLIENT_FAILURE:
        avahi_log().warn("mDNS responder failed; the daemon is no longer announced",
                         {kv("error", api().strerror(api().client_errno(client)))});
        break;
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }

  static void on_group_state(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto& s = *static_cast<Service*>(userdata);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        avahi_log().debug("mDNS service established", {kv("service_type", s.record.service_type), kv("name", s.name)});
        break;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host announces the same name: take the next alternative and publish again.
        rename(s);
        avahi_log().warn("mDNS service name taken on the network; renamed",
                         {kv("service_type", s.record.service_type), kv("name", s.name)});
        api().entry_group_reset(group);
        s.published = false;
        if (int err = publish(s); err < 0)
          avahi_log().warn("mDNS registration failed",
                           {kv("service_type", s.record.service_type), kv("error", api().strerror(err))});
        break;
      }
      case AVAHI_ENTRY_GROUP_FAILURE:
        avahi_log().warn("mDNS service failed", {kv("service_type", s.record.service_type),
                                                 kv("error", api().strerror(api().client_errno(
                                                                 api().entry_group_get_client(group))))});
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  bool running_ = false;  // the event thread runs
  AvahiClientState state_ = AVAHI_CLIENT_CONNECTING;
  std::vector<std::unique_ptr<Service>> services_;  // stable addresses: the callbacks hold them
};

bool printable_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (c < 0x20 || c > 0x7e || c == '=') return false;
  return true;
}

}  // namespace

Result<AvahiServiceType> avahi_service_type(std::string_view service_type) {
  if (auto loaded = avahi_library(); !loaded) return std::unexpected(loaded.error());
  std::string_view t = service_type;
  if (t.ends_with('.')) t.remove_suffix(1);
  // The type is the first two labels ("_name._tcp"); what follows is the domain.
  auto first = t.find('.');
  auto second = first == std::string_view::npos ? first : t.find('.', first + 1);
  AvahiServiceType out{.type = std::string(t.substr(0, second)), .domain = "local"};
  if (second != std::string_view::npos) out.domain = std::string(t.substr(second + 1));
  if (!api().is_valid_service_type_strict(out.type.c_str()) || out.domain.empty() ||
      !api().is_valid_domain_name(out.domain.c_str()))
    return failf("invalid mDNS service type {:?}", service_type);
  return out;
}

Result<ServiceRecord> avahi_record(ServiceRecord record) {
  if (auto type = avahi_service_type(record.service_type); !type) return std::unexpected(std::move(type.error()));
  if (!api().is_valid_service_name(record.instance_name.c_str()) ||
      record.instance_name.find('\0') != std::string::npos)
    return failf("invalid mDNS instance name {:?}: 1 to 63 bytes", record.instance_name);
  if (!record.addresses.empty()) return fail("the mDNS responder announces the addresses of its own host");
  for (const auto& p : record.properties) {
    if (!printable_key(p.key)) return failf("invalid mDNS TXT key {:?}", p.key);
    if (p.value.find('\0') != std::string::npos) return failf("mDNS TXT value of {:?} holds a NUL byte", p.key);
    if (p.key.size() + 1 + p.value.size() > 255) return failf("mDNS TXT item {:?} does not fit in 255 bytes", p.key);
  }
  return record;
}

Result<std::unique_ptr<Responder>> create_avahi_responder() { return AvahiResponder::create(); }

}  // namespace wendro::daemon::mdns
