/*
 * Gives the update settings their serialized form; of these fields, only the token is marked
 * secret.
 */
#include "protocol/update/remote_update_settings.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(RemoteUpdateSettings, F(manifest_url).opt_or_none(), F(token).opt_or_none().secret(),
           F(auto_check).def(), F(interval_secs).def(), F(auto_install).def(), F(fetch_flags).def(),
           F(flags_interval_secs).def())

}  // namespace wendro
