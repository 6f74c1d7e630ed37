#include "client/mcp/assistant/forge_overview.hpp"

#include <algorithm>

#include "client/mcp/record_lookup.hpp"
#include "client/mcp/tool_args.hpp"
#include "protocol/client_message/forges.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/text/ascii.hpp"
#include "util/text/case_map.hpp"
#include "util/text/unicode.hpp"

namespace wendro::client::mcp {

namespace sm = server_message;
namespace cm = client_message;
using Kind = ServerMessageKind;

namespace {

constexpr std::size_t kRows = 50;

json::Value sorted(json::Object object) {
  std::sort(object.begin(), object.end(), [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  return json::Value(std::move(object));
}

json::Value strings(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& s : list) out.push_back(json::Value(s));
  return json::Value(std::move(out));
}

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

json::Value time_value(const std::optional<Timestamp>& t) { return t ? rec::to_value(*t) : json::Value(); }

bool passes(std::string_view repository, std::string_view filter) {
  return filter.empty() || text::unicode_lower(repository).find(filter) != std::string::npos;
}

bool one_of(std::string_view id, const std::vector<std::string>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& u) { return text::iequals_ascii(u, id); });
}

std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = arg_member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_space(v->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

json::Value error_entry(std::string_view account, const std::string& message) {
  return sorted({{"account", json::Value(account)}, {"error", json::Value(message)}});
}

// The snapshot (or forge error) reply of one account, whatever else arrives meanwhile.
template <class Snapshot, class ForgeError, class Request>
Task<Result<ServerMessage>> account_snapshot(const ToolConnectSettings& settings, Uuid account, Kind snapshot_kind,
                                             Kind error_kind) {
  DaemonConnection::Accepts accepts = [account, snapshot_kind, error_kind](const ServerMessage& m) {
    if (m.kind == snapshot_kind)
      if (const auto* s = m.get<Snapshot>()) return s->snapshot.account_id == account;
    if (m.kind == error_kind)
      if (const auto* e = m.get<ForgeError>()) return e->account_id == account;
    return false;
  };
  ClientMessage request = ClientMessage::make(Request{.account_id = account});
  co_return co_await tool_request(settings, std::move(request), std::move(accepts));
}

Task<Result<std::string>> github_prs(const json::Value& args, const ToolConnectSettings& settings) {
  DaemonConnection::Accepts accepts = accept_kind(Kind::GithubAccounts);
  auto message2 = ClientMessage::of(ClientMessageKind::ListGithubAccounts);
  auto listed = co_await tool_request(settings, std::move(message2), std::move(accepts));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto* accounts = listed->get<sm::GithubAccounts>();
  if (!accounts) co_return std::unexpected(unexpected_response("ListGithubAccounts"));
  const auto filter = text_arg(args, "account");
  std::vector<GithubAccountConfig> chosen;
  for (const auto& a : accounts->accounts)
    if (github_account_matches(filter, a)) chosen.push_back(a);
  if (chosen.empty())
    co_return fail(accounts->accounts.empty() ? "no GitHub account is configured (Settings -> GitHub)"
                                              : "no GitHub account matches");
  const auto repo = text_arg(args, "repo");
  json::Array entries;
  for (const auto& account : chosen) {
    auto reply = co_await account_snapshot<sm::GithubSnapshot, sm::GithubError, cm::GetGithubSnapshot>(
        settings, account.id, Kind::GithubSnapshot, Kind::GithubError);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    entries.push_back(github_account_summary(account.name, *reply, repo));
  }
  co_return render_tool_json(json::Value(std::move(entries)), kToolStringBudget, settings.token);
}

Task<Result<std::string>> azure_devops(const json::Value& args, const ToolConnectSettings& settings) {
  DaemonConnection::Accepts accepts = accept_kind(Kind::AzureDevopsAccounts);
  auto message2 = ClientMessage::of(ClientMessageKind::ListAzureDevopsAccounts);
  auto listed =
      co_await tool_request(settings, std::move(message2), std::move(accepts));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto* accounts = listed->get<sm::AzureDevopsAccounts>();
  if (!accounts) co_return std::unexpected(unexpected_response("ListAzureDevopsAccounts"));
  const auto filter = text_arg(args, "account");
  std::vector<AzureDevopsAccountConfig> chosen;
  for (const auto& a : accounts->accounts)
    if (azure_devops_account_matches(filter, a)) chosen.push_back(a);
  if (chosen.empty())
    co_return fail(accounts->accounts.empty() ? "no Azure DevOps account is configured (Settings -> Azure DevOps)"
                                              : "no Azure DevOps account matches");
  const auto repo = text_arg(args, "repo");
  json::Array entries;
  for (const auto& account : chosen) {
    auto reply = co_await account_snapshot<sm::AzureDevopsSnapshot, sm::AzureDevopsError, cm::GetAzureDevopsSnapshot>(
        settings, account.id, Kind::AzureDevopsSnapshot, Kind::AzureDevopsError);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    entries.push_back(azure_devops_account_summary(account.name, *reply, repo));
  }
  co_return render_tool_json(json::Value(std::move(entries)), kToolStringBudget, settings.token);
}

}  // namespace

json::Value github_pull_row(const GithubPull& pull, const std::optional<std::string>& login) {
  const bool mine = login && text::iequals_ascii(*login, pull.author);
  const bool waits = login && one_of(*login, pull.requested_reviewers);
  return sorted({{"author", json::Value(pull.author)},
                 {"checks", rec::to_value(pull.checks)},
                 {"draft", json::Value(pull.draft)},
                 {"mine", json::Value(mine)},
                 {"number", json::Value(pull.number)},
                 {"repo", json::Value(pull.repo)},
                 {"requested_reviewers", strings(pull.requested_reviewers)},
                 {"review", pull.review_decision ? rec::to_value(*pull.review_decision) : json::Value()},
                 {"title", json::Value(pull.title)},
                 {"updated_at", rec::to_value(pull.updated_at)},
                 {"url", json::Value(pull.html_url)},
                 {"waits_for_my_review", json::Value(waits)}});
}

json::Value azure_reviewer_row(const AzureDevopsReviewer& reviewer) {
  return sorted({{"required", json::Value(reviewer.is_required)},
                 {"reviewer", json::Value(reviewer.display_name)},
                 {"vote", rec::to_value(reviewer.vote)}});
}

json::Value azure_pull_row(const AzureDevopsPull& pull, const std::vector<std::string>& user_ids) {
  json::Array votes;
  bool waits = false;
  for (const auto& r : pull.reviewers) {
    votes.push_back(azure_reviewer_row(r));
    if (r.vote == AzureDevopsVote::NoVote && one_of(r.id, user_ids)) waits = true;
  }
  return sorted({{"author", json::Value(pull.author)},
                 {"checks", rec::to_value(pull.checks)},
                 {"created_at", rec::to_value(pull.created_at)},
                 {"draft", json::Value(pull.draft)},
                 {"id", json::Value(pull.id)},
                 {"mine", json::Value(one_of(pull.author_id, user_ids))},
                 {"repo", json::Value(pull.repo)},
                 {"title", json::Value(pull.title)},
                 {"url", json::Value(pull.web_url)},
                 {"votes", json::Value(std::move(votes))},
                 {"waits_for_my_vote", json::Value(waits)}});
}

json::Value azure_work_item_row(const AzureDevopsWorkItem& item) {
  return sorted({{"id", json::Value(item.id)},
                 {"org", json::Value(item.org)},
                 {"project", json::Value(item.project)},
                 {"state", json::Value(item.state)},
                 {"title", json::Value(item.title)},
                 {"type", json::Value(item.work_item_type)},
                 {"url", json::Value(item.web_url)}});
}

namespace {

json::Value github_account_overview(std::string_view account, const GithubSnapshot& s, std::string_view repo) {
  json::Array pulls;
  std::uint64_t open = 0, failing = 0;
  for (const auto& p : s.pulls) {
    if (!passes(p.repo, repo)) continue;
    ++open;
    if (pulls.size() < kRows) pulls.push_back(github_pull_row(p, s.auth.login));
  }
  for (const auto& r : s.runs)
    if (passes(r.repo, repo) && r.conclusion == "failure") ++failing;
  return sorted({{"account", json::Value(account)},
                 {"login", optional_text(s.auth.login)},
                 {"token_set", json::Value(s.auth.token_set)},
                 {"synced_at", time_value(s.fetched_at)},
                 {"sync_error", optional_text(s.last_error)},
                 {"open_pulls", json::Value(open)},
                 {"failing_workflow_runs", json::Value(failing)},
                 {"pulls", json::Value(std::move(pulls))}});
}

json::Value azure_account_overview(std::string_view account, const AzureDevopsSnapshot& s, std::string_view repo) {
  json::Array pulls, items;
  std::uint64_t active = 0, failed = 0;
  for (const auto& p : s.pulls) {
    if (!passes(p.repo, repo)) continue;
    ++active;
    if (pulls.size() < kRows) pulls.push_back(azure_pull_row(p, s.auth.user_ids));
  }
  for (const auto& b : s.builds)
    if ((!b.repo || passes(*b.repo, repo)) && b.result == "failed") ++failed;
  for (const auto& w : s.work_items)
    if (items.size() < kRows) items.push_back(azure_work_item_row(w));
  return sorted({{"account", json::Value(account)},
                 {"user", optional_text(s.auth.display_name)},
                 {"token_set", json::Value(s.auth.token_set)},
                 {"organizations", strings(s.organizations)},
                 {"synced_at", time_value(s.fetched_at)},
                 {"sync_error", optional_text(s.last_error)},
                 {"active_pulls", json::Value(active)},
                 {"failed_recent_builds", json::Value(failed)},
                 {"pulls", json::Value(std::move(pulls))},
                 {"work_items", json::Value(std::move(items))}});
}

}  // namespace

json::Value github_account_summary(std::string_view account, const ServerMessage& reply, const std::optional<std::string>& repo) {
  if (const auto* e = reply.get<sm::GithubError>()) return error_entry(account, e->message);
  const auto* s = reply.get<sm::GithubSnapshot>();
  if (!s) return error_entry(account, "unexpected reply");
  return github_account_overview(account, s->snapshot, repo ? text::unicode_lower(*repo) : std::string());
}

json::Value azure_devops_account_summary(std::string_view account, const ServerMessage& reply,
                                         const std::optional<std::string>& repo) {
  if (const auto* e = reply.get<sm::AzureDevopsError>()) return error_entry(account, e->message);
  const auto* s = reply.get<sm::AzureDevopsSnapshot>();
  if (!s) return error_entry(account, "unexpected reply");
  return azure_account_overview(account, s->snapshot, repo ? text::unicode_lower(*repo) : std::string());
}

bool is_forge_overview_tool(std::string_view name) { return name == "wendro_github_prs" || name == "wendro_azure_devops"; }

Task<Result<std::string>> run_forge_overview_tool(const std::string& name, const json::Value& arguments,
                                                  const ToolConnectSettings& settings) {
  if (name == "wendro_github_prs") co_return co_await github_prs(arguments, settings);
  co_return co_await azure_devops(arguments, settings);
}

}  // namespace wendro::client::mcp
