// The library's reader against the reference reader over the corpus: both must report the
// same values, offsets and keys, or the same error text at the same offset.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_reader.hpp"
#include "tests/util/json/corpus.hpp"
#include "util/json/parser.hpp"
#include "value_dump.hpp"

namespace wendro::json::testing {
namespace {

TEST(DifferentialRead, LibraryReaderAgreesWithTheReference) {
  const std::vector<std::string> texts = json_corpus();
  ASSERT_GE(texts.size(), 3000u);
  std::size_t errors = 0;
  for (const std::string& text : texts) {
    const auto expected = reference_read(text);
    const auto actual = parse(text);
    ASSERT_EQ(actual.has_value(), expected.has_value())
        << text << "\n" << (actual ? std::string("read") : describe(text, actual.error()));
    if (!expected) {
      ++errors;
      EXPECT_EQ(actual.error(), expected.error()) << text;
      continue;
    }
    std::string dump;
    dump_value(dump, *actual);
    EXPECT_EQ(dump, *expected) << text;
  }
  // The corpus exercises both outcomes in earnest.
  EXPECT_GT(errors, texts.size() / 4);
  EXPECT_LT(errors, texts.size() * 3 / 4);
}

}  // namespace
}  // namespace wendro::json::testing
