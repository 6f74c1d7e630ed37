// Arguments of `logs`: the daemon's own log, and a connected app's native log, web-view
// diagnostics buffer and performance recorder.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// The default is passed as text, like a typed value, and differs per command: 500 for `daemon` and
// `app`, 1500 for `frontend`. Keep the number in step with the one quoted in the help.
Arg lines_arg(std::string def, std::string help) {
  return option("lines").def(std::move(def)).checked(u32_value()).about(std::move(help));
}
// Required, since `app`, `frontend` and `perf` each address one connected app. `daemon` does not
// use it.
Arg client_arg(std::string help) { return option("client").needed().about(std::move(help)); }
// Optional: without it the connected node is asked, so an app attached to another node needs it.
Arg app_node_arg(std::string help) { return option("node").checked(uuid_value()).about(std::move(help)); }

// 1 to 4294967295.
ValueCheck positive_u32() {
  // Narrows `u32_value()` instead of parsing again, so both checks read numbers alike. Used for
  // `minutes`, where zero would leave no time to record.
  return [](std::string_view text) -> Result<std::string> {
    auto n = u32_value()(text);
    // Passes on the error of `u32_value()` unchanged, and has to come before `*n`, which is
    // meaningful only on success.
    if (!n) return n;
    // Compares the text the first check returned: `0` gets this range error, while `1` and
    // `4294967295` pass.
    if (*n == "0") return fail("0 is not in 1..=4294967295");
    return n;
  };
}

}  // namespace

// Adds the four log sources. `daemon` reads from a node, the other three from an app picked by
// `client` and, if needed, `node`.
void declare_logs_commands(Command& logs) {
  // Shared by `app` and `perf`. Both strings are copied into the helpers' parameters; moving one
  // at its first use would leave the second help text unspecified.
  const std::string target_client = "Target app's `connection_id` (see `wendro clients ls --all`)";
  const std::string as_for_app = "Node the app is connected to, as for `wendro logs app`";
  // `perf` limits `action` to four words through `one_of`, so a new action has to be added there
  // as well as in the long help. `minutes` is declared for the whole command, although its help
  // ties it to `start`.
  logs.sub(command("daemon", "Fetch the tail of the daemon's own log (`wendrod.log` in its data dir)")
               .arg(lines_arg("500", "Maximum lines to return (default: 500)"))
               .arg(option("node").about("Optional node UUID. When set and different from the connected node, the "
                                         "request is forwarded across the cluster")))
      .sub(command("app", "Fetch the native-side log of a connected Wendro app client")
               .arg(client_arg(target_client))
               .arg(lines_arg("500", "Maximum lines to return (default: 500)"))
               .arg(app_node_arg("Node the app is connected to (the NODE column of `wendro clients ls --all`). Without "
                                 "it the connected node is asked")))
      .sub(command("frontend", "Fetch the Vue/WebView diagnostics ring buffer of a connected Wendro app client")
               .arg(client_arg(""))
               .arg(lines_arg("1500", "Maximum lines to return. Defaults to the app's full ring so the short-lived "
                                      "attach/history evidence is not cut off"))
               .arg(app_node_arg(as_for_app)))
      .sub(command("perf", "Control the performance recorder of a connected Wendro app client",
                   "Control the performance recorder of a connected Wendro app client.\n\n`start` begins a recording, "
                   "`status` reports whether one runs, `stop` ends it and prints its report, `report` prints the last "
                   "finished report. The JSON goes to stdout, or to `--out`.")
               .arg(client_arg(target_client))
               .arg(positional("action")
                        .needed()
                        .one_of({{"start", ""}, {"stop", ""}, {"status", ""}, {"report", ""}})
                        .about("What the recorder does"))
               .arg(option("minutes").checked(positive_u32()).about(
                   "For `start`: stop the recording on its own after this many minutes. Without it the app's default "
                   "applies"))
               .arg(app_node_arg(as_for_app))
               .arg(option("out").about("Write the JSON to this file instead of stdout")));
}

// Makes the tree available under `logs`; nothing is declared until the stored function runs.
void add_logs_builders(ArgBuilders& b) { b["logs"] = declare_logs_commands; }

}  // namespace wendro::client::cli
