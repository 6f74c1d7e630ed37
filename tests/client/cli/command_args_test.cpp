// What each command line becomes: the path and the values by id that the bodies read, or the
// usage error (status 2) that refuses it. One table per command group.

#include <gtest/gtest.h>

#include "cli_fixture.hpp"

namespace wendro::client::cli::testing {
namespace {

// One row of a table. An empty error means the words must parse, and path and args are then
// compared in full. A non-empty error means they must be refused, and path and args are not looked
// at, which is why such rows leave both as {}. A refused row that loses its error text would be
// checked as a success with an empty path.
struct Case {
  // The words as the parser gets them, without the program name; check adds "wendro" to the trace
  // text alone.
  std::vector<std::string> words;
  // Holds the command's own names, not the words typed: "profile ls" must give {"profile",
  // "list"}, "project ls" must give {"workspace", "ls"} and "update-daemon" must give
  // {"update-node"}.
  std::vector<std::string> path;                                   // expected on success
  // Defaults belong here too, so "new" alone expects dir to be ".". An option that was left out
  // and has no default has no entry, which differs from one given as an empty string: that one is
  // listed as {""}. A switch is listed as {"true"}. The id need not match the option's spelling:
  // --tag on "report post" fills tags, and --for fills duration in "task pause" but for_workers in
  // "team wait".
  std::map<std::string, std::vector<std::string>> args;            // every id with a value
  // Searched for in the whole exit text, usage line included, so a full message pins the reason
  // for a refusal more tightly than a bare option name does. The default lets rows that succeed
  // leave this member out.
  std::string error = {};                                          // a fragment of the usage error
};

// Written in the hyphenated lower-case form that the parser hands on, so the same constant serves
// as a typed word and as the expected value. It is a plain pointer, so rows that join it to other
// text wrap one operand in std::string first.
constexpr const char* kId = "01234567-89ab-cdef-0123-456789abcdef";

// Has to return void because the ASSERT macros leave the function with a bare return. They guard
// the two pointers, which must not be read when the variant holds the other alternative; the
// remaining comparisons use EXPECT, so one run can report several differences for the same row.
void check(const Case& c) {
  // Joined for the failure message only; the parser gets the vector itself. Word boundaries are
  // lost in this text: the row {"rename-node", "n1", ""} prints as "wendro rename-node n1" with a
  // trailing space, and "hi all" looks like two words.
  std::string line;
  for (const auto& w : c.words) line += (line.empty() ? "" : " ") + w;
  // The rows of a table share the assertions below, so a failure's line number alone would not
  // tell which row broke. The trace stays active until check returns and adds the command line to
  // each failure reported in between.
  SCOPED_TRACE("wendro " + line);
  // No variables are passed, so a lookup through this environment finds nothing and the expected
  // values come from the words and the declared defaults.
  auto out = parse(c.words);
  if (!c.error.empty()) {
    auto* exit = std::get_if<ParseExit>(&out);
    ASSERT_NE(exit, nullptr) << "parsed, expected an error";
    // Holding a ParseExit is not enough to prove a usage error, since the type carries its own
    // status and output stream. Both are checked, so a row cannot pass on an exit that reports
    // success or writes to standard output.
    EXPECT_EQ(exit->status, 2);
    EXPECT_TRUE(exit->to_stderr);
    EXPECT_NE(exit->text.find(c.error), std::string::npos) << exit->text;
    // Required of each refusal, including those with a message of their own, such as the provider
    // and expiry errors, so a new validator must keep the usage line in its text.
    EXPECT_NE(exit->text.find("Usage: wendro"), std::string::npos) << exit->text;
    return;
  }
  auto* parsed = std::get_if<CommandLine>(&out);
  // The streamed part is evaluated only when the assertion fails. At that point the variant holds
  // a ParseExit and std::get can read its text; evaluated after a successful parse, the same call
  // would throw std::bad_variant_access.
  ASSERT_NE(parsed, nullptr) << std::get<ParseExit>(out).text;
  EXPECT_EQ(parsed->command.path, c.path);
  std::map<std::string, std::vector<std::string>> got;
  // Keeps just the strings of each value, so the result has the same type as the expected map.
  // Comparing whole maps makes an unexpected id fail just as a missing one does. The order in
  // which different options were typed does not matter, but the order of values under one id does.
  for (const auto& [id, v] : parsed->command.args) got[id] = v.values;
  EXPECT_EQ(got, c.args);
}

// Covers the spellings of an option's value: "-d /srv/app", "--dir=/srv/app" and "-d/srv/app" must
// agree. A value that starts with a dash has to be attached with an equals sign: "--name=-x"
// stores "-x", while "--name -x" counts as a name without a value. Switches may stand before or
// after the positional words.
TEST(SessionCommandArgs, Table) {
  // The pid rows mark the edges of an unsigned 32-bit number: 0 and 4294967295 pass, 4294967296 is
  // one too many. A leading plus is dropped, so "+4294967295" is stored as "4294967295". In the
  // tag rows, "ls" after the session is a tag and not a command, and "--" lets "-x" through as a
  // tag.
  const std::vector<Case> cases = {
      {{"new"}, {"new"}, {{"dir", {"."}}}},
      {{"new", "-d", "/srv/app", "--name", "api"}, {"new"}, {{"dir", {"/srv/app"}}, {"name", {"api"}}}},
      {{"new", "--dir=/srv/app"}, {"new"}, {{"dir", {"/srv/app"}}}},
      {{"new", "-d/srv/app"}, {"new"}, {{"dir", {"/srv/app"}}}},
      {{"new", "--name=-x"}, {"new"}, {{"dir", {"."}}, {"name", {"-x"}}}},
      {{"new", "--name", "-x"}, {}, {}, "a value is required for '--name <NAME>'"},
      {{"new", "--name", "a", "--name", "b"}, {}, {}, "'--name <NAME>' cannot be used multiple times"},
      {{"ls"}, {"ls"}, {}},
      {{"ls", "extra"}, {}, {}, "unexpected argument 'extra'"},
      {{"send", kId, "hi"}, {"send"}, {{"session", {kId}}, {"prompt", {"hi"}}}},
      {{"send", "--detach", kId, "hi"}, {"send"}, {{"session", {kId}}, {"prompt", {"hi"}}, {"detach", {"true"}}}},
      {{"send", kId, "hi", "--detach"}, {"send"}, {{"session", {kId}}, {"prompt", {"hi"}}, {"detach", {"true"}}}},
      {{"send", kId, "hi", "--detach", "--detach"}, {}, {}, "'--detach' cannot be used multiple times"},
      {{"send", kId, "hello", "world"}, {}, {}, "unexpected argument 'world'"},
      {{"send", "not-a-uuid", "hi"}, {}, {}, "invalid value 'not-a-uuid' for '<SESSION>'"},
      {{"send", kId}, {}, {}, "the following required argument was not provided: <PROMPT>"},
      // The four UUID forms give the same session.
      {{"attach", "0123456789ABCDEF0123456789abcdef"}, {"attach"}, {{"session", {kId}}}},
      {{"attach", "{01234567-89AB-cdef-0123-456789abcdef}"}, {"attach"}, {{"session", {kId}}}},
      {{"kill", "urn:uuid:01234567-89ab-cdef-0123-456789abcdef"}, {"kill"}, {{"session", {kId}}}},
      {{"kill"}, {}, {}, "the following required argument was not provided: <SESSION>"},
      {{"adopt"}, {"adopt"}, {}},
      {{"adopt", "-p", "0"}, {"adopt"}, {{"pid", {"0"}}}},
      {{"adopt", "--pid", "+4294967295"}, {"adopt"}, {{"pid", {"4294967295"}}}},
      {{"adopt", "--pid", "4294967296"}, {}, {}, "invalid value '4294967296' for '--pid <PID>'"},
      {{"adopt", "--pid", "twelve"}, {}, {}, "invalid value 'twelve' for '--pid <PID>'"},
      {{"adopt", "--pid=-1"}, {}, {}, "invalid value '-1' for '--pid <PID>'"},
      {{"open"}, {"open"}, {{"dir", {"."}}}},
      {{"open", "-s", "/bin/sh", "-d", "/tmp", "--name", "t"},
       {"open"},
       {{"dir", {"/tmp"}}, {"shell", {"/bin/sh"}}, {"name", {"t"}}}},
      {{"tag", kId}, {"tag"}, {{"session", {kId}}}},
      {{"tag", kId, "a", "ls", "c"}, {"tag"}, {{"session", {kId}}, {"tags", {"a", "ls", "c"}}}},
      {{"tag", kId, "--", "-x"}, {"tag"}, {{"session", {kId}}, {"tags", {"-x"}}}},
      {{"export", kId}, {"export"}, {{"session", {kId}}, {"format", {"text"}}}},
      {{"export", "--format", "json", kId}, {"export"}, {{"session", {kId}}, {"format", {"json"}}}},
      {{"export", "--format", "JSON", kId}, {}, {}, "[possible values: text, json]"},
      {{"export", kId, "extra"}, {}, {}, "unexpected argument 'extra'"},
      {{"ps", "x"}, {}, {}, "unexpected argument 'x'"},
      {{"cert"}, {"cert"}, {}},
      {{"cert", "--name", "box.tail.ts.net", "--restart", "--config", "/etc/wendro/config.toml"},
       {"cert"},
       {{"name", {"box.tail.ts.net"}}, {"restart", {"true"}}, {"config", {"/etc/wendro/config.toml"}}}},
      {{"cert", "--restart=yes"}, {}, {}, "unexpected value 'yes' for '--restart'"},
      {{"agent", "mcp"}, {"agent", "mcp"}, {}},
      {{"agent", "mcp", "x"}, {}, {}, "unexpected argument 'x'"},
      {{"agent", "chat"}, {}, {}, "the subcommand 'chat' wasn't recognized"},
  };
  // Rows do not depend on one another: each call parses afresh, and a fatal assertion ends that
  // call but not this loop, so the rows after a failing one still run.
  for (const auto& c : cases) check(c);
}

// Shows a list option that both splits and repeats: "--nodes a:1,b:2 --nodes c:3" becomes a:1,
// b:2, c:3 in the order typed. By contrast, a single-valued option such as --name on "new" is
// refused when it is given twice.
TEST(ProfileIdentityArgs, Table) {
  // An option belongs to the command that declares it, so --tls works after "profile add home" but
  // is unexpected directly after "profile". The name is optional for "profile show", which then
  // has no entry at all, and required for "profile use". Port takes 0 and 65535 and refuses 70000.
  const std::vector<Case> cases = {
      {{"profile", "add", "home"}, {"profile", "add"}, {{"name", {"home"}}}},
      {{"profile", "add", "home", "--host", "h", "--port", "0", "--token", "t", "--tls"},
       {"profile", "add"},
       {{"name", {"home"}}, {"host", {"h"}}, {"port", {"0"}}, {"token", {"t"}}, {"tls", {"true"}}}},
      {{"profile", "add", "home", "--port", "65535"}, {"profile", "add"}, {{"name", {"home"}}, {"port", {"65535"}}}},
      {{"profile", "add", "home", "--port", "70000"}, {}, {}, "invalid value '70000' for '--port <PORT>'"},
      {{"profile", "add", "home", "--nodes", "a:1,b:2", "--nodes", "c:3"},
       {"profile", "add"},
       {{"name", {"home"}}, {"nodes", {"a:1", "b:2", "c:3"}}}},
      {{"profile", "add"}, {}, {}, "the following required argument was not provided: <NAME>"},
      {{"profile", "ls"}, {"profile", "list"}, {}},
      {{"profile", "rm", "work"}, {"profile", "remove"}, {{"name", {"work"}}}},
      {{"profile", "use"}, {}, {}, "the following required argument was not provided: <NAME>"},
      {{"profile", "show"}, {"profile", "show"}, {}},
      {{"profile", "show", "work"}, {"profile", "show"}, {{"name", {"work"}}}},
      {{"profile", "nope"}, {}, {}, "the subcommand 'nope' wasn't recognized"},
      {{"profile", "--tls"}, {}, {}, "unexpected argument '--tls'"},
      {{"identity", "show"}, {"identity", "show"}, {}},
      {{"identity", "ls"}, {"identity", "list"}, {}},
      {{"identity", "forget", "node-a:9178"}, {"identity", "forget"}, {{"address", {"node-a:9178"}}}},
      {{"identity", "forget"}, {}, {}, "the following required argument was not provided: <ADDRESS>"},
      {{"identity", "show", "x"}, {}, {}, "unexpected argument 'x'"},
  };
  for (const auto& c : cases) check(c);
}

// The release version is normalised as well as checked. "v2.0.1" is stored as "2.0.1", but a
// capital V is refused, "2.01.0" fails on the leading zero of its middle part, and "2.0" fails
// because a part is missing.
TEST(NodeAndDaemonArgs, Table) {
  // On "update-node", --match-node needs --cluster and excludes --version. The conflict row
  // therefore passes --cluster as well; without it the missing option would be a second reason to
  // refuse the words. An empty word still counts as given: "rename-node n1" followed by "" parses
  // with an empty name, and "--cloud=" replaces the default address with an empty string.
  const std::vector<Case> cases = {
      {{"cluster-status"}, {"cluster-status"}, {}},
      {{"discover", "x"}, {}, {}, "unexpected argument 'x'"},
      {{"version"}, {"version"}, {}},
      {{"rename-node", "n1", ""}, {"rename-node"}, {{"node_id", {"n1"}}, {"name", {""}}}},
      {{"rename-node", "n1"}, {}, {}, "the following required argument was not provided: <NAME>"},
      {{"daemon", "status"}, {"daemon", "status"}, {}},
      {{"daemon", "status", "--json"}, {"daemon", "status"}, {{"json", {"true"}}}},
      {{"daemon", "get-token"}, {"daemon", "get-token"}, {}},
      {{"daemon", "get-config", "--json"}, {}, {}, "unexpected argument '--json'"},
      {{"daemon", "link"}, {"daemon", "link"}, {{"cloud", {"https://wendro.dev"}}}},
      {{"daemon", "link", "--cloud=", "--node", kId}, {"daemon", "link"}, {{"cloud", {""}}, {"node", {kId}}}},
      {{"daemon", "link", "--node", "0123"}, {}, {}, "invalid value '0123' for '--node <NODE>'"},
      {{"update"}, {"update"}, {}},
      {{"update", "--version", "v2.0.1", "--channel", "beta"}, {"update"}, {{"version", {"2.0.1"}}, {"channel", {"beta"}}}},
      {{"update", "--version", "2.01.0"}, {}, {}, "invalid release version \"2.01.0\""},
      {{"update", "--version", "V2.0.1"}, {}, {}, "invalid value 'V2.0.1' for '--version <X.Y.Z>'"},
      {{"update", "--version=2.0"}, {}, {}, "(expected X.Y.Z without leading zeros)"},
      {{"update", "--cluster"}, {}, {}, "unexpected argument '--cluster'"},
      {{"update-daemon", "--dry-run"}, {"update-node"}, {{"dry_run", {"true"}}}},
      {{"update-node", "--cluster", "--match-node", "n1"},
       {"update-node"},
       {{"cluster", {"true"}}, {"match_node", {"n1"}}}},
      {{"update-node", "--match-node", "n1"}, {}, {}, "the following required argument was not provided: --cluster"},
      {{"update-node", "--cluster", "--match-node", "n1", "--version", "1.2.3"},
       {},
       {},
       "the argument '--match-node <NAME>' cannot be used with '--version <X.Y.Z>'"},
      // The node trust group's words are checked by the bodies, not the parser.
      {{"node", "members"}, {"node", "members"}, {}},
      {{"node", "members", "admit", "n1", "ABC "}, {"node", "members", "admit"}, {{"node", {"n1"}}, {"identity", {"ABC "}}}},
      {{"node", "members", "admit", "n1"}, {}, {}, "the following required argument was not provided: <IDENTITY>"},
      {{"node", "members", "revoke", "k"}, {"node", "members", "revoke"}, {{"identity", {"k"}}}},
      {{"node", "members", "revoke", "k", "--yes"}, {"node", "members", "revoke"}, {{"identity", {"k"}}, {"yes", {"true"}}}},
      {{"node", "members", "revoke", "k", "-y"}, {}, {}, "unexpected argument '-y'"},
      {{"node", "members", "remove"}, {}, {}, "the subcommand 'remove' wasn't recognized"},
      {{"node", "zones", "ls"}, {}, {}, "the subcommand 'ls' wasn't recognized"},
      {{"node", "zones"}, {"node", "zones"}, {}},
      {{"node", "zones", "add", "Ops", "--controlled-by", "a,b"}, {"node", "zones", "add"},
       {{"name", {"Ops"}}, {"controlled_by", {"a", "b"}}}},
      {{"node", "zones", "rename", "Ops"}, {}, {}, "<NAME>"},
      {{"node", "zones", "assign", "web"}, {}, {}, "<ZONE>"},
      {{"node", "controllers", "--set", "a,b", "--any"}, {}, {}, "cannot be used with"},
      {{"node", "controllers", "--node", "n", "--set", "a, b"}, {"node", "controllers"}, {{"node", {"n"}}, {"set", {"a", " b"}}}},
      {{"node", "rotate-token", "--yes"}, {"node", "rotate-token"}, {{"yes", {"true"}}}},
      {{"node", "rotate-token", "--exclude", "a,b", "--exclude", "c"}, {"node", "rotate-token"},
       {{"exclude", {"a", "b", "c"}}}},
      {{"node", "rotate-token", "extra"}, {}, {}, "unexpected argument 'extra'"},
      {{"node", "rotate"}, {}, {}, "the subcommand 'rotate' wasn't recognized"},
  };
  // Some names in this table are both a command and a group: "node members" and "node zones" run
  // by themselves, yet also lead to deeper commands. A wrong word after them is reported as an
  // unknown subcommand, whereas after a command without children, such as "node rotate-token", it
  // is an unexpected argument. Lists split on the comma alone, so "a, b" keeps the space in " b".
  for (const auto& c : cases) check(c);
}

// The query takes one or more words and keeps them apart, so "tls pairing" gives two values.
// Numbers stay strings in the result, the default limit of "8" included. The limit may be 0 but
// not negative, and "--limit=-1" needs its equals sign for the value to reach the number check.
// Topics are matched by case: "mcp" passes, "MCP" does not.
TEST(DocsArgs, Table) {
  const std::vector<Case> cases = {
      {{"guide"}, {"guide"}, {}},
      {{"guide", "mcp"}, {"guide"}, {{"topic", {"mcp"}}}},
      {{"guide", "MCP"}, {}, {}, "invalid value 'MCP' for '<TOPIC>'"},
      {{"guide", "all", "setup"}, {}, {}, "unexpected argument 'setup'"},
      {{"docs", "search", "tls", "pairing"}, {"docs", "search"}, {{"query", {"tls", "pairing"}}, {"limit", {"8"}}}},
      {{"docs", "search", "tls", "--limit", "0"}, {"docs", "search"}, {{"query", {"tls"}}, {"limit", {"0"}}}},
      {{"docs", "search", "x", "--limit=-1"}, {}, {}, "invalid value '-1' for '--limit <LIMIT>'"},
      {{"docs", "search"}, {}, {}, "the following required argument was not provided: <QUERY>"},
      {{"docs", "read", "setup", "--section", "Two words"},
       {"docs", "read"},
       {{"page", {"setup"}}, {"section", {"Two words"}}}},
      {{"docs", "list", "x"}, {}, {}, "unexpected argument 'x'"},
  };
  for (const auto& c : cases) check(c);
}

// Commands whose argument tables are still to come keep every word for their bodies.
TEST(WorkspaceGitCommandArgs, Table) {
  // Values reach the body as typed: staging a, b, a keeps the repeated path and its place, an
  // empty path is a given value, and "add new" stays one message. The first positional word of the
  // git commands is a project id that must be a UUID, so "git push not-a-uuid" fails in the
  // parser. "git stage" also needs at least one path after that id.
  const std::vector<Case> cases = {
      {{"project", "ls"}, {"workspace", "ls"}, {}},
      {{"workspace", "new", "-n", "demo", "-d", "/srv/w"}, {"workspace", "new"}, {{"name", {"demo"}}, {"dir", {"/srv/w"}}}},
      {{"workspace", "new", "-n", "demo"}, {}, {}, "the following required argument was not provided: --dir <DIR>"},
      {{"workspace", "clone", "https://h/r.git", "--path", "/srv/c", "--as", "dev"},
       {"workspace", "clone"},
       {{"url", {"https://h/r.git"}}, {"path", {"/srv/c"}}, {"as", {"dev"}}}},
      {{"git", "status", kId, "--repo", "sub", "--ignored"},
       {"git", "status"},
       {{"project_id", {kId}}, {"repo", {"sub"}}, {"ignored", {"true"}}}},
      {{"git", "stage", kId, "a", "b", "a"}, {"git", "stage"}, {{"project_id", {kId}}, {"paths", {"a", "b", "a"}}}},
      {{"git", "stage", kId}, {}, {}, "the following required argument was not provided: <PATH>"},
      {{"git", "diff", kId, ""}, {"git", "diff"}, {{"project_id", {kId}}, {"path", {""}}}},
      {{"git", "commit", kId, "-m", "add new", "--amend"},
       {"git", "commit"},
       {{"project_id", {kId}}, {"message", {"add new"}}, {"amend", {"true"}}}},
      {{"git", "repos", kId, "--repo", "x"}, {}, {}, "unexpected argument '--repo'"},
      {{"git", "push", "not-a-uuid"}, {}, {}, "invalid value 'not-a-uuid' for '<PROJECT_ID>'"},
  };
  for (const auto& c : cases) check(c);
}

// The four UUID forms of a task id all give the hyphenated lower-case form.
constexpr const char* kOther = "fedcba98-7654-3210-fedc-ba9876543210";

// Exactly one of --cmd and --prompt must be given to "task new". With neither, the error names
// --cmd as the missing one; with both, they conflict. "task update" accepts neither but still
// refuses both together.
TEST(TaskCommandArgs, Table) {
  // Defaults differ between commands. "task new" fills in dir "." and schedule "once", while "task
  // update" with just an id yields the id and nothing else, so the body sees no value for a field
  // the user did not mention. Repeated failover nodes keep their typed order, here kOther before
  // kId, so the expected list must not be sorted.
  const std::vector<Case> cases = {
      {{"task", "ls"}, {"task", "ls"}, {}},
      {{"task", "ls", "--node", "0123456789ABCDEF0123456789ABCDEF"}, {"task", "ls"}, {{"node", {kId}}}},
      {{"task", "new", "--cmd", "make"}, {"task", "new"}, {{"cmd", {"make"}}, {"dir", {"."}}, {"schedule", {"once"}}}},
      {{"task", "new", "--prompt", "tidy up"},
       {"task", "new"},
       {{"prompt", {"tidy up"}}, {"dir", {"."}}, {"schedule", {"once"}}}},
      {{"task", "new", "-c", "X", "-d", "/srv", "-s", "interval:60", "--user", ""},
       {"task", "new"},
       {{"cmd", {"X"}}, {"dir", {"/srv"}}, {"schedule", {"interval:60"}}, {"user", {""}}}},
      // The schedule is the runner's to check; the parser passes any text.
      {{"task", "new", "-c", "X", "-s", "weekly"}, {"task", "new"}, {{"cmd", {"X"}}, {"dir", {"."}}, {"schedule", {"weekly"}}}},
      {{"task", "new", "-c", "X", "--failover-node", kOther, "--failover-node", kId},
       {"task", "new"},
       {{"cmd", {"X"}}, {"dir", {"."}}, {"schedule", {"once"}}, {"failover_node", {kOther, kId}}}},
      {{"task", "new"}, {}, {}, "the following required argument was not provided: --cmd <CMD>"},
      {{"task", "new", "--cmd", "X", "--prompt", "Y"}, {}, {}, "cannot be used with"},
      {{"task", "new", "-c", "X", "--agent", "gemini"}, {}, {}, "invalid value 'gemini' for '--agent <AGENT>'"},
      {{"task", "get", std::string("{") + kId + "}"}, {"task", "get"}, {{"task_id", {kId}}}},
      {{"task", "get", std::string("urn:uuid:") + kId}, {"task", "get"}, {{"task_id", {kId}}}},
      {{"task", "get"}, {}, {}, "the following required argument was not provided: <TASK_ID>"},
      {{"task", "get", "42"}, {}, {}, "invalid value '42' for '<TASK_ID>'"},
      {{"task", "update", kId}, {"task", "update"}, {{"task_id", {kId}}}},
      {{"task", "update", kId, "--no-failover"}, {"task", "update"}, {{"task_id", {kId}}, {"no_failover", {"true"}}}},
      {{"task", "update", kId, "--failover-node", kOther, "--no-failover"}, {}, {}, "cannot be used with"},
      {{"task", "update", kId, "--project", kOther}, {}, {}, "unexpected argument '--project'"},
      {{"task", "update", kId, "--cmd", "X", "--prompt", "P"}, {}, {}, "cannot be used with"},
      {{"task", "move", kId, "--from-node", kId, "--to-node", kOther}, {}, {}, "--working-dir <PATH>"},
      {{"task", "move", kId, "--from-node", kId, "--to-node", kOther, "--working-dir", "/srv"},
       {"task", "move"},
       {{"task_id", {kId}}, {"from_node", {kId}}, {"to_node", {kOther}}, {"working_dir", {"/srv"}}}},
      {{"task", "move-abort", "--operation-id", kId, "--from-node", kId}, {}, {}, "--to-node <NODE_ID>"},
      {{"task", "pause", kId, "--for", "30m"}, {"task", "pause"}, {{"task_id", {kId}}, {"duration", {"30m"}}}},
      // The instant is kept in UTC whatever offset it was typed with.
      {{"task", "pause", kId, "--until", "2026-10-20T10:00:00+02:00"},
       {"task", "pause"},
       {{"task_id", {kId}}, {"until", {"2026-10-20T08:00:00Z"}}}},
      {{"task", "pause", kId, "--until", "tomorrow"}, {}, {}, "invalid value 'tomorrow' for '--until <TIME>'"},
      {{"task", "pause", kId, "--for", "2h", "--until", "2026-10-20T08:00:00Z"}, {}, {}, "cannot be used with"},
      {{"task", "trigger", kId, "--cmd", "X"}, {}, {}, "unexpected argument '--cmd'"},
      {{"task", "rm"}, {}, {}, "<TASK_ID>"},
      {{"task", "resume", kId, "--node", kOther}, {"task", "resume"}, {{"task_id", {kId}}, {"node", {kOther}}}},
      {{"task", "list"}, {}, {}, "the subcommand 'list' wasn't recognized"},
  };
  // The two ways to pause are stored differently. "--for 30m" is passed on as the text "30m",
  // while "--until 2026-10-20T10:00:00+02:00" is parsed, loses its two-hour offset and becomes
  // 08:00:00Z. A word that is no instant, such as "tomorrow", is therefore refused here, and
  // giving both options is a conflict.
  for (const auto& c : cases) check(c);
}

// A list given by the user replaces its default instead of adding to it: without --scopes the
// value is "read", but "--scopes act,message --scopes terminal" gives act, message, terminal and
// no "read".
TEST(WatchTokenAndClientsArgs, Table) {
  // The expiry is passed through unchecked, so "soon" parses here, unlike the expiry of the
  // pairing commands. For "clients ls", --node must be a UUID and cannot be combined with --all.
  const std::vector<Case> cases = {
      {{"watch-token", "create", "--label", "wrist"},
       {"watch-token", "create"},
       {{"label", {"wrist"}}, {"scopes", {"read"}}, {"expires", {"90d"}}}},
      {{"watch-token", "create", "--label", "w", "--scopes", "act,message", "--scopes", "terminal", "--expires", "soon"},
       {"watch-token", "create"},
       {{"label", {"w"}}, {"scopes", {"act", "message", "terminal"}}, {"expires", {"soon"}}}},
      {{"watch-token", "create"}, {}, {}, "the following required argument was not provided: --label <LABEL>"},
      {{"watch-token", "list"}, {"watch-token", "list"}, {}},
      {{"watch-token", "list", "x"}, {}, {}, "unexpected argument 'x'"},
      {{"watch-token", "revoke"}, {}, {}, "the following required argument was not provided: <ID>"},
      {{"clients", "ls", "--node", kId, "--all"}, {}, {}, "cannot be used with"},
      {{"clients", "ls", "--node", "nope"}, {}, {}, "invalid value 'nope' for '--node <NODE>'"},
  };
  for (const auto& c : cases) check(c);
}

// "--agent custom" needs --custom-cmd beside it. Agent names are matched by case, so "Claude" is
// refused although "claude" is the default. The option is spelled --node but its value is stored
// under node_id, and typing --node-id is an error.
TEST(TeamCommandArgs, Table) {
  // Two kinds of id list meet here. "team merge --worker" takes one UUID per use, so two ids
  // joined by a comma are one invalid value. "team wait --for" splits at commas, so "A,B" followed
  // by a second "--for A" gives A, B, A with the repeat kept. An empty piece is not skipped:
  // "A,,B" is refused because of the '' in the middle.
  const std::vector<Case> cases = {
      {{"team", "ls", "--json"}, {"team", "ls"}, {{"json", {"true"}}}},
      {{"team", "create", "-n", "demo"},
       {"team", "create"},
       {{"name", {"demo"}}, {"working_dir", {"."}}, {"agent", {"claude"}}}},
      {{"team", "create", "-n", "d", "--agent", "custom"}, {}, {}, "--custom-cmd <CUSTOM_CMD>"},
      // The rule runs one way: a custom command with another agent is kept.
      {{"team", "create", "-n", "d", "--agent", "codex", "--custom-cmd", "/bin/tool"},
       {"team", "create"},
       {{"name", {"d"}}, {"working_dir", {"."}}, {"agent", {"codex"}}, {"custom_cmd", {"/bin/tool"}}}},
      {{"team", "create", "-n", "d", "--agent", "Claude"}, {}, {}, "invalid value 'Claude' for '--agent <AGENT>'"},
      {{"team", "create", "-n", "d", "--arg", "a", "--arg=--verbose"},
       {"team", "create"},
       {{"name", {"d"}}, {"working_dir", {"."}}, {"agent", {"claude"}}, {"args", {"a", "--verbose"}}}},
      {{"team", "create", "-n", "d", "--arg", "--verbose"}, {}, {}, "a value is required for '--arg <ARG>'"},
      {{"team", "create", "-n", "d", "--node-id", kId}, {}, {}, "unexpected argument '--node-id'"},
      {{"team", "create", "-n", "d", "--node", kId},
       {"team", "create"},
       {{"name", {"d"}}, {"working_dir", {"."}}, {"agent", {"claude"}}, {"node_id", {kId}}}},
      {{"team", "create", "-n", "d", "--permission-mode", "accept-edits"}, {}, {}, "invalid value 'accept-edits'"},
      {{"team", "get"}, {}, {}, "<TEAM_ID>"},
      {{"team", "handoff", kId, "--prompt", "p", "--timeout", "7200"},
       {"team", "handoff"},
       {{"team_id", {kId}}, {"prompt", {"p"}}, {"agent", {"claude"}}, {"timeout", {"7200"}}}},
      {{"team", "handoff", kId, "--prompt", "p", "--timeout", "-5"}, {}, {}, "a value is required for '--timeout"},
      {{"team", "assign", kId}, {}, {}, "--prompt <PROMPT>"},
      {{"team", "send", kId, "--message", "m", "--to", kOther, "--broadcast"}, {}, {}, "cannot be used with"},
      {{"team", "send", kId, "--broadcast", "--to", kOther, "--message", "m"}, {}, {}, "cannot be used with"},
      {{"team", "report", kId, "--success", "--failure"}, {}, {}, "cannot be used with"},
      {{"team", "merge", kId, "--worker", kId, "--worker", kOther},
       {"team", "merge"},
       {{"team_id", {kId}}, {"workers", {kId, kOther}}}},
      {{"team", "merge", kId, "--worker", std::string(kId) + "," + kOther}, {}, {}, "invalid value"},
      {{"team", "wait", kId, "--for", std::string(kId) + "," + kOther, "--for", kId},
       {"team", "wait"},
       {{"team_id", {kId}}, {"for_workers", {kId, kOther, kId}}}},
      {{"team", "wait", kId, "--for", std::string(kId) + ",," + kOther}, {}, {}, "invalid value ''"},
      {{"team", "summary", kId, "--result", ""}, {"team", "summary"}, {{"team_id", {kId}}, {"result", {""}}}},
      {{"team", "status", "x"}, {}, {}, "unexpected argument 'x'"},
      {{"team", "mcp"}, {"team", "mcp"}, {}},
  };
  // The --to and --broadcast pair is listed in both orders, since a conflict has to be found
  // whichever option comes first. "--timeout -5" fails for lack of a value, not for its range,
  // because a detached word that starts with a dash is not taken as the value.
  for (const auto& c : cases) check(c);
}

// The path of "file ls" defaults to an empty string, so its body finds an entry even when no path
// was typed. --force is declared for "file write" and not for "file touch". Positional words fill
// from the left, which is why "file mv" with one path reports <TO> as missing.
TEST(FileCommandArgs, Table) {
  const std::vector<Case> cases = {
      {{"file", "ls", kId}, {"file", "ls"}, {{"project_id", {kId}}, {"path", {""}}}},
      {{"file", "ls", kId, "src"}, {"file", "ls"}, {{"project_id", {kId}}, {"path", {"src"}}}},
      {{"file", "write", kId, "a.txt", "--force"},
       {"file", "write"},
       {{"project_id", {kId}}, {"path", {"a.txt"}}, {"force", {"true"}}}},
      {{"file", "touch", kId, "a", "--force"}, {}, {}, "unexpected argument '--force'"},
      {{"file", "mv", kId, "a"}, {}, {}, "the following required argument was not provided: <TO>"},
      {{"file", "rm", kId, "a", "b"}, {}, {}, "unexpected argument 'b'"},
      {{"file", "read", "proj", "a"}, {}, {}, "invalid value 'proj' for '<PROJECT_ID>'"},
  };
  for (const auto& c : cases) check(c);
}

// The limit is an unsigned 32-bit number: 0 is accepted and 4294967296 is refused. The kind is
// free text at this stage, so "whatever" gets through and its meaning is left to the body.
TEST(HistoryCommandArgs, Table) {
  // In the restore-db row the version stands between an option with a value and a switch. "/d"
  // goes to --data-dir, so the next free word, "1.2.3", must become the version.
  const std::vector<Case> cases = {
      {{"history", "list"}, {"history", "list"}, {{"limit", {"50"}}}},
      {{"history", "list", "--limit", "0", "--kind", "whatever"},
       {"history", "list"},
       {{"limit", {"0"}}, {"kind", {"whatever"}}}},
      {{"history", "list", "--limit", "4294967296"}, {}, {}, "invalid value '4294967296' for '--limit <LIMIT>'"},
      {{"history", "show"}, {}, {}, "<ID>"},
      {{"history", "show", "0123456789ABCDEF0123456789ABCDEF"}, {"history", "show"}, {{"id", {kId}}}},
      {{"history", "restore-db", "--data-dir", "/d", "1.2.3", "--offline"},
       {"history", "restore-db"},
       {{"version", {"1.2.3"}}, {"offline", {"true"}}, {"data_dir", {"/d"}}}},
  };
  for (const auto& c : cases) check(c);
}

// Expiry is converted to whole seconds during parsing, so the body gets a number or "never". 7d
// becomes 7 x 86400 = 604800, "24H" becomes 24 x 3600 = 86400 in spite of the capital, and "+2h"
// becomes 7200. The defaults are in the converted form too: "86400" for generate and "never" for
// set.
TEST(PairingCommandArgs, Table) {
  // The shared start of the expiry errors, up to and including the opening backquote. Rows that
  // append to it also fix how the refused text is echoed: it comes back in lower case, so "5W" is
  // reported as 5w.
  const std::string bad = "invalid expiry `";
  // Four ways for an expiry to fail: zero ("0h"), a unit other than m, h or d ("5W"), no unit at
  // all ("5"), and a number too large for 64 bits (twenty nines). The last must give the same
  // usage error and not wrap round to a small duration.
  const std::vector<Case> cases = {
      {{"pairing", "generate"}, {"pairing", "generate"}, {{"expires", {"86400"}}}},
      {{"pairing", "set"}, {"pairing", "set"}, {{"expires", {"never"}}}},
      {{"pairing", "generate", "--expires", "7d", "--reusable"},
       {"pairing", "generate"},
       {{"expires", {"604800"}}, {"reusable", {"true"}}}},
      {{"pairing", "generate", "--expires", "24H"}, {"pairing", "generate"}, {{"expires", {"86400"}}}},
      {{"pairing", "generate", "--expires", "+2h"}, {"pairing", "generate"}, {{"expires", {"7200"}}}},
      {{"pairing", "set", "--expires", "NEVER", "--single-use"},
       {"pairing", "set"},
       {{"expires", {"never"}}, {"single_use", {"true"}}}},
      {{"pairing", "generate", "--expires", "0h"}, {}, {}, bad + "0h`: use a number with m, h or d (30m, 24h, 7d), or never"},
      {{"pairing", "generate", "--expires", "5W"}, {}, {}, bad + "5w`"},
      {{"pairing", "generate", "--expires", "5"}, {}, {}, bad},
      {{"pairing", "generate", "--expires", "99999999999999999999d"}, {}, {}, bad},
      {{"pairing", "set", "--reusable"}, {}, {}, "unexpected argument '--reusable'"},
      {{"pairing", "status", "x"}, {}, {}, "unexpected argument 'x'"},
  };
  for (const auto& c : cases) check(c);
}

// Similar options follow different rules within this group. "--node quenpa" is fine for "logs
// daemon" but an invalid value for "logs app", so the two must not share one declaration. The
// default number of lines differs as well: 500 for daemon and 1500 for frontend.
TEST(LogsCommandArgs, Table) {
  // Zero is allowed for --lines but not for --minutes, where 1 passes. For "logs perf" the action
  // is a required positional word matched by case, so "Start" is refused, and it may follow
  // --client and its value.
  const std::vector<Case> cases = {
      {{"logs", "daemon"}, {"logs", "daemon"}, {{"lines", {"500"}}}},
      {{"logs", "daemon", "--node", "quenpa"}, {"logs", "daemon"}, {{"lines", {"500"}}, {"node", {"quenpa"}}}},
      {{"logs", "app", "--client", "c", "--node", "quenpa"}, {}, {}, "invalid value 'quenpa' for '--node <NODE>'"},
      {{"logs", "frontend", "--client", "c"}, {"logs", "frontend"}, {{"client", {"c"}}, {"lines", {"1500"}}}},
      {{"logs", "app", "--client", "c", "--lines", "0"}, {"logs", "app"}, {{"client", {"c"}}, {"lines", {"0"}}}},
      {{"logs", "app"}, {}, {}, "--client <CLIENT>"},
      {{"logs", "perf", "--client", "c", "start", "--minutes", "0"}, {}, {}, "invalid value '0' for '--minutes <MINUTES>'"},
      {{"logs", "perf", "--client", "c", "start", "--minutes", "1"},
       {"logs", "perf"},
       {{"client", {"c"}}, {"action", {"start"}}, {"minutes", {"1"}}}},
      {{"logs", "perf", "--client", "c", "Start"}, {}, {}, "invalid value 'Start' for '<ACTION>'"},
      {{"logs", "perf", "--client", "c"}, {}, {}, "<ACTION>"},
  };
  for (const auto& c : cases) check(c);
}

// An --env pair needs a key before its first equals sign. "B==2" is kept whole, because the second
// sign belongs to the value, while "=1" has an empty key and is refused.
TEST(InternalCommandArgs, Table) {
  // The "--" in the plugin-exec row matters: what follows is the program's own command line, so
  // "-la" lands in argv and is not read as an option. At least one such word is required.
  // --waiting and --idle may be given together, since the parser sets no conflict between them.
  const std::vector<Case> cases = {
      {{"internal", "name-session", "--name", "n"}, {"internal", "name-session"}, {{"name", {"n"}}}},
      {{"internal", "name-session"}, {}, {}, "--name <NAME>"},
      {{"internal", "stop", "--team-id", "t"}, {}, {}, "invalid value 't' for '--team-id <TEAM_ID>'"},
      {{"internal", "notify-state", "--waiting", "--idle"},
       {"internal", "notify-state"},
       {{"waiting", {"true"}}, {"idle", {"true"}}}},
      {{"internal", "plugin-exec", "--env", "A=1", "--env", "B==2", "--", "ls", "-la"},
       {"internal", "plugin-exec"},
       {{"env", {"A=1", "B==2"}}, {"argv", {"ls", "-la"}}}},
      {{"internal", "plugin-exec", "--env", "=1", "--", "ls"}, {}, {}, "'=1' is not key=value"},
      {{"internal", "plugin-exec"}, {}, {}, "<ARGV>"},
  };
  for (const auto& c : cases) check(c);
}

// The same option can be single in one command and a list in another. --level holds one value,
// "info" by default, for "report post", but gathers error and warning for "report ls". With --tag
// it is the other way round: post collects several, ls refuses a second.
TEST(ReportCommandArgs, Table) {
  // The --body-file row uses a lone "-" as the value and still expects the conflict with -b, so a
  // single dash has to be accepted as a value where "-x" would not be. The --task and --run
  // options take UUIDs, which is why "r1" is refused.
  const std::vector<Case> cases = {
      {{"report", "post", "-t", "T", "-l", "error", "--tag", "a", "--tag", "b", "-a", "x.png", "--task", kId},
       {"report", "post"},
       {{"title", {"T"}}, {"level", {"error"}}, {"tags", {"a", "b"}}, {"attach", {"x.png"}}, {"task", {kId}}}},
      {{"report", "post", "-t", "T"}, {"report", "post"}, {{"title", {"T"}}, {"level", {"info"}}}},
      {{"report", "post"}, {}, {}, "--title <TITLE>"},
      {{"report", "post", "-t", "T", "-b", "x", "--body-file", "-"}, {}, {}, "cannot be used with"},
      {{"report", "post", "-t", "T", "-l", "fatal"}, {}, {}, "invalid value 'fatal' for '--level <LEVEL>'"},
      {{"report", "post", "-t", "T", "--agent-provider", "gemini"}, {}, {}, "invalid value 'gemini'"},
      {{"report", "post", "-t", "T", "--run", "r1"}, {}, {}, "invalid value 'r1' for '--run <RUN>'"},
      {{"report", "update", kId, "-l", "success"}, {"report", "update"}, {{"report_id", {kId}}, {"level", {"success"}}}},
      {{"report", "update", "nope"}, {}, {}, "invalid value 'nope' for '<REPORT_ID>'"},
      {{"report", "attach", kId, "a", "b"}, {"report", "attach"}, {{"report_id", {kId}}, {"files", {"a", "b"}}}},
      {{"report", "attach", kId}, {}, {}, "<PATH>..."},
      {{"report", "ls", "-l", "error", "-l", "warning", "--unread"},
       {"report", "ls"},
       {{"level", {"error", "warning"}}, {"unread", {"true"}}, {"limit", {"20"}}}},
      {{"report", "ls", "--limit", "-1"}, {}, {}, "--limit <LIMIT>"},
      {{"report", "ls", "--tag", "a", "--tag", "b"}, {}, {}, "--tag"},
      {{"report", "mcp"}, {"report", "mcp"}, {}},
  };
  for (const auto& c : cases) check(c);
}

// "agents vars" works alone and as the parent of set and unset. With "set", the name is filled
// before the value, so one word leaves <VALUE> missing.
TEST(AgentsCommandArgs, Table) {
  // In the source, "DOMAIN\\ann smith" is one word with a single backslash and a space, and it
  // must arrive unchanged. The --only row mixes a comma list with a repeated option and expects
  // one flat list: claude, codex, gemini.
  const std::vector<Case> cases = {
      {{"agents", "tools", "--json"}, {"agents", "tools"}, {{"json", {"true"}}}},
      {{"agents", "vars"}, {"agents", "vars"}, {}},
      {{"agents", "vars", "set", "repos", "/data/Repos", "--node", kId},
       {"agents", "vars", "set"},
       {{"name", {"repos"}}, {"value", {"/data/Repos"}}, {"node", {kId}}}},
      {{"agents", "vars", "set", "repos"}, {}, {}, "the following required argument was not provided: <VALUE>"},
      {{"agents", "vars", "unset"}, {}, {}, "the following required argument was not provided: <NAME>"},
      {{"agents", "apply", "--only", "claude,codex", "--only", "gemini", "--docs-only"},
       {"agents", "apply"},
       {{"only", {"claude", "codex", "gemini"}}, {"docs_only", {"true"}}}},
      {{"agents", "status", "--project", kId, "--node", kId, "--user", "DOMAIN\\ann smith"},
       {"agents", "status"},
       {{"project", {kId}}, {"node", {kId}}, {"user", {"DOMAIN\\ann smith"}}}},
      {{"agents", "status", "--project", "not-a-uuid"}, {}, {}, "invalid value 'not-a-uuid' for '--project <PROJECT>'"},
      {{"agents", "prune", "--apply=yes"}, {}, {}, "--apply"},
      {{"agents", "render", "--tool"}, {}, {}, "--tool <TOOL>"},
      {{"agents", "ls"}, {}, {}, "the subcommand 'ls' wasn't recognized"},
  };
  // "--apply=yes" is refused because a switch takes no value, and "render --tool" because an
  // option that needs one has none.
  for (const auto& c : cases) check(c);
}

// Options are not shared across the group: --network is accepted by promote and refused by setup,
// and --port is accepted by setup and refused by demote.
TEST(LocalNodeCommandArgs, Table) {
  // Port 65535 is the last one accepted and 65536 the first refused; without the option, setup
  // gets "9178". The directory is handed on as typed, so "rel/dir" is not turned into an absolute
  // path here, and the commands do not fall back to the current directory: demote without --dir is
  // an error.
  const std::vector<Case> cases = {
      {{"local-node", "setup", "--dir", "rel/dir"}, {"local-node", "setup"}, {{"dir", {"rel/dir"}}, {"port", {"9178"}}}},
      {{"local-node", "setup", "--dir", "d", "--port", "65535", "--pairing-code-file", "c"},
       {"local-node", "setup"},
       {{"dir", {"d"}}, {"port", {"65535"}}, {"pairing_code_file", {"c"}}}},
      {{"local-node", "setup", "--dir", "d", "--port", "65536"}, {}, {}, "invalid value '65536' for '--port <PORT>'"},
      {{"local-node", "setup", "--dir", "d", "--network"}, {}, {}, "--network"},
      {{"local-node", "promote", "--dir", "d", "--network"}, {"local-node", "promote"}, {{"dir", {"d"}}, {"network", {"true"}}}},
      {{"local-node", "demote", "--dir", "d", "--port", "1"}, {}, {}, "--port"},
      {{"local-node", "demote"}, {}, {}, "the following required argument was not provided: --dir <DIR>"},
  };
  for (const auto& c : cases) check(c);
}

// Two repeatable options with opposite treatment of commas: --on splits "A,B" into two ids, each
// of which must be a UUID, while --param keeps "a=1,b=2" as a single pair.
TEST(PluginAndLessonsArgs, Table) {
  // Differs from kId in the first group alone, which is enough for the --on row to prove that
  // order and repeats survive: the expected list is kId, id2, kId.
  const std::string id2 = "11111111-89ab-cdef-0123-456789abcdef";
  // A --param needs an equals sign and nothing more. "=x" and "k=" pass with an empty side,
  // "a=b=c" is kept whole, and "flag" is refused. That is looser than --env of plugin-exec, which
  // refuses an empty key, so the two need separate checks.
  const std::vector<Case> cases = {
      {{"plugin", "install", "https://x/p.git", "--on", std::string(kId) + "," + id2, "--on", kId, "-y"},
       {"plugin", "install"},
       {{"source", {"https://x/p.git"}}, {"on", {kId, id2, kId}}, {"yes", {"true"}}}},
      {{"plugin", "install", "/p", "--on", "web"}, {}, {}, "invalid value 'web' for '--on <ON>'"},
      {{"plugin", "view", "p", "v", "--param", "a=b=c", "--param", "=x", "--param", "k=", "--param", "a=1,b=2"},
       {"plugin", "view"},
       {{"id", {"p"}}, {"view", {"v"}}, {"params", {"a=b=c", "=x", "k=", "a=1,b=2"}}}},
      {{"plugin", "view", "p", "v", "--param", "flag"}, {}, {}, "'flag' is not key=value"},
      {{"plugin", "view", "p"}, {}, {}, "the following required argument was not provided: <VIEW>"},
      {{"plugin", "update", "p", "--ref", "main"}, {"plugin", "update"}, {{"id", {"p"}}, {"git_ref", {"main"}}}},
      {{"plugin", "run", "p", "c"}, {"plugin", "run"}, {{"id", {"p"}}, {"command", {"c"}}}},
      {{"plugin"}, {}, {}, "Usage: wendro plugin"},
      {{"lessons", "approve", kId, "--global"}, {"lessons", "approve"}, {{"id", {kId}}, {"global", {"true"}}}},
      {{"lessons", "drop", "7"}, {}, {}, "invalid value '7' for '<ID>'"},
      {{"lessons", "propose", "Title", "Body text", "--repo", "/r"},
       {"lessons", "propose"},
       {{"title", {"Title"}}, {"body", {"Body text"}}, {"repo", {"/r"}}}},
      {{"lessons", "propose", "Title"}, {}, {}, "the following required argument was not provided: <BODY>"},
  };
  // "plugin" by itself is refused with its own usage text, because the group has no action to run
  // without a subcommand.
  for (const auto& c : cases) check(c);
}

// Whether a bare group runs depends on the group: "factory", "factory users" and "factory files"
// need a further word, while "factory projects" and "factory board" are complete. A provider is
// trimmed before it is matched, so " codex " is stored as "codex", but case is kept and "Codex"
// fails. "openrouter" is refused for install and accepted for sign-in, so that rule belongs to the
// command and not to the provider list.
TEST(FactoryCommandArgs, Table) {
  // --paused takes a value and is no switch, so "false" can be stated, a bare --paused lacks its
  // value and "True" is refused. The WIP limit drops a plus sign, "+7" giving "7", and stops below
  // 4294967296. Empty text depends on the option: --rules-file refuses it, while --run-as, --body
  // and --label keep it. In "share create", --account values gather as a, b even with --project
  // typed between them.
  const std::vector<Case> cases = {
      {{"factory"}, {}, {}, "Usage: wendro factory"},
      {{"factory", "users"}, {}, {}, "Usage: wendro factory users"},
      {{"factory", "files"}, {}, {}, "Usage: wendro factory files"},
      {{"factory", "projects"}, {"factory", "projects"}, {}},
      {{"factory", "projects", "--json"}, {}, {}, "unexpected argument '--json'"},
      {{"factory", "board"}, {"factory", "board"}, {}},
      {{"factory", "board", "--board", "main"}, {}, {}, "required argument was not provided: --project <PROJECT>"},
      {{"factory", "goal", "ab12"}, {"factory", "goal"}, {{"card", {"ab12"}}}},
      {{"factory", "goal"}, {}, {}, "required argument was not provided: <CARD>"},
      // Providers: trimmed, lower case only, and openrouter has nothing to install.
      {{"factory", "users", "install", "tavik"}, {"factory", "users", "install"},
       {{"user", {"tavik"}}, {"provider", {"claude"}}}},
      {{"factory", "users", "install", "tavik", "--provider", " codex "}, {"factory", "users", "install"},
       {{"user", {"tavik"}}, {"provider", {"codex"}}}},
      {{"factory", "users", "install", "tavik", "--provider", "Codex"}, {}, {},
       "'Codex' is not a provider: use claude, codex, opencode or openrouter"},
      {{"factory", "users", "install", "tavik", "--provider", "openrouter"}, {}, {},
       "OpenRouter has no CLI to install: its key is OpenCode's sign-in, so install opencode"},
      {{"factory", "users", "sign-in", "tavik", "--provider", "openrouter"}, {"factory", "users", "sign-in"},
       {{"user", {"tavik"}}, {"provider", {"openrouter"}}}},
      {{"factory", "users", "add", "Not A Valid Name At All"}, {"factory", "users", "add"},
       {{"name", {"Not A Valid Name At All"}}}},
      // Projects: exactly one of --repo and --folder, companions, booleans and numbers.
      {{"factory", "project", "add"}, {}, {}, "required argument was not provided: --repo <REPO>"},
      {{"factory", "project", "add", "--repo", "o/n", "--folder", "/f"}, {}, {}, "cannot be used with '--folder"},
      {{"factory", "project", "add", "--folder", "/f", "--repo", "o/n"}, {}, {}, "cannot be used with '--folder"},
      {{"factory", "project", "add", "--folder", "/f", "--account", "acme"}, {}, {},
       "required argument was not provided: --repo <REPO>"},
      {{"factory", "project", "add", "--repo", "o/n", "--description", "d"}, {}, {},
       "required argument was not provided: --create-repo"},
      {{"factory", "project", "add", "--repo", "o/n", "--create-repo", "--description", "d", "--wip-limit", "+7",
        "--autonomy", "full_auto", "--plan-tier", "t9", "--paused", "false"},
       {"factory", "project", "add"},
       {{"repo", {"o/n"}}, {"create_repo", {"true"}}, {"description", {"d"}}, {"wip_limit", {"7"}},
        {"autonomy", {"full_auto"}}, {"plan_tier", {"t9"}}, {"paused", {"false"}}}},
      {{"factory", "project", "edit", "p", "--wip-limit", "4294967296"}, {}, {}, "invalid value '4294967296'"},
      {{"factory", "project", "edit", "p", "--wip-limit=-1"}, {}, {}, "invalid value '-1'"},
      {{"factory", "project", "edit", "p", "--weight", "2.5"}, {}, {}, "invalid value '2.5'"},
      {{"factory", "project", "edit", "p", "--paused", "True"}, {}, {}, "invalid value 'True'"},
      {{"factory", "project", "edit", "p", "--paused"}, {}, {}, "a value is required for '--paused <PAUSED>'"},
      {{"factory", "project", "edit", "p", "--rules-file", ""}, {}, {}, "invalid value '' for '--rules-file"},
      {{"factory", "project", "edit", "p", "--rules-file", "r.toml", "--clear-rules"}, {}, {}, "cannot be used with"},
      {{"factory", "project", "edit", "p", "--clear-rules", "--risk-file", "k.toml", "--run-as", ""},
       {"factory", "project", "edit"},
       {{"project", {"p"}}, {"clear_rules", {"true"}}, {"risk_file", {"k.toml"}}, {"run_as", {""}}}},
      {{"factory", "project", "edit", "p", "--repo", "o/n"}, {}, {}, "unexpected argument '--repo'"},
      {{"factory", "project", "dry-run", "p", "q"}, {}, {}, "unexpected argument 'q'"},
      // Cards: defaults, lists in order, the pass/fail pair.
      {{"factory", "card", "add", "--project", "p", "--title", "t"}, {"factory", "card", "add"},
       {{"project", {"p"}}, {"title", {"t"}}, {"body", {""}}, {"column", {"backlog"}}}},
      {{"factory", "card", "add", "--project", "p", "--title", "t", "--model", "m"}, {}, {},
       "required argument was not provided: --provider <PROVIDER>"},
      {{"factory", "card", "edit", "c", "--add-label", "a", "--add-label", "b", "--add-label", "a", "--stage",
        "review", "--body", ""},
       {"factory", "card", "edit"},
       {{"card", {"c"}}, {"add_labels", {"a", "b", "a"}}, {"stages", {"review"}}, {"body", {""}}}},
      {{"factory", "card", "edit", "c", "--body", "x", "--body-file", "f.md"}, {}, {}, "cannot be used with"},
      {{"factory", "card", "check", "g", "1"}, {}, {}, "required argument was not provided: --pass"},
      {{"factory", "card", "check", "g", "1", "--pass", "--fail"}, {}, {}, "cannot be used with '--fail'"},
      {{"factory", "card", "check", "g", "1", "--fail"}, {"factory", "card", "check"},
       {{"card", {"g"}}, {"check", {"1"}}, {"fail", {"true"}}, {"note", {""}}}},
      {{"factory", "card", "move", "c"}, {}, {}, "required argument was not provided: <COLUMN>"},
      // Teams.
      {{"factory", "team", "backlog", "e1", "--mode", "sometimes", "--max-cards", "0"}, {"factory", "team", "backlog"},
       {{"employee", {"e1"}}, {"mode", {"sometimes"}}, {"max_cards", {"0"}}}},
      {{"factory", "team", "backlog", "e1"}, {}, {}, "required argument was not provided: --mode <MODE>"},
      {{"factory", "team", "backlog", "e1", "--mode", "off", "--max-cards=-3"}, {}, {}, "invalid value '-3'"},
      {{"factory", "team", "backlog", "e1", "--mode", "off", "--label", ""}, {"factory", "team", "backlog"},
       {{"employee", {"e1"}}, {"mode", {"off"}}, {"labels", {""}}}},
      {{"factory", "team", "message", "*", "hi all"}, {"factory", "team", "message"}, {{"to", {"*"}}, {"text", {"hi all"}}}},
      {{"factory", "team", "message", "e1"}, {}, {}, "required argument was not provided: <TEXT>"},
      // Shares.
      {{"factory", "share", "create", "--name", "n", "--label", "l"}, {}, {},
       "required argument was not provided: --account <ACCOUNTS>"},
      {{"factory", "share", "create", "--name", "n", "--label", "l", "--account", "a", "--project", "p", "--account",
        "b", "--expires-hours", "1000"},
       {"factory", "share", "create"},
       {{"name", {"n"}}, {"label", {"l"}}, {"accounts", {"a", "b"}}, {"projects", {"p"}}, {"expires_hours", {"1000"}}}},
      {{"factory", "share", "create", "--name", "n", "--label", "l", "--project", "p", "--expires-hours", "1.5"}, {},
       {}, "invalid value '1.5'"},
      {{"factory", "share", "update", "s", "--project", "p", "--partner-user", "u", "--clear-partner-users"}, {}, {},
       "cannot be used with '--clear-partner-users'"},
      {{"factory", "share", "update", "s", "--clear-partner-users"}, {}, {},
       "required argument was not provided: --account <ACCOUNTS>"},
      {{"factory", "share", "accept", "wendro://factory-share?x"}, {}, {},
       "required argument was not provided: --label <LABEL>"},
      // Config files: one owner, overlays only with a project, one content source.
      {{"factory", "files", "list"}, {}, {}, "required argument was not provided"},
      {{"factory", "files", "list", "--project", "p", "--folder-team"}, {}, {}, "cannot be used with"},
      {{"factory", "files", "list", "--folder-team"}, {"factory", "files", "list"}, {{"folder_team", {"true"}}}},
      {{"factory", "files", "read", "--settings"}, {"factory", "files", "read"}, {{"settings", {"true"}}}},
      {{"factory", "files", "read", "--settings", "--path", "a"}, {}, {}, "cannot be used with '--path"},
      {{"factory", "files", "read", "--project", "p", "--overlay", "risk"}, {"factory", "files", "read"},
       {{"project", {"p"}}, {"overlay", {"risk"}}}},
      {{"factory", "files", "read", "--project", "p", "--overlay", "risk", "--path", "a"}, {}, {}, "cannot be used with"},
      {{"factory", "files", "read", "--company", "c", "--overlay", "rules"}, {}, {}, "cannot be used with '--company"},
      {{"factory", "files", "read", "--project", "p", "--overlay", "other"}, {}, {}, "invalid value 'other'"},
      {{"factory", "files", "read", "--folder-team", "--path", "roles/dev.md"}, {"factory", "files", "read"},
       {{"folder_team", {"true"}}, {"path", {"roles/dev.md"}}}},
      {{"factory", "files", "write", "--project", "p", "--path", "a"}, {}, {}, "required argument was not provided"},
      {{"factory", "files", "write", "--project", "p", "--path", "a", "--stdin", "--delete"}, {}, {},
       "cannot be used with"},
      {{"factory", "files", "write", "--settings", "--delete", "--revision", "r7"}, {"factory", "files", "write"},
       {{"settings", {"true"}}, {"delete", {"true"}}, {"revision", {"r7"}}}},
  };
  // Several rows check that one option calls for another: --account and --create-repo go with
  // --repo, --description needs --create-repo, and --model needs --provider. For the files
  // commands, --overlay takes the place of --path and cannot be combined with --company, and a
  // write has to name its content source: a project and a path alone are not enough, and --stdin
  // with --delete is a conflict.
  for (const auto& c : cases) check(c);
}

// Every command of the table declares its arguments: none keeps its words unparsed.
TEST(UndeclaredCommandArgs, NoneLeft) {
  // Must outlive the walk and stay unchanged during it, because the list below holds pointers into
  // this tree and no copies.
  const Command root = build_root_command();
  // A work list that starts with the root and grows as children are found, so the tree is visited
  // level by level without recursion.
  std::vector<const Command*> todo = {&root};
  for (std::size_t i = 0; i < todo.size(); ++i) {
    // EXPECT lets the walk go on after a failure, so one run names each command that still has the
    // flag set, groups and the root included.
    EXPECT_FALSE(todo[i]->unparsed) << todo[i]->name;
    for (const auto& sub : todo[i]->subcommands) todo.push_back(&sub);
  }
}

}  // namespace
}  // namespace wendro::client::cli::testing
