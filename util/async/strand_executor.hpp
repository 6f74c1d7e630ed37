#pragma once
// A new strand over an executor, handed back type-erased. Turning a strand into an
// `any_io_executor` instantiates the type-erased executor's whole property machinery for the
// strand's type, about 1.4 s of every optimised file that does it; compiled here once.

#include <boost/asio/any_io_executor.hpp>

namespace wendro::async {

// Handlers posted through the result run one at a time, in the order they were posted, on
// `executor`'s threads (as through `boost::asio::make_strand(executor)`).
boost::asio::any_io_executor make_strand_executor(const boost::asio::any_io_executor& executor);

}  // namespace wendro::async
