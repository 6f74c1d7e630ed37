// Arguments of `wendro github`: the account list, an account's factory settings, and the
// GitHub App a factory account signs in with. No command takes a token.

#include "client/cli/args/declarations.hpp"
#include "client/cli/value_checks.hpp"

namespace wendro::client::cli {

namespace {

// Has no value check because it takes a name, an id or the start of an id, so a UUID check would
// refuse valid input. Shared by `edit`, `check`, `set` and `copy`.
Arg account_arg() { return positional("account").needed().about("Account name or id (an id prefix is enough)"); }

}  // namespace

// Registers one builder for the whole `github` tree. `accounts` is a plain command, while
// `account` and `app` are groups that hold the real commands one level down, as in `wendro github
// account edit`.
void add_github_builders(ArgBuilders& b) {
  b["github"] = [](Command& c) {
    // The options of `edit` have neither `needed()` nor a default, so one left out stays distinct
    // from one given empty: no `company_repo` keeps the stored value, an empty one goes back to
    // "hq". A default added here would overwrite settings the user never mentioned. In `copy` the
    // positional account receives the App and `from` names the account that already has it.
    c.sub(command("accounts", "List the GitHub accounts the cluster knows"))
        .sub(command("account", "Change an account's settings")
                 .group()
                 .sub(command("edit", "Change an account's label, purpose and factory settings; options left out keep their value")
                          .arg(account_arg())
                          .arg(option("name").about("Label shown in the app"))
                          .arg(option("purpose").about("browse, factory or both"))
                          .arg(option("org").about("Organization or user login a factory account works in"))
                          .arg(option("owner_kind").about("organization or user"))
                          .arg(option("company_repo").about(
                              "Repository in the organization holding the company roster (empty goes back to \"hq\")"))
                          .arg(option("company_run_as").about(
                              "Factory user the company runs as (empty goes back to the user its projects share)"))))
        .sub(command("app", "The GitHub App a factory account signs in with")
                 .group()
                 .sub(command("check", "Look the App's installation up again").arg(account_arg()))
                 .sub(command("set", "Sign the account in with a GitHub App you created")
                          .arg(account_arg())
                          .arg(option("app_id").needed().checked(u64_value()).about(
                              "The App ID number from the app's settings page on GitHub"))
                          .arg(option("key_file").needed().about("Path of the app's private key file")))
                 .sub(command("copy", "Give the account the App another account signs in with; the key stays inside the cluster")
                          .arg(account_arg())
                          .arg(option("from").needed().about("The account that already signs in with the app"))));
  };
}

}  // namespace wendro::client::cli
