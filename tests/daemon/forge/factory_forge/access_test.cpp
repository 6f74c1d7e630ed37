// A factory account's forge handle: which accounts are refused and with what text, in the order
// the checks run, and the credential and clone address git gets from the handle.

#include <gtest/gtest.h>

#include "daemon/forge/factory/access.hpp"
#include "daemon/forge/github/api/app.hpp"
#include "util/base64.hpp"

namespace wendro::forge {
namespace {

const Uuid kSelf = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
const Uuid kOther = Uuid::parse("22222222-2222-4222-8222-222222222222").value();

// Accounts of the three forges and their stored sign-ins, as a test sets them.
struct Forges {
  std::vector<GithubAccountConfig> github;
  std::map<Uuid, GithubToken> github_tokens;
  std::vector<AzureDevopsAccountConfig> azure;
  std::map<Uuid, AzureDevopsCredential> azure_credentials;
  std::vector<GitlabAccountConfig> gitlab;
  std::map<Uuid, GitlabToken> gitlab_tokens;
  std::optional<Uuid> self = kSelf;
  mutable int credential_reads = 0;
  std::function<ForgeResult<std::string>(const Uuid&, const GithubToken&)> app_token = [](const Uuid&, const GithubToken&) {
    return ForgeResult<std::string>("ghs_installation");
  };

  template <class M>
  static auto lookup(const M& map, const Uuid& id) -> std::optional<typename M::mapped_type> {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }

  FactoryForgeSources sources() const {
    FactoryForgeSources s;
    s.local_node_id = self;
    s.endpoints.github_web = "https://github.example";
    s.github_accounts = [this] { return github; };
    s.github_credential = [this](const Uuid& id) { return ++credential_reads, lookup(github_tokens, id); };
    s.github_bearer = app_token;
    s.azure_devops_accounts = [this] { return azure; };
    s.azure_devops_credential = [this](const Uuid& id) { return ++credential_reads, lookup(azure_credentials, id); };
    s.az_cli = [] { return AzCli{}; };
    s.gitlab_accounts = [this] { return gitlab; };
    s.gitlab_credential = [this](const Uuid& id) { return ++credential_reads, lookup(gitlab_tokens, id); };
    return s;
  }
};

template <class Config>
Config account(const Uuid& id, ForgeAccountPurpose purpose, const Uuid& host = kSelf) {
  Config c;
  c.id = id;
  c.name = "acct";
  c.purpose = purpose;
  c.host_node_id = host;
  return c;
}

GithubToken github_token(std::string token) {
  GithubToken t;
  t.token = std::move(token);
  t.login = "bot";
  return t;
}

GitlabToken gitlab_token(std::string token, std::optional<std::string> base_url) {
  GitlabToken t;
  t.token = std::move(token);
  t.base_url = std::move(base_url);
  return t;
}

AzureDevopsCredential pat(std::optional<std::string> token, std::optional<std::string> base_url) {
  AzureDevopsCredential c;
  c.token = std::move(token);
  c.base_url = std::move(base_url);
  return c;
}

std::string chain_of(const Error& e) {
  std::string out;
  for (const auto& part : e.chain()) out += (out.empty() ? "" : " | ") + part;
  return out;
}

TEST(FactoryForgeCredential, RefusalsComeInTheirOrderWithTheirTexts) {
  const Uuid id = Uuid::parse("33333333-3333-4333-8333-333333333333").value();
  const std::string browse = "account 'acct' is for browsing only; the factory uses only accounts marked factory or both";
  struct Case {
    std::string_view name;
    std::function<void(Forges&)> set;
    std::string error;  // the chain, outer first; empty: a handle
  } cases[] = {
      {"unknown id", [](Forges&) {}, "no factory account " + id.to_string()},
      {"github browse with a token",
       [&](Forges& f) {
         f.github.push_back(account<GithubAccountConfig>(id, ForgeAccountPurpose::Browse));
         f.github_tokens[id] = github_token("ghp_x");
       },
       browse},
      {"github hosted elsewhere",
       [&](Forges& f) { f.github.push_back(account<GithubAccountConfig>(id, ForgeAccountPurpose::Factory, kOther)); },
       "this request belongs on the account's host node"},
      {"github hosted elsewhere on a node without an id",
       [&](Forges& f) {
         f.self.reset();
         f.github.push_back(account<GithubAccountConfig>(id, ForgeAccountPurpose::Factory, kOther));
         f.github_tokens[id] = github_token("ghp_x");
       },
       ""},
      {"github without a token",
       [&](Forges& f) {
         f.github.push_back(account<GithubAccountConfig>(id, ForgeAccountPurpose::Factory));
         f.github_tokens[id] = github_token("  ");
       },
       "no GitHub token is set for the factory account | no GitHub token is set for this account"},
      {"github app not installed",
       [&](Forges& f) {
         f.github.push_back(account<GithubAccountConfig>(id, ForgeAccountPurpose::Both));
         GithubToken t;
         t.app = GithubAppKey{};
         t.app->private_key = "-----BEGIN RSA PRIVATE KEY-----";
         f.github_tokens[id] = t;
         f.app_token = [](const Uuid&, const GithubToken&) {
           return ForgeResult<std::string>(std::unexpected(ForgeError(Error("the GitHub App is not installed on acme"))));
         };
       },
       "no GitHub token is set for the factory account | the GitHub App is not installed on acme"},
      {"gitlab token set for another address",
       [&](Forges& f) {
         auto a = account<GitlabAccountConfig>(id, ForgeAccountPurpose::Factory);
         a.base_url = "https://gitlab.new.example";
         f.gitlab.push_back(a);
         f.gitlab_tokens[id] = gitlab_token("glpat", "https://gitlab.old.example");
       },
       "base URL changed, set the token again"},
      {"gitlab token stored without an address",
       [&](Forges& f) {
         f.gitlab.push_back(account<GitlabAccountConfig>(id, ForgeAccountPurpose::Both));
         f.gitlab_tokens[id] = gitlab_token("glpat", std::nullopt);
       },
       "base URL changed, set the token again"},
      {"gitlab blank token",
       [&](Forges& f) {
         auto a = account<GitlabAccountConfig>(id, ForgeAccountPurpose::Factory);
         f.gitlab.push_back(a);
         f.gitlab_tokens[id] = gitlab_token(" \t", a.base_url);
       },
       "no GitLab token is set for the factory account"},
      {"gitlab standby here: the host check comes first",
       [&](Forges& f) {
         auto a = account<GitlabAccountConfig>(id, ForgeAccountPurpose::Factory, kOther);
         a.standby_node_ids = {kSelf};
         f.gitlab.push_back(a);
         f.gitlab_tokens[id] = gitlab_token("glpat", a.base_url);
       },
       "this request belongs on the account's host node"},
      {"azure credential without a recorded address",
       [&](Forges& f) {
         f.azure.push_back(account<AzureDevopsAccountConfig>(id, ForgeAccountPurpose::Factory));
         f.azure_credentials[id] = pat("adopat", std::nullopt);
       },
       "base URL changed, set the credential again"},
      {"azure blank personal token",
       [&](Forges& f) {
         auto a = account<AzureDevopsAccountConfig>(id, ForgeAccountPurpose::Factory);
         f.azure.push_back(a);
         f.azure_credentials[id] = pat("   ", a.base_url);
       },
       "no Azure DevOps credential is set for the factory account"},
      {"azure browse",
       [&](Forges& f) {
         auto a = account<AzureDevopsAccountConfig>(id, ForgeAccountPurpose::Browse);
         f.azure.push_back(a);
         f.azure_credentials[id] = pat("adopat", a.base_url);
       },
       browse},
  };
  for (const auto& c : cases) {
    Forges forges;
    c.set(forges);
    auto got = factory_forge_credential(forges.sources(), id);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().to_string();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(chain_of(got.error()), c.error) << c.name;
      // Refused by the account alone: no credential is read.
      if (c.error == browse || c.error == "this request belongs on the account's host node") {
        EXPECT_EQ(forges.credential_reads, 0) << c.name;
      }
    }
  }
}

TEST(FactoryForgeCredential, AnAppNotInstalledIsNoTokenForTheFactoryAccount) {
  const Uuid id = Uuid::v4();
  Forges f;
  f.github.push_back(account<GithubAccountConfig>(id, ForgeAccountPurpose::Factory));
  GithubToken t;
  t.token = "ghp_also_there";  // an App key wins over a token
  t.app = GithubAppKey{};
  t.app->app_id = 7;
  t.app->owner = "acme";
  t.app->private_key = "-----BEGIN RSA PRIVATE KEY-----";
  f.github_tokens[id] = t;
  ForgeEndpoints nowhere;
  nowhere.github_api = "http://127.0.0.1:9";  // nothing may be asked
  auto cache = std::make_shared<InstallationTokenCache>(nowhere);
  f.app_token = [cache](const Uuid& account, const GithubToken& credential) { return cache->github_account_token(account, credential); };
  auto got = factory_forge_credential(f.sources(), id);
  ASSERT_FALSE(got);
  const auto chain = got.error().chain();
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0], "no GitHub token is set for the factory account");
  EXPECT_NE(chain_of(got.error()).find("is not installed on"), std::string::npos) << chain_of(got.error());
}

TEST(FactoryForgeCredential, HandlesCarryTheSignInTheirClientUses) {
  const Uuid gh = Uuid::v4(), gl = Uuid::v4(), ado = Uuid::v4(), app = Uuid::v4();
  Forges f;
  f.github.push_back(account<GithubAccountConfig>(gh, ForgeAccountPurpose::Both));
  f.github_tokens[gh] = github_token(" ghp_plain ");
  f.github.push_back(account<GithubAccountConfig>(app, ForgeAccountPurpose::Factory));
  GithubToken with_app;
  with_app.app = GithubAppKey{};
  with_app.app->private_key = "pem";
  f.github_tokens[app] = with_app;
  auto lab = account<GitlabAccountConfig>(gl, ForgeAccountPurpose::Factory);
  lab.base_url = "https://gitlab.example/";
  f.gitlab.push_back(lab);
  f.gitlab_tokens[gl] = gitlab_token("glpat-1", "https://gitlab.example");
  auto az = account<AzureDevopsAccountConfig>(ado, ForgeAccountPurpose::Factory);
  f.azure.push_back(az);
  AzureDevopsCredential signin;
  signin.source = AzureDevopsAuthSource::AzCli;
  signin.base_url = az.base_url;
  signin.tenant = "t1";
  f.azure_credentials[ado] = signin;

  auto g = factory_forge_credential(f.sources(), gh);
  ASSERT_TRUE(g) << g.error().to_string();
  const auto& github = std::get<FactoryGithub>(*g);
  EXPECT_EQ(github.token, "ghp_plain");
  EXPECT_EQ(github.client.token, "ghp_plain");
  EXPECT_EQ(github.login, "bot");

  auto a = factory_forge_credential(f.sources(), app);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<FactoryGithub>(*a).token, "ghs_installation");

  auto l = factory_forge_credential(f.sources(), gl);
  ASSERT_TRUE(l) << l.error().to_string();
  EXPECT_EQ(std::get<FactoryGitlab>(*l).client.token, "glpat-1");

  // An az sign-in carries no token: each call asks the Azure command line for one.
  auto d = factory_forge_credential(f.sources(), ado);
  ASSERT_TRUE(d) << d.error().to_string();
  const auto* auth = std::get_if<AzureDevopsAzSignIn>(&std::get<FactoryAzureDevops>(*d).client.auth);
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->tenant, "t1");
}

TEST(FactoryForgeCredential, GitGetsAHeaderScopedToTheForgeAndAnAddressWithoutIt) {
  ForgeEndpoints endpoints;
  FactoryForge github = FactoryGithub{{}, "ghp_t0k3n", std::nullopt, github_http_client(endpoints, "ghp_t0k3n"), "https://github.example/"};
  GitlabAccountConfig lab;
  lab.base_url = "https://gitlab.example";
  FactoryForge gitlab = FactoryGitlab{lab, gitlab_token("glpat", lab.base_url), gitlab_http_client(endpoints, "https://gitlab.example//", "glpat").value()};
  AzureDevopsAccountConfig az;
  az.base_url = "https://dev.azure.example/";
  FactoryForge azure = FactoryAzureDevops{az, azure_devops_http_client(endpoints, az.base_url, AzureDevopsPat{"adopat"}, AzCli{})};
  FactoryForge broken = FactoryAzureDevops{az, azure_devops_http_client(endpoints, az.base_url, AzureDevopsPat{"ado\npat"}, AzCli{})};

  struct Case {
    FactoryForge* forge;
    std::string prefix, header;
  } cases[] = {
      {&github, "https://github.example/", "basic " + base64::encode(std::string_view("x-access-token:ghp_t0k3n"))},
      {&gitlab, "https://gitlab.example/", "basic " + base64::encode(std::string_view("oauth2:glpat"))},
      {&azure, "https://dev.azure.example/", "Basic " + base64::encode(std::string_view(":adopat"))},
  };
  for (auto& c : cases) {
    auto access = factory_git_access(*c.forge);
    ASSERT_TRUE(access) << c.prefix << ": " << access.error().to_string();
    auto auth = forge_git_credential(*access);
    ASSERT_TRUE(auth) << c.prefix << ": " << auth.error().to_string();
    EXPECT_EQ(auth->url_prefix, c.prefix);
    EXPECT_EQ(auth->auth_header, c.header);
  }
  EXPECT_FALSE(factory_git_access(broken));

  auto clone_url = [](FactoryForge& forge, std::string_view repo) {
    auto access = factory_git_access(forge);
    return access ? repository_clone_url(*access, repo) : std::unexpected(std::move(access.error()));
  };
  EXPECT_EQ(clone_url(github, "acme/widget").value_or(""), "https://github.example/acme/widget.git");
  EXPECT_EQ(clone_url(gitlab, "grp/sub/widget").value_or(""), "https://gitlab.example/grp/sub/widget.git");
  EXPECT_EQ(clone_url(azure, "my org/proj/re po").value_or(""), "https://dev.azure.example/my%20org/proj/_git/re%20po");
  for (std::string_view bad : {"org/proj", "org/proj/repo/x", "org//repo", "org/../repo", "./proj/repo", "org/proj/a?b"})
    EXPECT_EQ(clone_url(azure, bad).error().to_string(), fmt::format("'{}' is not an organization/project/repository name", bad)) << bad;
  EXPECT_EQ(factory_forge_name(azure), "azure-devops");
}

}  // namespace
}  // namespace wendro::forge
