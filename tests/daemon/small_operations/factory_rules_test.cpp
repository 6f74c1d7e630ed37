// The factory's small rules: a checklist item's text, a GitHub issue comment as the factory
// reads it, and the labels that mark an issue's board column.

#include <gtest/gtest.h>

#include "daemon/small_operations/checklist_item.hpp"
#include "daemon/small_operations/factory_issue_labels.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::small_operations {
namespace {

// An e with an acute accent is two bytes in UTF-8, so 300 of them are 600 bytes and still pass,
// while 301 characters are refused whether they take one byte or two. Blanks at the ends are
// removed before counting.
TEST(ChecklistItem, TrimsAndCountsCharactersNotBytes) {
  const std::string e_acute = "\xc3\xa9";
  std::string three_hundred;
  for (int i = 0; i < 300; ++i) three_hundred += e_acute;
  struct Case {
    std::string text;
    std::optional<std::string> kept;  // none: refused
    std::string error;
  } cases[] = {
      {" \n\t ", std::nullopt, "a checklist item needs text"},
      {"  " + three_hundred + "\n", three_hundred, ""},
      {three_hundred + e_acute, std::nullopt, "a checklist item is at most 300 characters"},
      {std::string(301, 'a'), std::nullopt, "a checklist item is at most 300 characters"},
  };
  for (const auto& c : cases) {
    auto r = check_checklist_item_text(c.text);
    // A row without kept text expects a refusal, and its exact message is then compared.
    if (c.kept) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, *c.kept);
    } else {
      ASSERT_FALSE(r) << c.text.size();
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

// Builds a comment that differs in its URL and user type alone. It has no author_association,
// which the reader must turn into an empty string.
json::Value comment(std::string_view issue_url, std::string_view user_type = "User") {
  auto v = json::parse(std::string(R"({"issue_url":")") + std::string(issue_url) +
                       R"(","id":7,"user":{"login":"octo","type":")" + std::string(user_type) +
                       R"("},"body":"hi","created_at":"2026-01-02T03:04:05Z"})");
  EXPECT_TRUE(v);
  return *v;
}

TEST(IssueComment, TheIssueNumberIsTheUrlsLastPart) {
  auto read = read_issue_comment(comment("https://api.github.com/repos/o/r/issues/42"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->issue_number, 42u);
  EXPECT_EQ(read->id, 7u);
  EXPECT_EQ(read->author_login, "octo");
  EXPECT_FALSE(read->author_is_bot);
  EXPECT_EQ(read->author_association, "");
  EXPECT_EQ(read->body, "hi");
  // A plus sign before the number is accepted.
  EXPECT_TRUE(read_issue_comment(comment("https://x/issues/+9")));
  // Nothing after the slash, a lone sign, a trailing letter and a number too large for 64 bits
  // each refuse the whole comment.
  for (const auto* url : {"https://x/issues/", "https://x/issues/-", "https://x/issues/4a", "https://x/issues/99999999999999999999"})
    EXPECT_FALSE(read_issue_comment(comment(url))) << url;
  // The type must match Bot exactly; a lower-case bot counts as a person.
  EXPECT_TRUE(read_issue_comment(comment("https://x/issues/1", "Bot"))->author_is_bot);
  EXPECT_FALSE(read_issue_comment(comment("https://x/issues/1", "bot"))->author_is_bot);
  auto no_date = json::parse(R"({"issue_url":"https://x/issues/1","id":7,"user":{"login":"octo"},"created_at":"yesterday"})");
  ASSERT_TRUE(no_date);
  EXPECT_FALSE(read_issue_comment(*no_date));
}

// Labels are compared without regard to case: WENDRO-FACTORY is the marker and wendro: Review the
// column.
TEST(FactoryLabels, OneMarkerAndOneColumnLabelHoldTheColumn) {
  using L = std::vector<std::string>;
  const L review{"bug", "WENDRO-FACTORY", "wendro: Review"};
  EXPECT_TRUE(has_factory_column_labels(review, FactoryColumn::Review));
  EXPECT_FALSE(has_factory_column_labels(review, FactoryColumn::Done));
  auto two = review;
  // With two column labels the column is ambiguous, so not even the one that was right before
  // still counts.
  two.push_back("wendro: done");
  EXPECT_FALSE(has_factory_column_labels(two, FactoryColumn::Review)) << "two column labels";
  EXPECT_FALSE(has_factory_column_labels(L{"wendro: review"}, FactoryColumn::Review)) << "no marker";

  // Moving a card drops the old column label, keeps the other labels in their order and puts the
  // new column label last.
  EXPECT_EQ(factory_column_labels(L{"bug", "wendro: ready", "wendro-factory"}, FactoryColumn::InProgress),
            (L{"bug", "wendro-factory", "wendro: in progress"}));
}

// The marker, column labels and blank labels are passed over, and the first one left is trimmed
// and cut to 50 characters. The cut counts characters: 49 letters and two accented ones keep one
// accented letter, 51 bytes in all. Without the space, wendro:ready is no column label and is
// taken as it stands.
TEST(FactoryLabels, TheCardsLabelIsTheIssuesFirstOwnLabel) {
  using L = std::vector<std::string>;
  const struct {
    L labels;
    std::optional<std::string> label;
  } cases[] = {
      {{}, std::nullopt},
      {{"Wendro-Factory", "WENDRO: ready"}, std::nullopt},
      {{"wendro-factory", "  bug  ", "ui"}, "bug"},
      {{"   ", "ui"}, "ui"},
      {{"wendro:ready", "x"}, "wendro:ready"},
      {{std::string(60, 'a')}, std::string(50, 'a')},
      {{std::string(49, 'a') + "\u00e9\u00e9"}, std::string(49, 'a') + "\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_card_label(c.labels), c.label) << (c.labels.empty() ? "" : c.labels[0]);
}

}  // namespace
}  // namespace wendro::daemon::small_operations
