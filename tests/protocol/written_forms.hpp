#pragma once
// Tables of a record's written forms: each input is read as a buffered value and written again
// (`rewrite` of support.hpp); the case gives the written text (none: the input itself) or the
// refusal.

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "protocol/rec/rec.hpp"
#include "tests/protocol/record_refusals.hpp"
#include "util/json/parser.hpp"

namespace wendro::recordtest {

struct Form {
  std::string input;
  std::string expected = {};  // empty: written back as `input`; "refused: <message>" for a refusal
};

// A case whose expected text ends in "..." matches any result that starts with the rest.
inline bool matches(std::string_view got, std::string_view expected) {
  if (expected.ends_with("...")) return got.starts_with(expected.substr(0, expected.size() - 3));
  return got == expected;
}

template <class T>
void expect_forms(std::initializer_list<Form> forms) {
  for (const Form& f : forms) {
    const std::string got = rewrite<T>(f.input);
    EXPECT_TRUE(matches(got, f.expected.empty() ? f.input : f.expected))
        << f.input << "\n  got:      " << got << "\n  expected: " << f.expected;
  }
}

// A record that carries secrets writes them in full (its receiver needs them) and never
// shows a character of them in either debug form.
template <class T>
void expect_secrets_hidden(std::string_view text, std::initializer_list<std::string_view> secrets) {
  auto v = json::parse(text);
  ASSERT_TRUE(v) << text;
  auto r = rec::read<T>(*v);
  ASSERT_TRUE(r) << text << ": " << r.error().message();
  const std::string written = rec::to_json(*r);
  for (bool expanded : {false, true}) {
    const std::string shown = rec::debug(*r, expanded);
    EXPECT_NE(shown.find("<redacted>"), std::string::npos) << shown;
    for (std::string_view s : secrets) {
      EXPECT_NE(written.find(s), std::string::npos) << s << " is not written: " << written;
      EXPECT_EQ(shown.find(s), std::string::npos) << s << " is shown: " << shown;
    }
  }
}

}  // namespace wendro::recordtest
