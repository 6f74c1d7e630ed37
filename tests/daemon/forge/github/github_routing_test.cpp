// Where a GitHub request is served and what it answers when it cannot be: the serving node of
// an account, requests carried to a peer and back, account-list edits that would move a token
// off its host list, the App copy's refusals, the account service's own refusals; and the
// project boards (their readers, the board's paging, the listing's organisations, the move).

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "daemon/config/live_targets.hpp"
#include "daemon/forge/github/requests/account_service.hpp"
#include "daemon/forge/github/handlers.hpp"
#include "daemon/forge/github/api/project_readers.hpp"
#include "daemon/forge/github/api/projects.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/server_message/forges.hpp"
#include "tests/fixtures/forge_fakes/fake_forge.hpp"
#include "util/json/parser.hpp"

namespace wendro::forge {
namespace {

namespace asio = boost::asio;
namespace cm = client_message;
namespace sm = server_message;
using forge_fakes::FakeForge;
using forge_fakes::Reply;

// Runs the GitHub service against a fake forge and a fake cluster, so a test can see what was
// answered and also what was sent to GitHub or to a peer. Requests enter ServiceFixture through
// handle(), whose routed flag says whether a forward is still allowed, and forwards end up in the
// sent list of FakeCluster. The service starts standalone; a test that needs peers calls
// clustered() before its first request. The board tests skip the service and call the project
// functions on a client, while GraphqlFixture keeps the body of each GraphQL request. JSON
// literals pass through parse, which dereferences the result unchecked and so needs valid text.
json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(ForgeHosts, PreferredHostAndHostList) {
  const Uuid h = Uuid::v4(), s1 = Uuid::v4(), s2 = Uuid::v4(), me = Uuid::v4();
  // The host moves to the front although the standbys also name it, and the second s1 is dropped;
  // the standbys otherwise keep their order.
  EXPECT_EQ(host_list(h, {s1, h, s1, s2}), (std::vector<Uuid>{h, s1, s2}));
  struct Row {
    std::optional<Uuid> local;
    std::set<Uuid> online;
    Uuid want;
  };
  const Row rows[] = {
      {std::nullopt, {}, h},  // standalone: the first entry
      {h, {}, h},             // the host itself, even when not marked up
      {me, {s1}, s1},         // host down, first standby up
      {s2, {}, s2},           // this node comes before every node that is up
      {me, {}, h},            // nothing up: the host
      {me, {s2, h}, h},
  };
  // The hosts are passed in host_list order, and that order decides among the nodes that are up.
  // In the last row both h and s2 are up and h wins by its place; the order inside the set follows
  // the random ids and must not matter.
  for (const auto& r : rows) EXPECT_EQ(preferred_host({h, s1, s2}, r.local, r.online), r.want);
  // Without a node id there is no cluster to share with, so the node may serve the account. With
  // an id it has to be on the list, and me is not.
  EXPECT_TRUE(may_host({h}, std::nullopt));
  EXPECT_FALSE(may_host({h, s1}, me));
}

// A peer's snapshot of an account is taken only from a node of the account's host list, never
// from this node itself, and only by a node that knows its own id.
TEST(ForgeHosts, APeersSnapshotIsTakenFromTheAccountsHostsOnly) {
  const Uuid host = Uuid::v4(), standby = Uuid::v4(), other = Uuid::v4(), me = Uuid::v4();
  GithubAccountConfig account;
  account.id = Uuid::v4();
  account.host_node_id = host;
  account.standby_node_ids = {standby};
  const std::vector<GithubAccountConfig> accounts{account};
  struct Row {
    const char* what;
    Uuid account_id;
    Uuid sender;
    std::optional<Uuid> local;
    bool taken;
  };
  // Each refused row breaks one condition and meets the others, so a failure points at one rule.
  // In the last row the sender is on the host list, and only its being this node refuses it.
  const Row rows[] = {
      {"from the host", account.id, host, me, true},
      {"from a standby", account.id, standby, me, true},
      {"from a node off the host list", account.id, other, me, false},
      {"of an account not listed here", Uuid::v4(), host, me, false},
      {"without this node's own id", account.id, host, std::nullopt, false},
      {"sent by this node itself", account.id, host, host, false},
  };
  for (const auto& r : rows) EXPECT_EQ(takes_peer_snapshot(accounts, r.account_id, r.sender, r.local), r.taken) << r.what;
}

// A cluster of which this node is `local`: every forward is recorded and answered `answer`.
struct FakeCluster : daemon::server::PeerForwarder {
  Uuid local = Uuid::v4();
  std::vector<Uuid> peers;
  // Target node and request JSON of each forward, in the order they were made; tests also check
  // that it stays empty when a refusal must come first.
  std::vector<std::pair<Uuid, std::string>> sent;
  // What a peer sends back: the text of a JSON array of server messages, or an error for a link
  // that failed. The default is a peer that returned no message.
  Result<std::string> answer = std::string("[]");
  // The timeout is ignored and the coroutine never suspends, so a forward completes at once with
  // whatever answer holds at that moment.
  asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& node, std::string json, std::chrono::seconds) override {
    sent.emplace_back(node, std::move(json));
    co_return answer;
  }
  std::optional<Uuid> local_node() const override { return local; }
  std::vector<Uuid> linked_peers() const override { return peers; }
};

// One service with two accounts: here_account, hosted on the fake cluster's local node, and
// peer_account, hosted on a node that exists only as an id. Neither has standbys, so each host
// list holds a single node.
struct ServiceFixture : ::testing::Test {
  FakeForge fake;
  // The service gets a plain pointer to this pool, so the pool is declared before the service and
  // is destroyed after the fixture has released it.
  asio::thread_pool pool{2};
  // The random id in the name keeps fixtures that run at the same time out of each other's
  // directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("github_routing_" + Uuid::v4().to_string());
  std::shared_ptr<config::SharedConfig> config;
  std::shared_ptr<GithubService> service;
  std::shared_ptr<FakeCluster> cluster = std::make_shared<FakeCluster>();
  Uuid peer = Uuid::v4();
  GithubAccountConfig here_account, peer_account;

  void SetUp() override {
    here_account.id = Uuid::v4();
    here_account.name = "here";
    here_account.host_node_id = cluster->local;
    peer_account.id = Uuid::v4();
    peer_account.name = "peer";
    peer_account.host_node_id = peer;
    config::DaemonConfig c;
    c.github = config::GithubSection{};
    c.github->accounts = {here_account, peer_account};
    GithubToken pasted;
    pasted.token = "tok";
    // Tokens are keyed by the text of the account id. Only here_account gets one; a test that
    // reads GitHub as peer_account has to store a credential first.
    c.github->tokens[here_account.id.to_string()] = pasted;
    config = std::make_shared<config::SharedConfig>(std::move(c));
    GithubServiceDeps deps;
    deps.config = config;
    // Saving reports success and writes nothing, so the result of an edit is visible in the shared
    // config alone.
    deps.save_config = [](const config::DaemonConfig&) { return Result<void>{}; };
    deps.endpoints.github_api = fake.base();
    deps.blocking = &pool;
    deps.data_dir = dir;
    service = new_github_service_state(std::move(deps));
  }
  void TearDown() override {
    // Waits for work still on the pool before the directory is removed, so that no task can use
    // files that are already gone.
    pool.join();
    std::filesystem::remove_all(dir);
  }
  // Gives the service a node id and a way to reach peers. From here on peer_account belongs to
  // another node; without this call each account is served locally.
  void clustered() { service->nodes().join(cluster); }
  // Runs one request to its end on a private io_context. With routed true it is a client's
  // request, which may be carried to a peer; with false it arrives as a peer's forward and must be
  // answered here. The lambda may capture by reference because run() blocks until the coroutine
  // has finished, and out is filled by then.
  ServerMessage handle(ClientMessage request, bool routed) {
    asio::io_context io;
    std::optional<ServerMessage> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out = co_await handle_github_request(service, request, routed); },
        asio::detached);
    io.run();
    return std::move(*out);
  }
  // For a reply of another kind it returns that reply's JSON behind a prefix, so a failed
  // comparison shows what came back instead of dereferencing null.
  static std::string error_of(const ServerMessage& reply) {
    if (const auto* e = reply.get<sm::GithubError>()) return e->message;
    return "not a github_error: " + to_json(reply);
  }
};

TEST_F(ServiceFixture, ARequestForAPeersAccountIsCarriedThereAndItsLastReplyAnswers) {
  clustered();
  cluster->peers = {peer};
  auto first = ServerMessage::make(sm::GithubError{std::nullopt, std::nullopt, "first"});
  auto last = ServerMessage::make(sm::GithubSnapshot{GithubSnapshot{}});
  // The peer returns two messages, an error and then a snapshot. Receiving the snapshot shows that
  // the last element is the answer and the earlier ones are passed over.
  cluster->answer = "[" + to_json(first) + "," + to_json(last) + "]";
  auto reply = handle(ClientMessage::make(cm::GetGithubSnapshot{peer_account.id}), true);
  ASSERT_EQ(cluster->sent.size(), 1u);
  EXPECT_EQ(cluster->sent[0].first, peer);
  EXPECT_TRUE(reply.get<sm::GithubSnapshot>()) << to_json(reply);

  // Failures of the hop answer the request's own failure form.
  const std::pair<Result<std::string>, std::string> hops[] = {
      {std::string("[]"), "could not merge: peer returned no message"},
      {fail("link down"), "could not merge: failed to reach peer node: link down"},
  };
  for (const auto& [answer, text] : hops) {
    cluster->answer = answer;
    // A merge carries a request id, so a failed hop has to come back as an action result with that
    // same id; a general error would leave the caller unable to match it to its request.
    cm::GithubPullAction merge{peer_account.id, "o/r", 3, GithubPullAction{GithubPullAction::Merge{}}, "req-1"};
    auto result = handle(ClientMessage::make(merge), true);
    const auto* r = result.get<sm::GithubActionResult>();
    ASSERT_TRUE(r) << to_json(result);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->request_id, "req-1");
    // Compares only what follows the first ": " in the row, as a suffix. For the second row that
    // is "failed to reach peer node: link down", so the wording in front of it is not pinned here.
    EXPECT_TRUE(r->message.ends_with(text.substr(text.find(": ") + 2))) << r->message;
  }
}

TEST_F(ServiceFixture, RoutingRefusalsAreTheKindsOwnReplies) {
  clustered();
  // A random id is on no account list, so there is no node to forward to and the refusal must be
  // made here.
  cm::GithubRunAction rerun{Uuid::v4(), "o/r", 42, GithubRunAction{GithubRunAction::Rerun{}}, "r9"};
  auto unknown = handle(ClientMessage::make(rerun), true);
  const auto* r = unknown.get<sm::GithubActionResult>();
  ASSERT_TRUE(r) << to_json(unknown);
  // The run id comes back in the number field, next to the request id, which ties the refusal to
  // the run that was asked for.
  EXPECT_EQ(r->number, 42u);
  EXPECT_EQ(r->request_id, "r9");
  EXPECT_EQ(r->message, "no such GitHub account");
  EXPECT_TRUE(cluster->sent.empty());

  auto projects = handle(ClientMessage::make(cm::GetGithubProjects{Uuid::v4()}), true);
  // A project request is refused with the project error, not the general one, and the error names
  // no project because the request did not name one either.
  ASSERT_TRUE(projects.get<sm::GithubProjectError>());
  EXPECT_FALSE(projects.get<sm::GithubProjectError>()->project_id);

  // A request reaching a node that may not do the account's work (no second forward).
  auto misplaced = handle(ClientMessage::make(cm::GetGithubPull{peer_account.id, "o/r", 1}), false);
  // The only host of peer_account is the peer, so this node may not serve it, and with routed
  // false it may not pass the request on. Refusing is what stops a request from travelling between
  // nodes.
  EXPECT_EQ(error_of(misplaced), "this request belongs on the account's host node");
  EXPECT_TRUE(cluster->sent.empty());
}

TEST_F(ServiceFixture, AStandaloneDaemonServesEveryAccountHere) {
  fake.route("GET", "/repos/o/r/actions/runs/5", Reply::json(R"({"message":"Not Found"})", 404));
  GithubToken token;
  token.token = "peer-tok";
  // SetUp gives peer_account no token, so one is stored first; the request can then go out to the
  // fake forge.
  ASSERT_TRUE(service->store_forge_credential(peer_account.id, token, "GitHub token"));
  auto reply = handle(ClientMessage::make(cm::GetGithubRun{peer_account.id, "o/r", 5}), true);
  // Either the status or GitHub's own text is accepted. The count below is the real proof: the
  // request went to GitHub from here although the account names another node as its host.
  EXPECT_TRUE(error_of(reply).find("404") != std::string::npos || error_of(reply).find("Not Found") != std::string::npos)
      << error_of(reply);
  EXPECT_EQ(fake.count("GET", "/repos/o/r/actions/runs/5"), 1u);
}

TEST_F(ServiceFixture, ASaveThatMovesTheHostListOnlyRunsInsideIt) {
  clustered();
  GithubAccountConfig moved = peer_account;
  // The edit makes this node the host. The stored list still holds the peer alone, so the old and
  // the new list give different answers to whether this node may save it.
  moved.host_node_id = cluster->local;
  // A peer's forward to a node outside the stored host list is refused there.
  auto refused = handle(ClientMessage::make(cm::SaveGithubAccount{moved}), false);
  // The check uses the stored host list. Judged by the list inside the request, this node would be
  // allowed, and a node could take over an account by naming itself.
  EXPECT_EQ(error_of(refused), "only a node in the account's host list may change it");
  // A client's save received outside it goes to the account's serving node.
  cluster->answer = "[" + to_json(ServerMessage::make(sm::GithubAccounts{})) + "]";
  auto forwarded = handle(ClientMessage::make(cm::SaveGithubAccount{moved}), true);
  EXPECT_TRUE(forwarded.get<sm::GithubAccounts>());
  ASSERT_EQ(cluster->sent.size(), 1u);
  EXPECT_EQ(cluster->sent[0].first, peer);
  EXPECT_EQ(service->forge_account(peer_account.id)->host_node_id, peer);  // nothing changed here

  // Same host list (a rename) is saved here; the standby order counts as a change.
  GithubAccountConfig renamed = peer_account;
  // A rename leaves the host list as it was, so it is accepted even as a forward on a node outside
  // that list, where the move above was refused.
  renamed.name = "renamed";
  EXPECT_TRUE(handle(ClientMessage::make(cm::SaveGithubAccount{renamed}), false).get<sm::GithubAccounts>());
  EXPECT_EQ(service->forge_account(peer_account.id)->name, "renamed");
}

TEST_F(ServiceFixture, DeletingAnUnknownAccountIsRefusedAndADeletedAccountsTokenGoes) {
  auto unknown = handle(ClientMessage::make(cm::DeleteGithubAccount{Uuid::v4()}), true);
  EXPECT_EQ(error_of(unknown), "no such GitHub account");
  auto deleted = handle(ClientMessage::make(cm::DeleteGithubAccount{here_account.id}), true);
  ASSERT_TRUE(deleted.get<sm::GithubAccounts>());
  // Two accounts were configured, so one is left. The token lives in a separate map under the
  // account id and has to be removed along with the entry.
  EXPECT_EQ(deleted.get<sm::GithubAccounts>()->accounts.size(), 1u);
  EXPECT_FALSE(config->snapshot()->github->tokens.contains(here_account.id.to_string()));
}

TEST_F(ServiceFixture, CopyingAnAppRefusesWhatCarriesNoApp) {
  // Each row is the account that receives the app, then the source. The first row's account signs
  // in with a token, so it would also fit the second refusal; its expected text shows that the
  // same-account check comes first. In the last row the source has no credential at all.
  const std::pair<cm::CopyGithubApp, std::string> rows[] = {
      {{here_account.id, here_account.id}, "the account already signs in with this app"},
      {{peer_account.id, here_account.id}, "the source account signs in with a token, not a GitHub App"},
      {{here_account.id, peer_account.id}, "the source account has no GitHub App"},
  };
  for (const auto& [copy, text] : rows) {
    auto reply = handle(ClientMessage::make(copy), true);
    EXPECT_EQ(error_of(reply), text);
    // The error names the receiving account, not the source, because that is the account the
    // request was about.
    EXPECT_EQ(reply.get<sm::GithubError>()->account_id, copy.account_id);
  }
}

TEST_F(ServiceFixture, TheAccountServiceRefusesWhatBelongsToTheReceivingNode) {
  // Calls the account service directly, past handle_github_request, to pin what it answers when a
  // request that the receiving node should have handled gets this far.
  auto save = github_account_service(*service, ClientMessage::make(cm::SaveGithubAccount{here_account}));
  EXPECT_EQ(error_of(save), "GitHub account list changes are not forwarded");
  EXPECT_EQ(save.get<sm::GithubError>()->account_id, here_account.id);
  auto repos = github_account_service(*service, ClientMessage::make(cm::GetProjectRepos{Uuid::v4()}));
  EXPECT_EQ(error_of(repos), "not a GitHub request");
  // A request of another area has no GitHub account, so the error must leave the account id empty.
  EXPECT_FALSE(repos.get<sm::GithubError>()->account_id);
  // Both accounts exist here, so the refusal comes from the kind of request and not from a failed
  // lookup.
  auto copy = github_account_service(*service, ClientMessage::make(cm::CopyGithubApp{here_account.id, peer_account.id}));
  EXPECT_EQ(error_of(copy), "not a GitHub request");
  // The repository is checked before the account is looked up.
  auto bad = github_account_service(*service, ClientMessage::make(cm::GetGithubPull{Uuid::v4(), "norepo", 1}));
  // The account id is random too, so looking the account up first would have produced the
  // unknown-account text instead.
  EXPECT_EQ(error_of(bad), "'norepo' is not an owner/name repository");
}

TEST_F(ServiceFixture, AManifestCodeIsCheckedBeforeGithubIsAsked) {
  // The first code is all letters and fails on its length alone; the second is short and fails on
  // the hyphen.
  for (std::string code : {std::string(129, 'a'), std::string("ab-c")}) {
    auto reply = handle(ClientMessage::make(cm::CreateGithubAppFromManifest{here_account.id, code}), true);
    EXPECT_EQ(error_of(reply), "that is not a GitHub App manifest code");
  }
  fake.route("POST", "/app-manifests/abc/conversions", Reply::json(R"({"id":5,"slug":"s","owner":{"login":"o"},"pem":""})", 201));
  // The blanks and the line break are trimmed before the check, which is why the request reaches
  // the path with plain abc. The route answers 201 with an empty pem, and that must count as a
  // failure although the status is a success.
  auto no_key = handle(ClientMessage::make(cm::CreateGithubAppFromManifest{here_account.id, "  abc\n"}), true);
  EXPECT_EQ(error_of(no_key), "GitHub returned the app without its private key");
  const auto conversion = fake.received().back();
  EXPECT_FALSE(conversion.has_header("authorization"));  // the code is the only proof sent
  // This total covers the whole test so far, so it also proves that the two refused codes were
  // never sent.
  EXPECT_EQ(fake.received().size(), 1u);
  // An App ID of 0 is refused even though a key is given.
  auto zero = handle(ClientMessage::make(cm::SetGithubApp{here_account.id, 0, "key"}), true);
  EXPECT_EQ(error_of(zero), "enter the App ID from the app's settings page");
}

TEST(GithubProjectReaders, ItemsProjectsAndIds) {
  const auto page = parse(R"({"nodes":[
    {"id":"1","type":"ISSUE","isArchived":true,"content":{"title":"t"}},
    {"id":"2","type":"REDACTED","content":{"title":"t"}},
    {"id":"3","type":"ISSUE","content":null},
    null,
    {"id":"4","type":"DRAFT_ISSUE","content":{"title":"d","assignees":{"nodes":[{"login":"a"},null]}}},
    {"id":"5","type":"PULL_REQUEST","content":{"title":"p","number":9,"pullState":"MERGED","isDraft":true,
      "repository":{"nameWithOwner":"o/r"},"labels":{"nodes":[{"name":"x"}]}},"fieldValueByName":{"optionId":"opt"}},
    {"id":"6","type":"ISSUE","content":{"title":"i","issueState":"OPEN"}}]})");
  auto items = read_project_items(&page);
  // Seven nodes go in and the items with ids 4, 5 and 6 remain. The archived one, the redacted
  // one, the one with null content and the null entry are left out, and a redacted item goes even
  // when it has content.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, GithubProjectItemKind::DraftIssue);
  // A draft issue lives on the board alone, so these fields stay unset rather than holding an
  // empty text or zero.
  EXPECT_FALSE(items[0].repo || items[0].number || items[0].state || items[0].url);
  // The null entry in the assignee list is skipped without losing the login beside it.
  EXPECT_EQ(items[0].assignees, std::vector<std::string>{"a"});
  // The state comes from pullState for a pull request and from issueState for an issue, in lower
  // case both times.
  EXPECT_EQ(items[1].state, "merged");
  EXPECT_TRUE(items[1].draft);
  // The status is the option's id, not its label; an item without a field value has none.
  EXPECT_EQ(items[1].status, "opt");
  EXPECT_EQ(items[2].state, "open");
  EXPECT_FALSE(items[2].status);

  // Two entries have id 1 and the first, "b", is kept. The owners differ only in case: a plain
  // comparison would put "O" before "o" and so "b" before "A", which the expected order rules out.
  auto sorted = sort_projects({GithubProject{"1", "O", 1, "b", false, ""}, GithubProject{"2", "o", 2, "A", false, ""},
                               GithubProject{"3", "o", 3, "c", true, ""}, GithubProject{"1", "o", 4, "dup", false, ""}});
  std::vector<std::string> titles;
  for (const auto& p : sorted) titles.push_back(p.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "b", "c"}));
  // A node without an owner is still read, with an empty owner, and is not dropped.
  EXPECT_EQ(read_github_project_node(parse(R"({"id":"x","number":1,"title":"t"})"))->owner, "");

  // One character over the limit, empty, and a character that is not allowed. The line after the
  // loop takes exactly 256, which fixes the limit from both sides.
  for (std::string bad : {std::string(257, 'a'), std::string(), std::string("a/b")})
    EXPECT_EQ(check_github_node_id(bad, "project").error().message(), "'" + bad + "' is not a GitHub project id");
  EXPECT_TRUE(check_github_node_id(std::string(256, '='), "field"));

  // The scope is the first one listed in GitHub's message, without its quotes. When the message
  // lists none, the caller's fallback is used. The last two rows show that the error type decides:
  // a scope list under another type counts for nothing, nor does a plain 403.
  const std::pair<ForgeError, std::optional<std::string>> scopes[] = {
      {ForgeError(GithubGraphqlError{"needs the following scopes: ['read:project', 'project']", "INSUFFICIENT_SCOPES"}),
       "read:project"},
      {ForgeError(GithubGraphqlError{"no list here", "INSUFFICIENT_SCOPES"}), "project"},
      {ForgeError(GithubGraphqlError{"following scopes: [read:project]", "FORBIDDEN"}), std::nullopt},
      {ForgeError(GithubStatusError{"x", 403, "no"}), std::nullopt},
  };
  for (const auto& [error, want] : scopes) EXPECT_EQ(missing_scope_of(error, "project"), want);
}

struct GraphqlFixture : ::testing::Test {
  FakeForge fake;
  GithubClient client;
  // Held by the handler while it records a body and calls answer. The client calls are
  // synchronous, so tests read bodies and replace answer between calls without taking it.
  std::mutex mutex;
  std::vector<json::Value> bodies;
  // Must be set before the first client call, since calling an empty std::function throws. It gets
  // the whole request body, so an answer can depend on the variables.
  std::function<std::string(const json::Value& body)> answer;
  void SetUp() override {
    ForgeEndpoints e;
    e.github_api = fake.base();
    client = github_http_client(e, "tok");
    fake.handle([this](const forge_fakes::Received& r) -> std::optional<Reply> {
      if (r.path != "/graphql") return std::nullopt;
      auto body = parse(r.body);
      std::lock_guard hold(mutex);
      bodies.push_back(body);
      return Reply::json(answer(body));
    });
  }
};

// Builds one page of a board with n items; more tells the reader whether to ask again. Each page
// uses the same ids from i0 upwards and the same cursor. One of the two options has no id on
// purpose.
std::string item_page(std::size_t n, bool more) {
  std::string nodes;
  for (std::size_t i = 0; i < n; ++i)
    nodes += fmt::format(R"({}{{"id":"i{}","type":"ISSUE","content":{{"title":"t"}}}})", i ? "," : "", i);
  return fmt::format(
      R"({{"data":{{"node":{{"id":"P","number":1,"title":"Board","field":{{"id":"F","options":[{{"id":"o1","name":"Todo"}},{{"name":"x"}}]}},)"
      R"("items":{{"pageInfo":{{"hasNextPage":{},"endCursor":"c"}},"nodes":[{}]}}}}}}}})",
      more ? "true" : "false", nodes);
}

TEST_F(GraphqlFixture, ABoardStopsAtAThousandItemsAndSaysSo) {
  // Every page claims that another follows, so only the reader's own limit can end the loop: 10
  // pages of 100 items make 1000.
  answer = [](const json::Value&) { return item_page(100, true); };
  auto board = read_github_project_board(client, "P");
  ASSERT_TRUE(board) << board.error().to_string();
  EXPECT_EQ(board->items.size(), 1000u);
  EXPECT_TRUE(board->truncated);
  EXPECT_EQ(bodies.size(), 10u);
  // The first page is asked for with a null cursor, and each later one passes on the endCursor of
  // the page before; here that is "c".
  EXPECT_TRUE(bodies[0].find("variables")->find("after")->is_null());
  EXPECT_EQ(bodies[1].find("variables")->find("after")->as_string(), "c");
  EXPECT_EQ(board->status_field_id, "F");
  // The option without an id is dropped, as no item could be moved to it.
  EXPECT_EQ(board->options.size(), 1u);

  answer = [](const json::Value&) { return std::string(R"({"data":{"node":null}})"); };
  EXPECT_EQ(read_github_project_board(client, "P").error().message(), "the project does not exist or this token cannot see it");
  // Remembers the count so that the malformed id below can be shown to fail before a request is
  // made.
  const std::size_t sent = bodies.size();
  EXPECT_FALSE(read_github_project_board(client, "a/b"));
  EXPECT_EQ(bodies.size(), sent);
}

TEST_F(GraphqlFixture, TheListingSkipsAFailingOrganisationButNotAMissingScope) {
  bool scope_missing = false;
  answer = [&](const json::Value& body) -> std::string {
    const json::Value* vars = body.find("variables");
    const json::Value* login = vars ? vars->find("login") : nullptr;
    // Only the organisation queries carry a login variable, so a body without one is the first
    // query, for the user's own projects and organisations.
    if (!login)
      return R"({"data":{"viewer":{"projectsV2":{"nodes":[{"id":"A","number":1,"title":"mine","owner":{"login":"me"}}]},)"
             R"("organizations":{"nodes":[{"login":"locked"},{"login":"open"}]}}}})";
    if (login->as_string() == "locked") return R"({"errors":[{"type":"FORBIDDEN","message":"restricted"}]})";
    if (scope_missing) return R"({"errors":[{"type":"INSUFFICIENT_SCOPES","message":"x"}]})";
    return R"({"data":{"organization":{"projectsV2":{"pageInfo":{"hasNextPage":true},"nodes":[{"id":"A","number":1,"title":"mine"},{"id":"B","number":2,"title":"org"}]}}}})";
  };
  auto listed = list_github_projects(client);
  ASSERT_TRUE(listed) << listed.error().to_string();
  // Project A is returned for the user and again for the open organisation. The locked
  // organisation's error costs only its own projects.
  ASSERT_EQ(listed->first.size(), 2u);  // "A" once
  EXPECT_TRUE(listed->second);
  // The answer lambda holds this flag by reference, so the same listing now meets a scope error at
  // the open organisation. That would hit other organisations as well, so the whole listing fails
  // instead of coming back short.
  scope_missing = true;
  auto failed = list_github_projects(client);
  ASSERT_FALSE(failed);
  // The error message "x" lists no scope, so the name returned is the fallback passed in.
  EXPECT_EQ(missing_scope_of(failed.error(), "read:project"), "read:project");
}

TEST_F(GraphqlFixture, MovingSetsWithAnOptionAndClearsWithout) {
  answer = [](const json::Value&) { return std::string(R"({"data":{}})"); };
  EXPECT_EQ(*move_github_project_item(client, "P", "I", "F", std::string("o1")), "Status updated");
  EXPECT_TRUE(bodies.back().find("query")->as_string().starts_with("mutation($project: ID!, $item: ID!, $field: ID!, $option"));
  // No option means clear, which is a different mutation and not a set with an empty value.
  EXPECT_EQ(*move_github_project_item(client, "P", "I", "F", std::nullopt), "Status cleared");
  EXPECT_TRUE(bodies.back().find("query")->as_string().find("clearProjectV2ItemFieldValue") != std::string::npos);
  const std::size_t sent = bodies.size();
  // An empty option id is refused and not read as a request to clear; only nullopt does that.
  EXPECT_EQ(move_github_project_item(client, "P", "I", "F", std::string()).error().message(), "'' is not a Status option id");
  EXPECT_EQ(move_github_project_item(client, "P", "bad id", "F", std::nullopt).error().message(),
            "'bad id' is not a GitHub project item id");
  // Both refusals came before any request was made.
  EXPECT_EQ(bodies.size(), sent);
}

}  // namespace
}  // namespace wendro::forge
