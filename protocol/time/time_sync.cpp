/*
 * Gives connector settings, connector offers, push records and sync logs their serialized form. A
 * TimeSyncRecord ties an entry to a target and keeps the entry's updated_at from the push, so
 * comparing it with the entry's present value shows whether the entry changed since. In the
 * settings, the interval and look-back are marked def, with 0 and 30 as their header values.
 */
#include "protocol/time/time_sync.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

// ConnectorResult uses this enum too, so these are also the words a connector's sync reply must
// contain.
REC_ENUM(TimeSyncStatus, V(Synced, "synced"), V(Failed, "failed"), V(Skipped, "skipped"))

REC_RECORD(TimeSyncRecord, F(entry_id).req(), F(target).req(), F(status).req(),
           F(external_id).opt_or_none().omit_absent(), F(hours_synced).opt_or_none().omit_absent(),
           F(message).opt_or_none().omit_absent(), F(entry_updated_at).req(), F(updated_at).req())

REC_RECORD(TimeConnectorConfig, F(plugin_id).req(), F(connector_id).req(), F(enabled).req(), F(node_id).req(),
           F(interval_minutes).def(), F(lookback_days).def(), F(account).opt_or_none().omit_absent(),
           F(updated_at).req())

REC_RECORD(TimeConnectorInfo, F(plugin_id).req(), F(connector_id).req(), F(name).req(), F(search).req(),
           F(pull).req(), F(view).opt_or_none().omit_absent(), F(node_ids).def().omit_empty())

REC_RECORD(TimeSyncSummary, F(synced).req(), F(failed).req(), F(skipped).req(), F(pulled).req())

REC_ENUM(TimeSyncLogLevel, V(Info, "info"), V(Warn, "warn"), V(Error, "error"))

REC_RECORD(TimeSyncLogRow, F(at).req(), F(target).req(), F(level).req(), F(entry_id).opt_or_none().omit_absent(),
           F(message).req())

}  // namespace wendro
