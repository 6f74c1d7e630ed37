#include "daemon/config/sections/network.hpp"

#include "daemon/config/defaults.hpp"
#include "protocol/rec/declare.hpp"

namespace wendro::pairing {
REC_ENUM(PairingKind, V(generated, "generated"), V(custom, "custom"))
}

namespace wendro::config {

REC_RECORD(TunnelSection, F(enabled).def(), F(enabled_updated_at).def(), F(secret_key).def().secret().read_only(),
           F(relay_url).def(), F(trusted_web_relays).def())

REC_RECORD(TransportSection, F(plaintext_networks).def())

namespace {
void default_manifest(void* member) { *static_cast<std::optional<std::string>*>(member) = default_manifest_url(); }
}  // namespace

REC_RECORD(UpdateSection, F(manifest_url).default_fn(default_manifest), F(channel).def().read_only(),
           F(token).def().secret(), F(auto_check).def(), F(interval_secs).def(), F(auto_install).def(),
           F(fetch_flags).def(), F(flags_interval_secs).def())

REC_RECORD(PairingSection, F(verifier).def().secret(), F(salt).def(), F(iterations).def(), F(kind).req(),
           F(created_at).req(), F(expires_at).def(), F(single_use).def(), F(weak).def())

}  // namespace wendro::config
