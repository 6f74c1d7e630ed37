#include "daemon/server/ws/outbound/writer_door.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace wendro::daemon::server {
namespace asio = boost::asio;

namespace {

// Whether the calling thread runs the executor's handlers now (a strand: is inside it).
bool running_here(const asio::any_io_executor& ex) {
  if (const auto* io = ex.target<asio::io_context::executor_type>()) return io->running_in_this_thread();
  if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->running_in_this_thread();
  if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return s->running_in_this_thread();
  return false;
}

}  // namespace

bool WriterDoor::try_file(WriterItem& item, const AsyncQueue<WriterItem>& channel) {
  if (!running_here(ex_) || !filing_) return false;
  if (!channel.empty_and_open()) return false;
  // Held for the call: the writer may run to its end inside it and shut the door.
  auto filing = filing_;
  ++filed_;
  filing->file(std::move(item));
  return true;
}

}  // namespace wendro::daemon::server
