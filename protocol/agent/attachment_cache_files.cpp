/*
 * Sets the keys of both cache files; only `cached_at` is required to read them.
 */
#include "protocol/agent/attachment_cache_files.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_RECORD(AttachmentTreeCache, F(cached_at).req(), F(truncated).def(), F(files).def())
REC_RECORD(AttachmentStateCache, F(last_ok_at).opt_or_none(), F(last_error).opt_or_none())

}  // namespace wendro
