// Asio's OpenSSL stream support, compiled once (see asio.cpp). Only the tests use it, against
// our TLS layer; a file of its own so that programs that never use it do not link OpenSSL's
// TLS library for it.
#include <boost/asio/ssl/impl/src.hpp>
