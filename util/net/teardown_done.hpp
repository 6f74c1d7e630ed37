#pragma once
// The end of a teardown that is over as soon as it starts (the transport was closed at once,
// with nothing to wait for from the peer). Only the transports' own files include this.

#include "util/net/byte_stream.hpp"

namespace wendro::net {

// Runs `handler` with `ec` after a post on `executor`. A cancellation signalled on the handler's
// slot before then ends the teardown at once with operation_aborted instead, as a cancelled
// TCP teardown ends; the slot is let go when the teardown ends.
void finish_teardown_soon(const ByteStream::executor_type& executor, DoneHandler handler, error_code ec);

}  // namespace wendro::net
