#include "fixtures.hpp"

#include <ostream>

#include "protocol/rec/declare.hpp"

namespace wendro::tomltest {

REC_ENUM(Color, V(red, "red"), V(dark_blue, "dark_blue"))
REC_RECORD(Inner, F(name).req(), F(port).def(), F(note).def())
REC_RECORD(Outer, F(small).def(), F(port).def(), F(mid).def(), F(big).def(), F(stamp).def(), F(id).def(),
           F(color).def(), F(items).def(), F(inner).def(), F(env).def(), F(zones).def(),
           F(args).def().alias("old_args"), F(tags).def(), F(flag).def().omit_false(), F(secret).def().read_only())
REC_RECORD_STRICT(Rule, F(path).req(), F(level).def())

Refusal describe(const toml::ConfigReadError& e) {
  Refusal r{e.message, "", ""};
  if (e.span) r.at = e.source.substr(e.span->begin, e.span->size());
  for (const std::string& k : e.keys) r.keys += (r.keys.empty() ? "" : ".") + k;
  return r;
}

std::ostream& operator<<(std::ostream& os, const Refusal& r) {
  return os << "{" << r.message << " | at `" << r.at << "` | in `" << r.keys << "`}";
}

}  // namespace wendro::tomltest
