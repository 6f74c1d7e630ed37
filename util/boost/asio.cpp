// The non-template parts of Asio, compiled once for every program: each translation unit that
// includes Asio sees them declared only (BOOST_ASIO_SEPARATE_COMPILATION, cmake/wendro.cmake),
// instead of compiling them inline again.
#include <boost/asio/impl/src.hpp>
