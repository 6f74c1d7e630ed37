// Existing files: what the load fills in, converts out of older shapes, and when it writes.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "daemon/config/file/migrations.hpp"
#include "daemon/config/defaults.hpp"
#include "daemon/config/programs/node_commands.hpp"
#include "util/history/config_history.hpp"

#include "load_support.hpp"

namespace wendro::config::test {
namespace {

// One older or incomplete file: how it is made from a normal one, what the log must show, and
// what the loaded configuration (and so the rewritten file) must hold.
struct LegacyCase {
  // Also becomes the gtest parameter name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Gets the text of a normal first-run file and returns the whole text to load. Some cases ignore
  // the input and build a small file of their own.
  std::function<std::string(const std::string&)> edit;
  // Parts of log lines that must appear. An empty list still leaves the "saving changes" line,
  // which the test demands of every case.
  std::vector<std::string> logs;
  // Runs twice, on the configuration the load returned and on one read back from the rewritten
  // file, so it may only expect what holds for both.
  std::function<void(const DaemonConfig&, const std::string& file)> check;
};

// Top-level TOML keys must stand before the first table header; added at the end, they would
// belong to the last table.
std::string with_top(const std::string& text, std::string_view lines) { return std::string(lines) + "\n" + text; }
// For whole sections: a new header ends the table before it, so the end of the file is a valid
// place.
std::string with_tail(const std::string& text, std::string_view lines) { return text + "\n" + std::string(lines) + "\n"; }

// Exactly 16 characters, the shortest length that is accepted; the case with 15 covers the other
// side of the limit.
const std::string kSecret16 = "sixteen-chars-ok";
// Base64 of 32 bytes, the form of an identity key.
const std::string kLegacyTunnelKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

std::vector<LegacyCase> legacy_cases() {
  return {
      {"user_secret_16_chars_becomes_a_verifier",
       [](const std::string& t) { return with_top(t, "user_secret = \"  " + kSecret16 + "  \""); },
       {},
       [](const DaemonConfig& c, const std::string& file) {
         // An ASSERT in here leaves only this lambda. It guards the dereferences that follow, and
         // the test body goes on after the call.
         ASSERT_TRUE(c.pairing);
         EXPECT_EQ(c.pairing->kind, pairing::PairingKind::custom);
         EXPECT_TRUE(c.pairing->verifier && c.pairing->salt);
         EXPECT_FALSE(c.pairing->weak);
         EXPECT_EQ(c.pairing->iterations, 600000u);
         EXPECT_GT(c.pairing->created_at, 0);
         EXPECT_EQ(file.find("user_secret"), std::string::npos);
         // Searching for the bare secret also catches it under another key, not just a leftover
         // user_secret line.
         EXPECT_EQ(file.find(kSecret16), std::string::npos);
       }},
      {"user_secret_15_chars_is_disabled",
       [](const std::string& t) { return with_top(t, "user_secret = \"fifteen-chars-x\""); },
       {"user_secret is shorter than 16 characters and has been disabled"},
       [](const DaemonConfig& c, const std::string& file) {
         // A secret that is too short still leaves a pairing entry, marked weak and without a
         // verifier. A blank one, in contrast, leaves no pairing at all.
         ASSERT_TRUE(c.pairing);
         EXPECT_TRUE(c.pairing->weak);
         EXPECT_FALSE(c.pairing->verifier);
         EXPECT_EQ(c.pairing->kind, pairing::PairingKind::custom);
         EXPECT_EQ(file.find("user_secret"), std::string::npos);
       }},
      {"user_secret_257_chars_is_disabled",
       [](const std::string& t) { return with_top(t, "user_secret = \"" + std::string(257, 'x') + "\""); },
       {"user_secret is longer than 256 characters and has been disabled"},
       [](const DaemonConfig& c, const std::string&) {
         // 257 is one over the maximum of 256, and the outcome is the same weak entry as for a
         // secret that is too short.
         ASSERT_TRUE(c.pairing);
         EXPECT_TRUE(c.pairing->weak);
       }},
      {"user_secret_blank_is_removed",
       [](const std::string& t) { return with_top(t, "user_secret = \"   \""); },
       {},
       [](const DaemonConfig& c, const std::string& file) {
         EXPECT_FALSE(c.pairing);
         EXPECT_EQ(file.find("user_secret"), std::string::npos);
       }},
      {"user_secret_beside_pairing_is_dropped",
       [](const std::string& t) {
         // The secret goes to the top because it is a top-level key, while [pairing] is a section
         // and can follow at the end.
         return with_tail(with_top(t, "user_secret = \"" + kSecret16 + "\""),
                          "[pairing]\nverifier = \"dmVyaWZpZXI=\"\nsalt = \"c2FsdA==\"\ncreated_at = 5\nkind = \"generated\"");
       },
       {"user_secret ignored and removed: [pairing] is already set"},
       [](const DaemonConfig& c, const std::string& file) {
         ASSERT_TRUE(c.pairing);
         EXPECT_EQ(c.pairing->verifier, "dmVyaWZpZXI=");
         // The old created_at of 5 shows that the existing pairing was kept and not made anew from
         // the secret.
         EXPECT_EQ(c.pairing->created_at, 5);
         EXPECT_EQ(file.find("user_secret"), std::string::npos);
       }},
      {"notes_without_vaults_becomes_the_notes_vault",
       [](const std::string& t) {
         std::string s = replaced(t, "vaults_updated_at = 0", "vaults_updated_at = 0");
         // Drop the generated vault list so only [notes] is left.
         auto at = s.find("[[vaults]]");
         // Looks for the next line that opens a table. With the block at 100 and that newline at
         // 180, 81 characters go and the next header moves to 100. Without a later header,
         // everything to the end goes.
         auto end = s.find("\n[", at + 1);
         s.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
         return with_tail(s, "[notes]\nupdated_at = 77\nlocal_dir = \"/srv/notes\"\nbucket = \"b\"\n"
                             "secret_key = \"sk\"\nsync_interval_secs = 30\nnodes = [\"x\"]");
       },
       {"notes: moved the [notes] section into [[vaults]]"},
       [](const DaemonConfig& c, const std::string& file) {
         ASSERT_EQ(c.vaults.size(), 1u);
         EXPECT_EQ(c.vaults[0].id, "notes");
         EXPECT_EQ(c.vaults[0].name, "Notes");
         EXPECT_EQ(c.vaults[0].local_dir, "/srv/notes");
         EXPECT_EQ(c.vaults[0].bucket, "b");
         EXPECT_EQ(c.vaults[0].secret_key, "sk");
         // The section asked for 30 seconds; the converted vault gets 60.
         EXPECT_EQ(c.vaults[0].sync_interval_secs, 60u);
         // The node list ["x"] of the old section is not carried over.
         EXPECT_TRUE(c.vaults[0].nodes.empty());
         // The section's own updated_at becomes the stamp of the whole vault list.
         EXPECT_EQ(c.vaults_updated_at, 77);
         EXPECT_FALSE(c.notes);
         EXPECT_EQ(file.find("[notes]"), std::string::npos);
       }},
      {"notes_beside_vaults_is_dropped",
       [](const std::string& t) { return with_tail(t, "[notes]\nlocal_dir = \"/old\"\nsync_interval_secs = 90"); },
       {"config has both [notes] and [[vaults]]; dropping the old [notes] section"},
       [](const DaemonConfig& c, const std::string& file) {
         ASSERT_EQ(c.vaults.size(), 1u);
         // Neither "/old" nor the 90 seconds may leak into the vault that is already there; it
         // must still equal the default.
         EXPECT_EQ(c.vaults[0], default_notes_vault());
         EXPECT_EQ(file.find("[notes]"), std::string::npos);
       }},
      {"unstable_channel_turns_on_early_access",
       [](const std::string& t) { return with_tail(t, "[update]\nchannel = \"unstable\""); },
       {"update channel 'unstable' retired: enabling early access"},
       [](const DaemonConfig& c, const std::string& file) {
         // The retired channel lives on as a cluster feature, with a fresh stamp above zero.
         ASSERT_TRUE(c.cluster_features);
         EXPECT_TRUE(c.cluster_features->early_access);
         EXPECT_GT(c.cluster_features->updated_at, 0);
         EXPECT_EQ(file.find("channel"), std::string::npos);
       }},
      {"other_channel_only_disappears",
       [](const std::string& t) { return with_tail(t, "[update]\nchannel = \"beta\""); },
       {"update channel retired: following the stable track"},
       [](const DaemonConfig& c, const std::string& file) {
         // Only "unstable" maps to early access. Any feature entry here would mean that "beta" had
         // been treated the same way.
         EXPECT_FALSE(c.cluster_features);
         EXPECT_EQ(file.find("channel"), std::string::npos);
       }},
      {"retired_manifest_url_is_replaced",
       [](const std::string& t) {
         // The trailing slash is deliberate input: the retired address must be recognised with it
         // too.
         return with_tail(t, "[update]\nmanifest_url = \"https://wendro.dev/manifest-unstable.json/\"");
       },
       {"update manifest URL retired: following the release track"},
       [](const DaemonConfig& c, const std::string&) {
         ASSERT_TRUE(c.update);
         EXPECT_EQ(c.update->manifest_url, default_manifest_url());
       }},
      {"former_detection_list_b_is_replaced",
       [](const std::string& t) {
         // The C++ raw string and the single-quoted TOML literals both leave backslashes alone, so
         // the regexes arrive exactly as written. List a differs from this one only in the pattern
         // for "claude".
         return with_tail(t, R"([notifications]
[[notifications.agent_detection]]
name = "claude"
working_title_regex = '^\s*[\x{25D0}\x{25D1}]'
[[notifications.agent_detection]]
name = "codex"
working_title_regex = '^\s*[\x{2800}-\x{28FF}]')");
       },
       {"agent detection rules were an old default list"},
       [](const DaemonConfig& c, const std::string&) {
         ASSERT_TRUE(c.notifications);
         EXPECT_EQ(c.notifications->agent_detection, default_agent_detection_patterns());
       }},
      {"former_detection_list_a_is_replaced",
       [](const std::string& t) {
         return with_tail(t, R"([notifications]
[[notifications.agent_detection]]
name = "claude"
working_title_regex = '^\s*[\x{2800}-\x{28FF}]'
[[notifications.agent_detection]]
name = "codex"
working_title_regex = '^\s*[\x{2800}-\x{28FF}]')");
       },
       {"agent detection rules were an old default list"},
       [](const DaemonConfig& c, const std::string&) {
         // The file held two rules and the default list has three, so the count alone shows the
         // replacement.
         EXPECT_EQ(c.notifications->agent_detection.size(), 3u);
       }},
      {"tunnel_secret_key_moves_into_identity_key",
       [](const std::string& t) {
         // The key is placed right behind the header so that it belongs to [tunnel] and not to
         // another table.
         return replaced(t, "[tunnel]\n", "[tunnel]\nsecret_key = \"" + kLegacyTunnelKey + "\"\n");
       },
       {},
       [](const DaemonConfig& c, const std::string& file) {
         // This covers only the removal from the configuration and the file. Where the key ends up
         // is checked by TunnelKeyBecomesTheIdentityKeyOnlyWhenThereIsNone.
         EXPECT_FALSE(c.tunnel->secret_key);
         EXPECT_EQ(file.find(kLegacyTunnelKey), std::string::npos);
       }},
      {"advertise_address_becomes_a_list",
       [](const std::string& t) { return replaced(t, "[cluster]\n", "[cluster]\nadvertise_address = \"10.1.2.3\"\n"); },
       {},
       [](const DaemonConfig& c, const std::string& file) {
         EXPECT_EQ(c.cluster->advertise_addresses, std::vector<std::string>{"10.1.2.3"});
         // The " =" matters: the old key name is a prefix of advertise_addresses, so a search for
         // the name alone would hit the new key.
         EXPECT_EQ(file.find("advertise_address ="), std::string::npos);
       }},
      {"missing_token_is_generated",
       [](const std::string& t) {
         // The leading newline ties the match to a line start. With it at 10 and the line's end at
         // 90, the erase takes the 80 characters from 11 to 90, so no blank line stays behind.
         auto at = t.find("\ntoken = ");
         std::string s = t;
         s.erase(at + 1, s.find('\n', at + 1) - at);
         return s;
       },
       {"auth token missing, auto-generating"},
       [](const DaemonConfig& c, const std::string&) { EXPECT_EQ(c.token->size(), 64u); }},
      {"empty_commands_get_platform_defaults",
       [](const std::string&) { return std::string("port = 9178\ncommands = []\nclaude_command_seeded = true\n"); },
       {"commands list empty, applying platform defaults"},
       [](const DaemonConfig& c, const std::string&) { EXPECT_EQ(c.commands, detect_shells()); }},
      {"stale_absolute_command_is_dropped_bare_name_kept",
       [](const std::string&) {
         // The seeded flag is already true, so no added claude command disturbs the count below.
         return std::string(
             "claude_command_seeded = true\n"
             "[[commands]]\nname = \"gone\"\nprogram = \"/nonexistent/bin/gone\"\n"
             "[[commands]]\nname = \"bare\"\nprogram = \"not-installed-anywhere\"\n");
       },
       {"removing stale command - binary no longer exists"},
       [](const DaemonConfig& c, const std::string&) {
         // Neither program exists, but only the absolute path is dropped; a bare name is kept
         // without being found.
         ASSERT_EQ(c.commands.size(), 1u);
         EXPECT_EQ(c.commands[0].name, "bare");
       }},
      {"claude_command_in_capitals_is_not_seeded_twice",
       [](const std::string&) {
         // There is no seeded flag here, so the load has to recognise the existing command by its
         // program name, despite the directory, the capitals and the extension.
         return std::string("[[commands]]\nname = \"mine\"\nprogram = \"C:/Tools/CLAUDE.EXE\"\n");
       },
       {},
       [](const DaemonConfig& c, const std::string&) {
         // The flag is set although nothing was added, which also gives the load a change to save.
         EXPECT_TRUE(c.claude_command_seeded);
         EXPECT_EQ(c.commands.size(), 1u);
       }},
  };
}

// ConfigHome supplies the files, the log and the load helpers; the second base only adds
// GetParam().
class Legacy : public ConfigHome, public ::testing::WithParamInterface<LegacyCase> {};

// Makes a normal file, edits it, loads it and checks the result in memory and on disk. A second
// load then proves that the conversion reaches a stable state; otherwise each start would rewrite
// the file.
TEST_P(Legacy, ConvertsAndRewritesOnce) {
  const LegacyCase& tc = GetParam();
  std::string normal = first_run_text();
  write_file(tc.edit(normal));
  LoadedConfig loaded = load();
  for (const auto& line : tc.logs) EXPECT_TRUE(logged(line)) << line << "\n" << log_text();
  EXPECT_TRUE(logged("config modified during load, saving changes")) << log_text();
  std::string file = file_text();
  // Parses the saved text by itself, so a conversion that happened only in memory cannot pass.
  auto reread = read_daemon_config_text(file);
  ASSERT_TRUE(reread) << reread.error().render();
  tc.check(loaded.config, file);
  tc.check(*reread, file);

  // The rewritten file is settled: the next load changes nothing.
  clear_log();
  // The log was cleared just before, since the first load's own "saving changes" line would make
  // the check below fail.
  load();
  EXPECT_FALSE(logged("saving changes")) << log_text();
  EXPECT_EQ(file_text(), file);
}

INSTANTIATE_TEST_SUITE_P(Files, Legacy, ::testing::ValuesIn(legacy_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

using Load = ConfigHome;

TEST_F(Load, TunnelKeyBecomesTheIdentityKeyOnlyWhenThereIsNone) {
  std::string normal = first_run_text();
  write_file(replaced(normal, "[tunnel]\n", "[tunnel]\nsecret_key = \"" + kLegacyTunnelKey + "\"\n"));
  load();
  // The key file holds the legacy text unchanged plus a newline.
  EXPECT_EQ(platform::read_file(data_dir() / "identity.key").value_or(""), kLegacyTunnelKey + "\n");

  // An identity key already in place wins over a different legacy key.
  const std::string other = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";
  // Starts again from the normal text, so only the second key is in the file while the first is
  // already in identity.key.
  write_file(replaced(normal, "[tunnel]\n", "[tunnel]\nsecret_key = \"" + other + "\"\n"));
  load();
  EXPECT_EQ(platform::read_file(data_dir() / "identity.key").value_or(""), kLegacyTunnelKey + "\n");
  EXPECT_EQ(file_text().find(other), std::string::npos);

  // A legacy key that cannot be read fails the load while no identity key exists.
  fs::remove(data_dir() / "identity.key");
  // The identity key had to be removed first: while one exists it wins, and the legacy key would
  // not decide the outcome.
  write_file(replaced(normal, "[tunnel]\n", "[tunnel]\nsecret_key = \"not a key\"\n"));
  auto r = load_config(config_path(), false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("migrating [tunnel] secret_key into"), std::string::npos);
}

TEST_F(Load, PeerPortFollowsThePort) {
  // The peer port is the port plus one: 9300 gives 9301. For 65535 the sum would not fit a port
  // number, so 9179 is used.
  for (auto [port, peer] : {std::pair<int, int>{9300, 9301}, {65535, 9179}}) {
    write_file(fmt::format("port = {}\n", port));
    LoadedConfig loaded = load();
    EXPECT_FALSE(loaded.had_cluster_section);
    EXPECT_EQ(loaded.config.cluster->peer_port, peer) << port;
    EXPECT_TRUE(logged("cluster node_id missing, auto-generating"));
    EXPECT_TRUE(logged("cluster token missing, auto-generating"));
  }
}

TEST_F(Load, ShortTokensAreKeptAndWarned) {
  std::string normal = first_run_text();
  // The 10 is the length of the searched text, newline and opening quote included, so the position
  // is that of the first token character.
  auto at = normal.find("\ntoken = \"") + 10;
  std::string text = normal;
  // Swaps the generated 64 characters for 31, one below the warning limit.
  text.replace(at, 64, std::string(31, 'a'));
  write_file(text);
  LoadedConfig loaded = load();
  EXPECT_EQ(loaded.config.token, std::string(31, 'a'));
  EXPECT_TRUE(logged("the node token is shorter than 32 characters")) << log_text();
  // The weak token is the only oddity in the file, so an unchanged text shows that the warning
  // does not count as a repair.
  EXPECT_EQ(file_text(), text) << "a weak token alone rewrites nothing";

  // The token now has 31 characters, hence the new count; 32 is the first length without a
  // warning.
  text.replace(at, 31, std::string(32, 'a'));
  write_file(text);
  clear_log();
  load();
  EXPECT_FALSE(logged("shorter than 32")) << log_text();
}

TEST_F(Load, HalfATlsPairIsWarnedOnly) {
  std::string normal = first_run_text();
  const std::string warning = "only one of tls_cert and tls_key is set";
  for (auto [lines, warns] : {std::pair<const char*, bool>{"tls_cert = \"/c.pem\"", true},
                              {"tls_key = \"/k.pem\"", true},
                              {"tls_cert = \"/c.pem\"\ntls_key = \"/k.pem\"", false}}) {
    // Each row starts from the normal text, so a key from an earlier row cannot complete the pair.
    write_file(with_top(normal, lines));
    clear_log();
    load();
    EXPECT_EQ(logged(warning), warns) << lines;
  }
}

// A completed layout migration recorded in the data folder: paths into the moved folders
// follow them, and the former product's configuration folder is looked at for leftovers.
TEST_F(Load, PathsFollowACompletedLayoutCutover) {
  std::string normal = first_run_text();
  // The old data folder is never created; only its path appears, in the journal and in tls_cert.
  fs::path old_data = tmp_ / "old-data", new_data = tmp_ / "new-data";
  fs::create_directories(new_data / "certs");
  std::ofstream(new_data / "certs/c.pem") << "c";
  std::ofstream(new_data / "certs/k.pem") << "k";
  fs::create_directories(data_dir() / "migration");
  // The doubled braces are fmt's escape for literal ones; the single pairs take the four paths.
  // The lists of moves and actions are empty, so the old and new locations come from "paths"
  // alone.
  std::ofstream(data_dir() / "migration/completed-journal.json") << fmt::format(
      R"({{"migration_id": "0b0c1e57-3f2a-4d9e-9a61-6f1c2b3d4e5f", "created_by_version": "1.15.71",
  "phase": "completed", "artifacts": [], "moves": [], "actions": [],
  "paths": {{"platform": "linux",
    "old": {{"config_path": "{}", "data_dir": "{}", "daemon_path": "/usr/bin/zaphd"}},
    "new": {{"config_path": "{}", "data_dir": "{}", "daemon_path": "/usr/bin/wendrod"}}}}}})",
      (tmp_ / "home/.config/zaph/config.toml").string(), old_data.string(), config_path().string(),
      new_data.string());
  // The certificate still points into the old folder and the key already into the new one: the
  // first must be rewritten, the second left as it is.
  write_file(with_top(normal, fmt::format("tls_cert = \"{}\"\ntls_key = \"{}\"", (old_data / "certs/c.pem").string(),
                                          (new_data / "certs/k.pem").string())));

  const fs::path former_config = tmp_ / "home/.config/zaph";
  fs::create_directories(former_config);
  std::ofstream(former_config / "notes.txt") << "n";

  LoadedConfig loaded = load();
  EXPECT_EQ(loaded.config.tls_cert, (new_data / "certs/c.pem").string());
  EXPECT_EQ(loaded.config.tls_key, (new_data / "certs/k.pem").string());
  EXPECT_TRUE(logged("repointing a path the layout cutover moved")) << log_text();
  EXPECT_TRUE(logged("moved a Zaph leftover into the Wendro config dir")) << log_text();
  EXPECT_FALSE(logged("could not move legacy Zaph config leftovers")) << log_text();
  EXPECT_TRUE(fs::exists(config_path().parent_path() / "notes.txt"));
  // The former folder held just this one file and must be gone once that has moved.
  EXPECT_FALSE(fs::exists(former_config));
  EXPECT_TRUE(logged("config modified during load, saving changes")) << log_text();
  EXPECT_NE(file_text().find((new_data / "certs/c.pem").string()), std::string::npos);

  clear_log();
  load();
  EXPECT_FALSE(logged("saving changes")) << log_text();
}

TEST_F(Load, ReloadKeepsAFileWithUserSecretByteForByte) {
  std::string normal = first_run_text();
  auto at = normal.find("\ntoken = ");
  std::string text = normal;
  // Takes the token out as well, so this load has a repair to make that would normally cause a
  // save.
  text.erase(at + 1, text.find('\n', at + 1) - at);
  text = with_top(text, "user_secret = \"" + kSecret16 + "\"");
  write_file(text);

  LoadedConfig loaded = load(/*reload=*/true);
  EXPECT_TRUE(logged("user_secret is migrated only at startup")) << log_text();
  // On a reload the secret stays as it is in memory too; no verifier replaces it until a startup
  // load.
  EXPECT_EQ(loaded.config.user_secret, kSecret16);
  EXPECT_TRUE(loaded.config.token) << "the repair still holds in memory";
  EXPECT_EQ(file_text(), text);
}

TEST_F(Load, FailuresWriteNothing) {
  struct Case {
    const char* text;
    const char* context;
  } cases[] = {
      {"port = [\n", "parsing config.toml"},
      {"port = \"high\"\n", "parsing config.toml"},
      {"[sandboxes]\nalice = \"-bad\"\n", "an Incus instance name is 1-63 letters"},
  };
  // The rows fail at different depths: broken syntax, a value of the wrong type, and a well-typed
  // name that breaks a naming rule by starting with a hyphen.
  for (const auto& c : cases) {
    write_file(c.text);
    auto r = load_config(config_path(), false);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().to_string().find(c.context), std::string::npos) << r.error().to_string();
    EXPECT_EQ(file_text(), c.text);
  }
}

TEST_F(Load, UnreadableFileIsAnError) {
  write_file("port = 1\n");
  fs::permissions(config_path(), fs::perms::none);
  // Root can read a file whatever its mode bits say, so the failure cannot be provoked there and
  // the test is skipped.
  if (::access(config_path().c_str(), R_OK) == 0) GTEST_SKIP() << "running with rights that read anything";
  auto r = load_config(config_path(), false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("reading config from"), std::string::npos) << r.error().to_string();
}

// A file that other accounts can read (the token in it) is made the owner's alone at load.
TEST_F(Load, AFileOpenToOtherAccountsIsTightenedWithAWarning) {
  first_run_text();
  // Octal modes: 0644 opens the file to group and others, 0640 to the group alone and 0604 to
  // others alone. Each has to trigger the change.
  for (auto mode : {0644, 0640, 0604}) {
    ::chmod(config_path().c_str(), static_cast<mode_t>(mode));
    clear_log();
    load();
    struct stat st {};
    ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
    // The mask strips the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(logged(fmt::format("config file was open to other accounts; its mode is now 0600 path={:?} old_mode=\"{:04o}\"",
                                   config_path().string(), mode)))
        << log_text();
  }
  clear_log();
  // The file is at 0600 from the last round, so this load must not mention the mode.
  load();
  EXPECT_FALSE(logged("mode")) << log_text();
}

// Defaults are made only where nothing is: a dangling link gets its target made; a loop, a
// FIFO or a device in place of the file is an error and nothing is written.
TEST_F(Load, OnlyAMissingFileGetsDefaults) {
  fs::create_directories(config_path().parent_path());
  // The target's folder exists but the target does not, which makes the link dangle. The defaults
  // must go through it and not replace the link with a file.
  fs::path target = tmp_ / "real/config.toml";
  fs::create_directories(target.parent_path());
  fs::create_symlink(target, config_path());
  load();
  EXPECT_TRUE(fs::is_symlink(config_path()));
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_TRUE(read_daemon_config_text(file_text())->token);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;
  } cases[] = {
      {"a link loop", [](const fs::path& p) { fs::create_symlink(p, p); }, "Too many levels of symbolic links"},
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    // Removing a symlink removes the link and not what it points to. The path has to be free
    // before the next object is made there.
    fs::remove(config_path());
    c.make(config_path());
    // The load must refuse these before reading: a plain open of a FIFO without a writer blocks,
    // and /dev/zero never ends.
    auto r = load_config(config_path(), false);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << c.name << ": " << r.error().to_string();
    EXPECT_NE(r.error().to_string().find("reading config from"), std::string::npos) << r.error().to_string();
    // The one permitted entry is the object just made; a temporary or default file beside it would
    // raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(config_path().parent_path()), fs::directory_iterator()), 1)
        << c.name << ": something was written";
  }
}

TEST_F(Load, AFolderWithoutSearchPermissionIsAnError) {
  fs::create_directories(config_path().parent_path());
  // Without the execute bit, entries below the folder cannot be reached. The lookup then fails
  // with a permission error, which must not be taken for a missing file that gets defaults.
  fs::permissions(config_path().parent_path(), fs::perms::owner_read | fs::perms::owner_write);
  if (::access(config_path().parent_path().c_str(), X_OK) == 0) {
    fs::permissions(config_path().parent_path(), fs::perms::owner_all);
    GTEST_SKIP() << "running with rights that search any folder";
  }
  auto r = load_config(config_path(), false);
  // Restored before the assertions, as a failing one returns at once and would leave a folder that
  // cannot be searched. The exists() check below needs the access too.
  fs::permissions(config_path().parent_path(), fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("Permission denied"), std::string::npos) << r.error().to_string();
  EXPECT_FALSE(fs::exists(config_path()));
}

}  // namespace
}  // namespace wendro::config::test
