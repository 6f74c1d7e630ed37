/*
 * Lists, admits and revokes cluster members. run_members_command has member_request check the
 * arguments and build the message, asks for confirmation before a revocation, then sends and
 * prints the reply. In that order a bad argument ends the command before the prompt, and a
 * declined prompt ends it before anything is sent. Both functions read the command through
 * read_members_command, one for the arguments and the other for the yes flag.
 */
#include "client/commands/cluster/member_commands.hpp"

#include <ctime>
#include <iostream>

#include <fmt/format.h>

#include "client/client_log.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/node/cluster.hpp"
#include "util/identity/node_identity.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client {
namespace sm = server_message;
namespace cm = client_message;

namespace {

constexpr std::string_view kRevokeWarning =
    "Revoking a key cuts its node off from every member and rotates the cluster token: devices that hold only the "
    "old token must pair again.\n";
constexpr std::string_view kRevokePrompt = "Revoke this identity? [y/N] ";

// "%Y-%m-%d %H:%M" in UTC; empty outside the calendar the system can show.
std::string minute_text(std::int64_t unix_ms) {
  // Division truncates toward zero, so a negative time with a remainder needs one second less to
  // round down: -1 ms gives 0 - 1 = -1, shown as 1969-12-31 23:59, while -1000 ms gives -1 with no
  // correction.
  std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  if (!::gmtime_r(&seconds, &tm)) return {};
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return std::string(buf, n);
}

}  // namespace

Result<void> confirm_on_terminal(const Console& console, std::string_view warning, std::string_view prompt,
                                 const LineReader& read_line) {
  console.eprint(warning);
  console.eprint(prompt);
  // The prompt ends without a newline, so a buffered stream could hold it back while read_line
  // blocks.
  std::fflush(console.err);
  auto answer = read_line();
  // End of input counts as an empty answer and so cancels. The view points into answer, which must
  // outlive it. Case matters: YES and Yes cancel too.
  const std::string_view trimmed = answer ? text::trim_space(*answer) : std::string_view();
  if (trimmed == "y" || trimmed == "Y" || trimmed == "yes") return {};
  return fail("cancelled");
}

bool is_members_command(const cli::Matches& command) { return command.is({"node", "members"}); }

// Returns the normalized text, not the parsed key, since the request carries text; the parse only
// checks it. The error quotes the input before trimming and lower-casing.
Result<std::string> parse_member_identity(std::string_view typed) {
  std::string identity = text::ascii_lower(text::trim_space(typed));
  auto parsed = identity::parse_identity_hex(identity);
  if (!parsed)
    return std::unexpected(
        std::move(parsed.error()).context(fmt::format("invalid identity {}: must be 64 hex characters", typed)));
  return identity;
}

// A missing argument becomes an empty string and is left to member_request to judge. A command
// that is neither admit nor revoke keeps the default action, list.
MembersCommand read_members_command(const cli::Matches& command) {
  MembersCommand read;
  if (command.is({"node", "members", "admit"})) {
    read.action = MembersCommand::Action::admit;
    read.node = command.one("node").value_or("");
    read.identity = command.one("identity").value_or("");
  } else if (command.is({"node", "members", "revoke"})) {
    read.action = MembersCommand::Action::revoke;
    read.identity = command.one("identity").value_or("");
    read.yes = command.flag("yes");
  }
  return read;
}

Result<ClientMessage> member_request(const cli::Matches& command) {
  const MembersCommand read = read_members_command(command);
  switch (read.action) {
    case MembersCommand::Action::admit: {
      auto id = Uuid::parse(text::trim_space(read.node));
      if (!id) return failf("invalid node id {}: must be a UUID", read.node);
      auto identity = parse_member_identity(read.identity);
      if (!identity) return std::unexpected(std::move(identity.error()));
      return ClientMessage::make(cm::AdmitMember{.node_id = *id, .identity = std::move(*identity)});
    }
    case MembersCommand::Action::revoke: {
      auto identity = parse_member_identity(read.identity);
      if (!identity) return std::unexpected(std::move(identity.error()));
      return ClientMessage::make(cm::RevokeMember{.identity = std::move(*identity)});
    }
    case MembersCommand::Action::list: break;
  }
  return ClientMessage::of(ClientMessageKind::GetClusterMembers);
}

// The blank after member pads it to the seven letters of revoked, so the node ids line up. A time
// that minute_text cannot show leaves the end of the line blank.
std::string format_member_record(const MemberRecord& record) {
  auto key = identity::parse_identity_hex(record.identity);
  return fmt::format("{}  {}  {}  by {}  {}", record.admitted ? "member " : "revoked", record.node_id.to_string(),
                     key ? identity::identity_fingerprint(key->key) : record.identity, record.issuer.to_string(),
                     minute_text(record.updated_at));
}

std::optional<std::string> read_stdin_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

Task<Result<void>> run_members_command(const cli::Matches& command, DaemonConnection& connection,
                                       const Console& console, LineReader read_line) {
  auto request = member_request(command);
  if (!request) co_return std::unexpected(std::move(request.error()));
  // Read now because the request is moved from when it is sent, and both the accepted reply kind
  // and the printing depend on it.
  const bool listing = request->kind == ClientMessageKind::GetClusterMembers;
  const MembersCommand read = read_members_command(command);
  // Only a revocation asks; with the yes flag read_line is not called at all.
  if (read.action == MembersCommand::Action::revoke && !read.yes) {
    if (auto confirmed = confirm_on_terminal(console, kRevokeWarning, kRevokePrompt, read_line); !confirmed)
      co_return confirmed;
  }
  if (auto sent = co_await connection.send(std::move(*request)); !sent) co_return sent;
  auto accepts = accept_kind(listing ? ServerMessageKind::ClusterMembers : ServerMessageKind::ClusterActionAck);
  auto reply = co_await connection.recv_response(std::move(accepts), console);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (const auto* e = reply->get<sm::Error>()) co_return fail("error: " + e->message);
  if (listing) {
    const auto& records = reply->get<sm::ClusterMembers>()->records;
    if (records.empty()) {
      console.print("No membership records: this node has not joined a cluster.\n");
      co_return Result<void>{};
    }
    std::string out;
    for (const auto& r : records) out += format_member_record(r) + "\n";
    console.print(out);
    co_return Result<void>{};
  }
  const auto& ack = *reply->get<sm::ClusterActionAck>();
  // An acknowledgement can also report a refusal, which fails the command instead of being printed
  // as a result.
  if (!ack.ok) co_return fail("error: " + ack.message);
  console.print(ack.message + "\n");
  co_return Result<void>{};
}

}  // namespace wendro::client
