// The claim marker of an issue comment read back.

#include <gtest/gtest.h>

#include "daemon/factory/cards/holds.hpp"
#include "daemon/factory/issues/claims.hpp"
#include "util/json/parser.hpp"

namespace wendro::factory {
namespace {

// Reads claim markers, HTML comments with key=value pairs, out of issue comments at three levels:
// a bare body, one comment object, and a list of comments. These two fixed ids go into the
// markers, so the parsed account and run can be compared with known values. The last test takes
// the result one step further and decides from a card's hold, or from its run's claim flags,
// whether the card's issue counts as claimed.
constexpr std::string_view kAccount = "0f8b6a52-6c1d-4e7a-9d1e-3a2b1c0d9e8f";
constexpr std::string_view kRun = "7c2e9f10-1b3a-4c5d-8e6f-a0b1c2d3e4f5";

// The result is dereferenced at once, so the text passed in has to be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(Claims, Marker) {
  // The marker may follow ordinary text, and a key the parser does not use, such as card, does not
  // spoil it.
  const std::string active = std::string("A Wendro factory on **box** is working on this issue.\n\n<!-- wendro-factory-claim ") +
                             "account=" + std::string(kAccount) + " card=x run=" + std::string(kRun) + " state=active -->";
  auto claim = parse_claim_marker(active, 12, "https://h/c/12");
  ASSERT_TRUE(claim);
  EXPECT_EQ(*claim, (FactoryCommentClaim{"https://h/c/12", 12, *Uuid::parse(kAccount), *Uuid::parse(kRun), false}));

  struct Case {
    std::string body;
    std::optional<bool> released;  // none: no claim
  };
  const std::string ids = "account=" + std::string(kAccount) + " run=" + std::string(kRun);
  const Case cases[] = {
      {"<!-- wendro-factory-claim state=released " + ids + " -->", true},          // any order
      {"<!-- wendro-factory-claim " + ids + " state=active state=released\n-->", true},  // the later key wins
      {"<!-- wendro-factory-claim " + ids + " state=paused -->", false},           // anything else is active
      {"<!-- wendro-factory-claim " + ids + " -->", std::nullopt},                 // no state
      {"<!-- wendro-factory-claim " + ids + " state=active", std::nullopt},        // not closed
      {"<!-- wendro-factory-claim account=x run=" + std::string(kRun) + " state=active -->", std::nullopt},
      {"<!--wendro-factory-claim " + ids + " state=active -->", std::nullopt},
      {"", std::nullopt},
  };
  // Both parts are compared: whether there is a claim at all, and if so whether it is released. An
  // account that is no UUID, or a missing space after the opening "<!--", means no claim.
  for (const Case& c : cases) {
    auto got = parse_claim_marker(c.body, 1, "");
    EXPECT_EQ(got.has_value(), c.released.has_value()) << c.body;
    if (got && c.released) {
      EXPECT_EQ(got->released, *c.released) << c.body;
    }
  }
}

TEST(Claims, Comments) {
  const std::string marker = "<!-- wendro-factory-claim account=" + std::string(kAccount) + " run=" + std::string(kRun) +
                             " state=active -->";
  auto claim = claim_from_comment(parse(R"({"id":5,"body":")" + marker + R"("})"));
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->html_url, "") << "no address reads as empty";
  EXPECT_EQ(claim->comment_id, 5u);
  // "B" stands in for a valid marker, filled in below, so that an object with a bad id fails
  // because of the id and not because of its body.
  for (std::string_view bad : {R"({"id":-5,"body":"B"})", R"({"id":"5","body":"B"})", R"({"id":5.5,"body":"B"})",
                               R"({"id":5,"body":null})", R"({"body":"B"})", R"([1])"}) {
    std::string text(bad);
    // Inputs without "B", the null body and the array, are parsed as they are.
    if (auto at = text.find("\"B\""); at != std::string::npos) text.replace(at, 3, "\"" + marker + "\"");
    EXPECT_EQ(claim_from_comment(parse(text)), std::nullopt) << text;
  }
  // The first comment has no marker and is skipped. The second has a number as its address and
  // still counts, because only the id and body are required.
  const auto list = parse(R"([{"id":1,"body":"hello"},{"id":2,"html_url":7,"body":")" + marker +
                          R"("},{"id":3,"html_url":"u3","body":")" + marker + R"("}])");
  const auto claims = read_claim_comments(list);
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].comment_id, 2u);
  EXPECT_EQ(claims[1].html_url, "u3");
  // An object in place of a list gives no claims rather than an error.
  EXPECT_TRUE(read_claim_comments(parse(R"({"id":2})")).empty());
}

// A hold with a claim is enough by itself. A claim through the run needs four things together: the
// card names the run, the run is in the list passed in, it holds the claim, and it has not
// released it. Released wins where both flags are set.
TEST(Claims, ACardsIssueIsClaimedByItsHoldOrByItsRunWhileTheRunHoldsTheClaim) {
  const Uuid run_id = Uuid::v4();
  StoredRun run;
  run.item.id = run_id;
  const struct {
    const char* name;
    bool hold_claim, has_run, held, released, listed, claimed;
  } cases[] = {
      {"nothing", false, false, false, false, false, false},
      {"its hold posted the claim", true, false, false, false, false, true},
      {"its run holds the claim", false, true, true, false, true, true},
      {"its run let the claim go", false, true, true, true, true, false},
      {"its run never claimed", false, true, false, false, true, false},
      {"its run is not among those read", false, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    FactoryCard card;
    if (c.hold_claim) card.hold = FactoryHold{{}, Uuid::v4(), Timestamp::now(), 42};
    if (c.has_run) card.run_id = run_id;
    run.internal.claim_held = c.held;
    run.internal.claim_released = c.released;
    // The list is built anew for each case, so a run that the card names can be absent from it.
    std::vector<StoredRun> runs;
    if (c.listed) runs.push_back(run);
    EXPECT_EQ(card_issue_claimed(card, runs), c.claimed) << c.name;
  }
}

}  // namespace
}  // namespace wendro::factory
