#pragma once
// Masking the credentials of repository and storage addresses before a text is shown, logged
// or stored.

#include <string>
#include <string_view>

namespace wendro::text {

// The text with the user information of every "scheme://user:secret@host" address in it
// replaced by "***"; everything else unchanged.
std::string strip_url_credentials(std::string_view text);

}  // namespace wendro::text
