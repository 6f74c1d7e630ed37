/*
 * Builds a separate strand per call, so two results do not exclude each other.
 */
#include "util/async/strand_executor.hpp"

#include <boost/asio/strand.hpp>

namespace wendro::async {

boost::asio::any_io_executor make_strand_executor(const boost::asio::any_io_executor& executor) {
  return boost::asio::make_strand(executor);
}

}  // namespace wendro::async
