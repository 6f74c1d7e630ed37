#pragma once
// `wendro report`: post to the report feed from a shell, a script or a task, change or extend
// a posted report, and list the feed. Every subcommand but `mcp` opens one daemon connection
// the way the tool servers do, so it works from a shell and inside a session alike.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/cli/matches.hpp"
#include "client/console.hpp"
#include "client/mcp/tool_roundtrip.hpp"
#include "client/cli/root_options.hpp"
#include "protocol/report/report.hpp"

namespace wendro::client::mcp {

struct ReportCommand {
  struct Post {
    std::string title;
    std::optional<std::string> body, body_file;
    ReportLevel level = ReportLevel::Info;
    std::vector<std::string> attach;
    std::optional<Uuid> task, run, project;
    std::vector<std::string> tags;
    std::optional<std::string> agent_session;
    std::optional<AgentProvider> agent_provider;
    bool json = false;
  };
  struct Update {
    Uuid report_id;
    std::optional<std::string> title, body, body_file;
    std::optional<ReportLevel> level;
    std::vector<std::string> tags;
  };
  struct Attach {
    Uuid report_id;
    std::vector<std::string> files;
  };
  struct Ls {
    std::optional<std::string> query;
    std::vector<ReportLevel> level;
    std::optional<Uuid> task, project;
    std::optional<std::string> tag;
    bool unread = false, archived = false, json = false;
    std::uint32_t limit = 20;
  };
  struct Mcp {};
  std::variant<Post, Update, Attach, Ls, Mcp> v;
};

// The parser's matches of `report <sub>` as the record; the parser has checked the values.
Result<ReportCommand> read_report_command(const cli::Matches& matches);

using StdinReader = std::function<Result<std::string>()>;
// `--body`, else the file `--body-file` ("-": standard input), else none. Errors: "reading
// <path>" over the cause; standard input's own error.
Result<std::optional<std::string>> read_report_body(const std::optional<std::string>& body,
                                                    const std::optional<std::string>& body_file,
                                                    const StdinReader& read_stdin);

// "report <id> (<n> attachment[s])", or the report as indented JSON.
Result<void> print_report_result(const Report& report, bool json, const Console& console);

// The filter `ls` sends.
ReportFilter report_ls_filter(const ReportCommand::Ls& ls);

bool is_report_command(const cli::Matches& command);
Task<Result<void>> run_report_command(const ToolConnectSettings& settings, const ReportCommand& command,
                                      const Console& console, const StdinReader& read_stdin);
// Resolves the daemon as the report server does, then runs the subcommand.
Task<int> run_report_command_line(const RootOptions& root, const cli::Matches& command, const Console& console);

}  // namespace wendro::client::mcp
