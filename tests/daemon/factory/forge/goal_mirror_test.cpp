// The goal card and its GitHub issue kept in step: the first exchange, edits on either side
// (trusted or not), both sides at once, closing and reopening, labels, the lists and the caps,
// and the journal's comments.

#include <gtest/gtest.h>

#include "daemon/factory/issue_sync/goal_mirror.hpp"
#include "util/json/parser.hpp"

namespace wendro::factory {
namespace {

// Checks how a goal card and its issue are compared through the marker in the issue's body, which
// holds digests of the title and text, the column and a time. A side that no longer matches the
// marker has changed since the last exchange. goal() and synced() build a pair in step, and each
// test then disturbs one side or both before calling mirror_goal. In its answer, an absent card,
// issue or label column means that nothing is to be written there.
const Timestamp kNow(1'790'000'000, 0);
const Timestamp kSince(1'780'000'000, 0);

// The "#7 " prefix belongs to the card only: for issue 7 this title stands on GitHub as "Add
// hello".
FactoryCard goal() {
  FactoryCard card;
  card.id = Uuid::parse("44444444-4444-4444-8444-444444444444").value();
  card.title = "#7 Add hello";
  card.body = "Print hello.";
  card.column = FactoryColumn::Ready;
  return card;
}

// The issue as the last exchange left it for `card`.
SyncedIssue synced(const FactoryCard& card, bool trusted = true) {
  SyncedIssue issue;
  issue.number = 7;
  issue.trusted = trusted;
  // The digests are taken from the card as it is now, so a test that edits the card after this
  // call has made a card-side change, and one that edits the returned issue an issue-side change.
  MirrorMarker marker{text_digest(issue_title_of_card(card.title, 7)), text_digest(card.body), card.column, kSince};
  issue.title = issue_title_of_card(card.title, 7);
  issue.body = render_mirror_body(card, {}, {}, marker);
  // Any column but Ready gets the backlog label here, so a case that starts from a done card sets
  // its own labels.
  issue.labels = {"wendro-factory", "wendro: " + std::string(card.column == FactoryColumn::Ready ? "ready" : "backlog")};
  issue.open = card.column != FactoryColumn::Done;
  return issue;
}

TEST(GoalMirror, AFirstExchangeWritesTheCardsValuesWithAFreshMarker) {
  FactoryCard card = goal();
  // "Other text" holds no marker, so nothing tells which side changed last. The card's values win,
  // even though this issue is trusted.
  SyncedIssue issue{7, "Something else", "Other text", {}, true, true};
  auto out = mirror_goal(card, {}, {}, issue, false, kNow);
  EXPECT_FALSE(out.card);
  ASSERT_TRUE(out.issue);
  EXPECT_EQ(out.issue->title, "Add hello");
  auto marker = read_mirror_marker(out.issue->body);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->since, kNow);
  EXPECT_EQ(marker->column, FactoryColumn::Ready);
  EXPECT_EQ(mirrored_text(out.issue->body), "Print hello.");
  EXPECT_EQ(out.label_column, FactoryColumn::Ready);
}

TEST(GoalMirror, AnUnchangedPairNeedsNothing) {
  FactoryCard card = goal();
  auto out = mirror_goal(card, {}, {}, synced(card), false, kNow);
  EXPECT_FALSE(out.card);
  EXPECT_FALSE(out.issue);
  EXPECT_FALSE(out.label_column);
  EXPECT_FALSE(out.conflict);
}

TEST(GoalMirror, IssueEditsReachTheCardOnlyFromATrustedAuthor) {
  FactoryCard card = goal();
  for (bool trusted : {true, false}) {
    SyncedIssue issue = synced(card, trusted);
    // The surrounding spaces do not survive: "  Say hello  " becomes "#7 Say hello" on the card
    // and "Say hello" on the issue.
    issue.title = "  Say hello  ";
    auto out = mirror_goal(card, {}, {}, issue, false, kNow);
    if (trusted) {
      ASSERT_TRUE(out.card);
      EXPECT_EQ(out.card->title, "#7 Say hello");  // the card keeps its prefix
      ASSERT_TRUE(out.issue) << "the marker records the new title";
      EXPECT_EQ(out.issue->title, "Say hello");
    } else {
      // An untrusted edit is not just ignored. The issue still differs from the card, so an issue
      // write is due.
      EXPECT_FALSE(out.card);
      ASSERT_TRUE(out.issue);
      EXPECT_EQ(out.issue->title, "Add hello") << "the next write restores the card's title";
    }
  }
}

TEST(GoalMirror, BothSidesChangingIsAConflictTheCardWins) {
  FactoryCard card = goal();
  SyncedIssue issue = synced(card);
  // Both titles now differ from the marker's digest of "Add hello" and from each other, which is
  // what makes a conflict.
  card.title = "#7 Add hello twice";
  issue.title = "Add hello once";
  auto out = mirror_goal(card, {}, {}, issue, false, kNow);
  EXPECT_TRUE(out.conflict);
  EXPECT_FALSE(out.card);
  ASSERT_TRUE(out.issue);
  EXPECT_EQ(out.issue->title, "Add hello twice");

  // Changes that differ only in surrounding white space are no conflict.
  FactoryCard same = goal();
  // The pair has to be built before the title changes, or the marker would already record the new
  // title and the card would count as unchanged.
  SyncedIssue spaced = synced(same);
  same.title = "#7 Add hello now";
  spaced.title = " Add hello now ";
  // Both sides moved away from "Add hello", but to the same words once the spaces are trimmed, so
  // there is nothing to decide between.
  EXPECT_FALSE(mirror_goal(same, {}, {}, spaced, false, kNow).conflict);
}

TEST(GoalMirror, ClosingReopeningAndLabelsMoveTheCard) {
  struct Case {
    const char* name;
    FactoryColumn card_column;
    bool open;
    std::vector<std::string> labels;
    bool busy;
    std::optional<FactoryColumn> moved_to;
  };
  // The first three cases carry no labels, so only the open flag can move the card. The last three
  // are open issues of a Ready card, so only the labels can.
  const Case cases[] = {
      {"closed idle card goes to done", FactoryColumn::Ready, false, {}, false, FactoryColumn::Done},
      {"closed held card stays", FactoryColumn::Ready, false, {}, true, std::nullopt},
      {"reopened done card goes to backlog", FactoryColumn::Done, true, {}, false, FactoryColumn::Backlog},
      {"a backlog label moves it", FactoryColumn::Ready, true, {"wendro-factory", "wendro: backlog"}, false, FactoryColumn::Backlog},
      {"two column labels decide nothing", FactoryColumn::Ready, true, {"wendro: backlog", "wendro: ready"}, false, std::nullopt},
      {"a review label is ignored", FactoryColumn::Ready, true, {"wendro-factory", "wendro: review"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    FactoryCard card = goal();
    card.column = c.card_column;
    SyncedIssue issue = synced(card);
    issue.open = c.open;
    issue.labels = c.labels;
    auto out = mirror_goal(card, {}, {}, issue, c.busy, kNow);
    // Title and text stay in step in each case, so a returned card can only mean a move, and no
    // card compares as nullopt.
    EXPECT_EQ(out.card ? std::optional<FactoryColumn>(out.card->column) : std::nullopt, c.moved_to) << c.name;
  }
}

TEST(GoalMirror, ListsAreSafeAndCut) {
  FactoryCard card = goal();
  // A check's text could otherwise open an HTML comment inside the body that carries the marker.
  // The zero-width space expected after "<" breaks the opening and still reads the same to a
  // person.
  FactoryAcceptanceCheck hidden{Uuid::parse("55555555-5555-4555-8555-555555555555").value(), "shows <!-- x --> as text", {}};
  FactoryAcceptanceCheck long_check{Uuid::parse("66666666-6666-4666-8666-666666666666").value(), std::string(300, 'a'), {}};
  FactoryAcceptanceCheck failing{Uuid::parse("77777777-7777-4777-8777-777777777777").value(), "fails", {}};
  card.acceptance = {hidden, long_check, failing};
  FactoryCard part = goal();
  part.title = "part one";
  part.column = FactoryColumn::InProgress;
  // long_check has no result, so it is listed unticked like a failing check but without the
  // "(failing)" note.
  const CheckResults results{{hidden.id, true}, {failing.id, false}};
  const std::string body = render_mirror_body(card, {part}, results, MirrorMarker{"a", "b", FactoryColumn::Ready, kSince});
  EXPECT_NE(body.find("- [x] shows <\u200b!-- x --> as text\n"), std::string::npos);
  // 300 letters are cut to 200, and the line break right after them shows that nothing is
  // appended.
  EXPECT_NE(body.find("- [ ] " + std::string(200, 'a') + "\n"), std::string::npos);
  EXPECT_NE(body.find("- [ ] fails _(failing)_\n"), std::string::npos);
  EXPECT_NE(body.find("**Parts**\n\n- [ ] part one _(in progress)_\n"), std::string::npos);
  EXPECT_TRUE(body.ends_with("<!-- /wendro-mirror -->"));

  // A long card text is cut, and its digest is taken of the cut text: no change next time.
  FactoryCard big = goal();
  // With a digest of all 60000 characters, the cut text on the issue would differ from the marker
  // at each pass and the issue would be rewritten without end.
  big.body = std::string(60000, 'b');
  auto first = mirror_goal(big, {}, {}, SyncedIssue{7, "", "", {}, true, true}, false, kNow);
  ASSERT_TRUE(first.issue);
  EXPECT_EQ(mirrored_text(first.issue->body).size(), kMirrorCardTextChars);
  // The first write is fed back as the issue now stands, labels included, so a second exchange
  // that wants anything would never settle.
  SyncedIssue after{7, first.issue->title, first.issue->body, {"wendro-factory", "wendro: ready"}, true, true};
  auto second = mirror_goal(big, {}, {}, after, false, kNow);
  EXPECT_FALSE(second.issue);
  EXPECT_FALSE(second.card);
}

TEST(GoalMirror, MarkersThatDoNotReadAreAFirstExchange) {
  // In turn these have no marker, no since, an unknown column, a time that does not parse and no
  // closing "-->". None may be read in part, as a half-read marker would make up a change.
  for (std::string_view body : {"text", "<!-- wendro-mirror title=a body=b column=ready -->",
                                "<!-- wendro-mirror title=a body=b column=later since=2026-01-01T00:00:00Z -->",
                                "<!-- wendro-mirror title=a body=b column=ready since=yesterday -->",
                                "<!-- wendro-mirror title=a body=b column=ready since=2026-01-01T00:00:00Z"})
    EXPECT_FALSE(read_mirror_marker(body)) << body;
  // Text before the marker does no harm, and of a repeated key the last value counts: title=a
  // gives way to title=c.
  auto ok = read_mirror_marker("x <!-- wendro-mirror title=a body=b column=in_progress since=2026-01-01T00:00:00Z title=c -->");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->title, "c");
  EXPECT_EQ(ok->column, FactoryColumn::InProgress);
}

TEST(GoalMirror, GithubIssuesAreReadWithTheirTrust) {
  auto read = [](std::string_view text, std::optional<std::string> login = std::nullopt) {
    return read_github_issue(*json::parse(text), login);
  };
  // A null body reads as empty text and a label without a name is dropped. The association NONE
  // would not be trusted by itself; the author is, because the login is the given one in another
  // letter case.
  auto issue = read(R"({"number":3,"title":"T","body":null,"state":"closed","labels":[{"name":"bug"},{"id":1}],
                        "user":{"login":"Factory-Bot"},"author_association":"NONE"})",
                    "factory-bot");
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->body, "");
  EXPECT_FALSE(issue->open);
  EXPECT_EQ(issue->labels, std::vector<std::string>{"bug"});
  EXPECT_TRUE(issue->trusted);
  EXPECT_FALSE(read(R"({"number":3,"user":{"login":"someone"},"author_association":"CONTRIBUTOR"})", "factory-bot")->trusted);
  EXPECT_TRUE(read(R"({"number":3,"author_association":"MEMBER"})")->trusted);
  // GitHub's API lists pull requests among the issues, and the "pull_request" key is what tells
  // them apart.
  EXPECT_FALSE(read(R"({"number":3,"pull_request":{}})"));
  EXPECT_FALSE(read(R"({"number":-3})"));
}

TEST(GoalMirror, JournalComments) {
  const Uuid entry = Uuid::parse("88888888-8888-4888-8888-888888888888").value();
  const std::string comment = entry_comment(entry, "  looks good \n", "Ann");
  EXPECT_EQ(comment, "**Ann** on the Wendro board:\n\nlooks good\n\n<!-- wendro-factory-entry id=88888888-8888-4888-8888-888888888888 -->");
  EXPECT_EQ(entry_id_of_comment(comment), entry);
  EXPECT_FALSE(entry_id_of_comment("<!-- wendro-factory-entry id=8888"));
  EXPECT_TRUE(is_factory_comment(comment));
  EXPECT_TRUE(is_factory_comment("<!-- wendro-factory-claim account=x -->"));
  EXPECT_FALSE(is_factory_comment("a person's words"));
  // The id is derived from the repository, in any letter case, and the comment's number, so
  // importing a comment twice gives the same entry id.
  EXPECT_EQ(comment_entry_id("Acme/Widget", 12), comment_entry_id("acme/widget", 12));
  EXPECT_NE(comment_entry_id("acme/widget", 12), comment_entry_id("acme/widget", 13));
  const std::string id = comment_entry_id("acme/widget", 12).to_string();
  EXPECT_EQ(id[14], '8') << id;  // version 8
  // Character 19 holds the UUID's variant, which is one of 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

}  // namespace
}  // namespace wendro::factory
