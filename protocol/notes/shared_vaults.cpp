#include "protocol/notes/shared_vaults.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// The storage keys are written in full (the receiving node needs them) but never printed.
REC_RECORD(VaultS3Config, F(enabled).def(), F(bucket).opt_or_none(), F(prefix).opt_or_none(),
           F(endpoint).opt_or_none(), F(region).opt_or_none(), F(access_key).opt_or_none().secret(),
           F(secret_key).opt_or_none().secret(), F(sync_interval_secs).def())
REC_RECORD(SharedVaultConfig, F(id).req(), F(name).req(), F(nodes).def(), F(s3).opt_or_none())
REC_RECORD(SharedVaults, F(vaults).def(), F(updated_at).def())
REC_RECORD(VaultSummary, F(id).req(), F(name).req(), F(held).req(), F(nodes).req(), F(sync_enabled).req(),
           F(resolved_dir).opt_or_none().omit_absent())

}  // namespace wendro
