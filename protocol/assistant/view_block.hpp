#pragma once
// What the user has open in the app, as a short block of text handed to the assistant with
// the user's message. Every piece of client text in it is cleaned (the block's own tags
// removed, white space runs collapsed) and cut to a limit of its own, so the block stays
// bounded whatever the client sends.

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/assistant/view_context.hpp"

namespace wendro {

// The text when it has at most `limit` characters (code points), else its first `limit`
// characters and "...".
std::string ellipsize_chars(std::string_view text, std::size_t limit);
// "</wendro-view>" then "<wendro-view>" removed, white space runs made one space (none at the
// ends), then `ellipsize_chars`.
std::string clean_view_text(std::string_view text, std::size_t limit);
// "<wendro-view>", the view, the app, the first 20 selected items, the state (4000 characters
// quoted line by line), the first 40 commands, "</wendro-view>".
std::string render_view_block(const ViewContext& view);

}  // namespace wendro
