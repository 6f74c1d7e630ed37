// The small list builders.

#include <gtest/gtest.h>

#include "protocol/text_lists/text_lists.hpp"
#include "util/json/parser.hpp"

namespace wendro {
namespace {

using Texts = std::vector<std::string>;

// For literals that are known to be valid JSON, since the parse result is unwrapped without a
// check.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

TEST(TextLists, JsonItemTexts) {
  // Only objects with a string under the key count; the object without it, the number and the bare
  // string are skipped. Kept texts are not trimmed, and empty ones stay.
  const json::Value labels = parsed(R"([{"name":"bug"},{"id":3},{"name":7},"name",{"name":" spaced "},{"name":""}])");
  EXPECT_EQ(json_item_texts(labels, "name"), (Texts{"bug", " spaced ", ""}));
  EXPECT_EQ(json_item_texts(parsed(R"([{"question":"Which?"},{"question":null}])"), "question"), Texts{"Which?"});
  // Anything but an array gives an empty list, even an object that has the key itself.
  EXPECT_EQ(json_item_texts(parsed(R"({"accountName":"org"})"), "accountName"), Texts{});
}

TEST(TextLists, SplitTrimmed) {
  // Pieces are trimmed first and dropped if nothing is left, so the blank middle piece and the
  // empty last one both vanish.
  EXPECT_EQ(split_trimmed("a; ;b ;", ';'), (Texts{"a", "b"}));
  EXPECT_EQ(split_trimmed("", ';'), Texts{});
  // Trimming covers Unicode spaces too, here U+00A0 and U+3000.
  EXPECT_EQ(split_trimmed("\u00a0one\u3000", ';'), Texts{"one"});
}

TEST(TextLists, DroppedFileSegments) {
  auto upper = [](std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  // The ".." segment is dropped, not resolved, so the "x" before it stays.
  EXPECT_EQ(dropped_file_segments("./x/../y//z", upper), (Texts{"X", "Y", "Z"}));
  // Backslashes separate segments as well, even when mixed with slashes.
  EXPECT_EQ(dropped_file_segments("a\\b/..\\c", upper), (Texts{"A", "B", "C"}));
  EXPECT_EQ(dropped_file_segments("/../", upper), Texts{});
}

TEST(TextLists, BlockingFindings) {
  const std::vector<FactoryFinding> findings{{FactorySeverity::P1, "src/a.cpp", "leaks"},
                                             {FactorySeverity::P2, "src/b.cpp", "style"},
                                             {FactorySeverity::P1, std::nullopt, "no tests"},
                                             {FactorySeverity::P3, std::nullopt, "nit"}};
  // Only P1 findings are listed, and one without a path loses the path and colon.
  EXPECT_EQ(finding_lines(findings), (Texts{"- src/a.cpp: leaks", "- no tests"}));
}

TEST(TextLists, PackageScriptsAndChecks) {
  const json::Value scripts = parsed(
      R"({"test":"echo \"Error: no test specified\" && exit 1","build":"tsc","lint":"eslint .","n":3})");
  const Texts names = package_script_names(scripts);
  // The test script that merely echoes "no test specified" and fails is left out. Values are not
  // otherwise checked, so "n" with a number counts.
  EXPECT_EQ(names, (Texts{"build", "lint", "n"}));
  // Commands follow a fixed order of checks, not the order of names: lint comes before build, and
  // "n" is no check at all.
  EXPECT_EQ(script_check_commands("npm run", names), (Texts{"npm run lint", "npm run build"}));
  EXPECT_EQ(script_check_commands("pnpm", Texts{"build", "type-check", "typecheck"}),
            (Texts{"pnpm typecheck", "pnpm type-check", "pnpm build"}));
  EXPECT_EQ(package_script_names(parsed("[]")), Texts{});
}

TEST(TextLists, LinkResetsAndFailedScenarios) {
  const std::vector<std::pair<std::string, std::uint64_t>> resets{{"beta", 2}, {"alpha", 3}, {"gamma", 10}};
  // The threshold is three resets: alpha with 3 is listed, beta with 2 is not.
  EXPECT_EQ(frequent_link_resets(resets), (Texts{"alpha (3x)", "gamma (10x)"}));
  const std::vector<ScenarioOutcome> outcomes{{"login", true}, {"upload", false}, {"logout", false}};
  EXPECT_EQ(failed_scenario_names(outcomes), (Texts{"upload", "logout"}));
}

}  // namespace
}  // namespace wendro
