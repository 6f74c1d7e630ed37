// The non-template parts of Beast (HTTP parsing, WebSocket framing, its deflate), compiled once
// for every program (BOOST_BEAST_SEPARATE_COMPILATION, cmake/wendro.cmake).
#include <boost/beast/src.hpp>
