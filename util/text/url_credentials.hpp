#pragma once
// Masking the credentials of repository and storage addresses before a text is shown, logged
// or stored.

#include <string>
#include <string_view>

namespace wendro::text {

// The text with the user information of every "scheme://user:secret@host" address in it
// replaced by "***": after each "://", up to the last "@" before the next "/", white space or
// quote. Everything else is unchanged.
std::string strip_url_credentials(std::string_view text);

}  // namespace wendro::text
