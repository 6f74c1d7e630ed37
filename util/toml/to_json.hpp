#pragma once
// The document tree as a json::Value, for the record engine's TOML mode.
//
// Non-negative integers become unsigned and negative ones signed, so an unsigned field's range
// ends at the largest TOML integer. A date-time becomes the one-entry table
// {"$__toml_private_datetime": text}, so that a record reader that expects a table finds no
// key it knows, and a reader of text-valued tables gets the date-time's text.
//
// Spans do not fit in json::Value, which keeps only end offsets; they come back in a tree of
// the same shape, so a reader can attach the span of the value, key or table that failed.

#include <string_view>
#include <vector>

#include "util/json/value.hpp"
#include "util/toml/document.hpp"

namespace wendro::toml {

inline constexpr std::string_view kDateTimeMarker = "$__toml_private_datetime";

// The spans of one converted value: children follow the array elements or object members.
struct SpanNode {
  Span span;                       // the value (for a table: its header, braces or creating key)
  Span key;                        // the key of the entry holding this value; empty otherwise
  std::vector<SpanNode> children;  // one per element or member, in the same order
};

struct JsonDocument {
  json::Value value;
  SpanNode spans;
};

// Converts a node. Each value's end offset and each member's key end are set from the spans
// (values built in memory keep json::kNoOffset).
JsonDocument to_json(const Node& node);

}  // namespace wendro::toml
