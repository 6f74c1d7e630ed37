#pragma once
// Writers that wait for a reliable reader which must see every chunk (an agent's capture): a
// task on the event loop waits without holding the loop's thread, a publisher on a thread of its
// own waits before it publishes. Either way the writer stops taking its program's output, the
// program's pipe fills and the program waits, instead of the reader losing chunks.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/session/output/stream.hpp"

namespace wendro::daemon::session {

// `wait_for_reliable_readers` for a task: suspended while `writer_must_wait`, counted among the
// ring's waiting writers meanwhile, woken only by a reader of this ring; then while the store
// is behind (`async_wait_for_store`). The caller holds the ring until the wait is over.
boost::asio::awaitable<void> async_wait_for_reliable_readers(SharedOutputRing& ring);

// For a task that reads a program's output, before it takes more: suspended while
// `store_must_wait`, woken by the session's store writes (or its writer's end). The caller
// holds the ring until the wait is over.
boost::asio::awaitable<void> async_wait_for_store(SharedOutputRing& ring);
// The same, holding the ring itself: the form a terminal's reader is handed.
boost::asio::awaitable<void> async_wait_for_store_held(std::shared_ptr<SharedOutputRing> ring);

// For a publisher on a thread of its own (a server back end's turn or its error relay): waits
// for reliable readers and the store, then publishes.
std::uint64_t publish_output_chunk_paced(const SessionOutput& output, std::string data);

}  // namespace wendro::daemon::session
