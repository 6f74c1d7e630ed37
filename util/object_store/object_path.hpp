#pragma once
// Object keys: "/"-separated text inside a bucket (or a store's folder). Every key and key
// prefix handed to a store is read by one rule set, so that a key means the same object in
// every store and cannot name anything outside it.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace wendro::object_store {

// Reads a key or key prefix: one leading and one trailing "/" are dropped; every segment must
// be non-empty, not "." or "..", and free of ASCII control characters. Gives the key without
// those slashes; the empty text (the root) is a valid prefix but names no object.
Result<std::string> parse_object_path(std::string_view text);

// `parse_object_path`, refusing the empty key: the form of a key that names one object.
Result<std::string> parse_object_key(std::string_view text);

// `prefix` and `key` joined by "/"; either may be empty (both already parsed).
std::string join_object_path(std::string_view prefix, std::string_view key);

}  // namespace wendro::object_store
