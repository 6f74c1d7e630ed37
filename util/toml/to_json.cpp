/*
 * Walks a TOML node tree recursively and builds two results side by side: the JSON value and a
 * span tree of the same shape. The caller of each step owns the span node and fills in its key;
 * the step itself fills in the value's span and children.
 */
#include "util/toml/to_json.hpp"

namespace wendro::toml {

namespace {

// A default span means the value has no place in a text, so it gives no offset at all.
std::uint32_t end_offset(Span s) { return s == Span{} ? json::kNoOffset : s.end; }

json::Value convert(const Node& node, SpanNode& spans) {
  spans.span = node.span();
  json::Value out;
  switch (node.kind()) {
    case Kind::string: out = json::Value(node.as_string()); break;
    case Kind::integer: out = json::Value::integer(node.as_integer()); break;
    case Kind::floating: out = json::Value(node.as_float()); break;
    case Kind::boolean: out = json::Value(node.as_bool()); break;
    case Kind::offset_datetime:
    case Kind::local_datetime:
    case Kind::local_date:
    case Kind::local_time: {
      json::Value text(node.as_datetime().text);
      text.set_end(end_offset(node.span()));
      json::Object obj;
      obj.push_back({std::string(kDateTimeMarker), std::move(text), json::kNoOffset});
      out = json::Value(std::move(obj));
      // The one-entry object needs one child too, or the span tree would lose its shape.
      spans.children.push_back({node.span(), {}, {}});
      break;
    }
    case Kind::array: {
      json::Array arr;
      arr.reserve(node.as_array().size());
      // Sized before the recursion, so the references handed down stay valid.
      spans.children.resize(node.as_array().size());
      std::size_t i = 0;
      for (const Node& element : node.as_array()) arr.push_back(convert(element, spans.children[i++]));
      out = json::Value(std::move(arr));
      break;
    }
    case Kind::table: {
      json::Object obj;
      obj.reserve(node.as_table().size());
      spans.children.resize(node.as_table().size());
      std::size_t i = 0;
      for (const Entry& e : node.as_table()) {
        SpanNode& child = spans.children[i++];
        child.key = e.key_span;
        json::Value v = convert(e.value, child);
        obj.push_back({e.key, std::move(v), end_offset(e.key_span)});
      }
      out = json::Value(std::move(obj));
      break;
    }
  }
  // Set last, since each case assigns a whole new value to `out`.
  out.set_end(end_offset(node.span()));
  return out;
}

}  // namespace

JsonDocument to_json(const Node& node) {
  JsonDocument doc;
  doc.value = convert(node, doc.spans);
  return doc;
}

}  // namespace wendro::toml
