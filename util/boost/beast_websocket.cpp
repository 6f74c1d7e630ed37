// Beast's non-template WebSocket code (framing, masking, the handshake's hashing) and the deflate
// streams its compression uses, compiled once for every program (see beast_core.cpp).
#define BOOST_BEAST_SOURCE
#include <boost/beast/core/detail/config.hpp>
// The WebSocket code reads the HTTP fields of the handshake.
#include <boost/beast/core/detail/string.hpp>
#include <boost/beast/http/fields.hpp>

#include <boost/beast/websocket/detail/hybi13.ipp>
#include <boost/beast/websocket/detail/mask.ipp>
#include <boost/beast/websocket/detail/pmd_extension.ipp>
#include <boost/beast/websocket/detail/prng.ipp>
#include <boost/beast/websocket/detail/service.ipp>
#include <boost/beast/websocket/detail/utf8_checker.ipp>
#include <boost/beast/websocket/impl/error.ipp>
#include <boost/beast/zlib/detail/deflate_stream.ipp>
#include <boost/beast/zlib/detail/inflate_stream.ipp>
#include <boost/beast/zlib/impl/error.ipp>
