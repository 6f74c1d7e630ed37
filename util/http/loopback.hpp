#pragma once
// Loopback host rules. Two rules exist on purpose: the handshake's (which also accepts an
// IPv4-mapped IPv6 loopback address) and the narrower one of update addresses.

#include <string_view>

namespace wendro::http {

// Surrounding blanks and one pair of brackets removed; "localhost" in any case, 127.0.0.0/8,
// ::1, and ::ffff:127.x.y.z.
bool is_loopback_host(std::string_view host);
// "localhost" in any case, 127.0.0.0/8 and ::1 (brackets removed first); nothing else.
bool is_update_loopback_host(std::string_view host);

}  // namespace wendro::http
