/*
 * Turns node state into AI set-up rows, each with a key, a label, a state and an optional detail
 * text. Most functions judge only what the caller hands in, such as samples, reset counts or the
 * last back-up result; vault_row also looks at the disk, and agent_program_rows goes through the
 * agent program table with program_row as its callback. Where several conditions can hold at once,
 * the order of the tests decides which one the row shows.
 */
#include "daemon/knowledge/status_rows.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/config/vault_paths.hpp"
#include "daemon/node_admin/host/cpu_samples.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "daemon/session/agent_program/agent_cli_version.hpp"

namespace wendro::knowledge {

namespace {

using S = AiSetupCheckState;

AiSetupCheck row(std::string_view key, std::string_view label, S state, std::optional<std::string> detail) {
  return AiSetupCheck{std::string(key), std::string(label), state, std::move(detail)};
}

// No values gives none, which avoids dividing by zero and lets host_cpu_check move on to its next
// source. The sum is kept in double and the mean narrowed to float: 30 and 50 give 40.
std::optional<double> mean_of(const std::vector<float>& values) {
  if (values.empty()) return std::nullopt;
  double sum = 0;
  for (float v : values) sum += v;
  return static_cast<float>(sum / static_cast<double>(values.size()));
}

// The divisor is 2 to the power of 30, so 1610612736 bytes print as "1.5 GiB".
std::string gib(std::uint64_t bytes) { return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / 1073741824.0); }

// Indexed by cli.kind, so the order must follow the kind numbers. program_row also relies on kind
// 1 being "cli:codex".
constexpr std::string_view kCliKeys[] = {"cli:claude", "cli:codex", "cli:opencode"};

std::optional<AiSetupCheck> program_row(const daemon::session::KnownAgentCli& cli,
                                        const daemon::session::AgentCliEntry* entry) {
  if (!entry || cli.kind >= std::size(kCliKeys)) return std::nullopt;
  auto make = [&](S state, std::string detail) { return row(kCliKeys[cli.kind], cli.display_name, state, std::move(detail)); };
  // Tested first, so that while an update runs the row does not show an error or an old version
  // found earlier.
  if (std::holds_alternative<daemon::session::CliUpdating>(entry->update)) {
    if (entry->latest) return make(S::Missing, fmt::format("Updating to {} now. Check again in a minute.", entry->latest->text()));
    return make(S::Missing, "Updating now. Check again in a minute.");
  }
  // Comes before the test for a missing version: a program whose look-up failed gets an Error row,
  // while one simply not installed gets no row.
  if (entry->installed_error) return make(S::Error, *entry->installed_error);
  if (!entry->installed) return std::nullopt;
  const std::string installed = entry->installed->text();
  // An unknown newest release is no fault of the installation, so the row stays Ok and gives the
  // reason in its text.
  if (!entry->latest)
    return make(S::Ok, fmt::format("{} (newest release unknown: {})", installed, entry->latest_error.value_or("not checked yet")));
  // Only a strictly older version is flagged; one equal to or newer than the known release falls
  // through to "up to date".
  if (*entry->installed < *entry->latest) {
    // A string in `update` is the text of a failed update. It raises the row from Missing to Error
    // and is added at the end of the detail.
    const auto* failed = std::get_if<std::string>(&entry->update);
    const std::string hidden = cli.kind == 1 ? "Newer models stay hidden in the pickers until then. " : "";
    const std::string last = failed ? fmt::format(" The last update failed: {}", *failed) : "";
    return make(failed ? S::Error : S::Missing,
                fmt::format("{} installed, {} available. {}Fix updates it.{}", installed, entry->latest->text(), hidden, last));
  }
  return make(S::Ok, fmt::format("{}, up to date", installed));
}

}  // namespace

AiSetupCheck vault_row(const config::DaemonConfig& config) {
  std::vector<std::string> items;
  bool all_there = true;
  for (const auto& vault : config.vaults) {
    if (!config::vault_kept_on_this_node(config, vault)) continue;
    auto folder = config::notes_vaults_dir(vault);
    std::error_code ec;
    // One folder that is absent or does not resolve turns the whole row Missing, yet the loop goes
    // on so that the detail still lists every vault kept here.
    if (!folder || !std::filesystem::is_directory(*folder, ec)) all_there = false;
    // A bucket alone syncs nothing: the sync must be switched on too.
    const bool synced = vault.enabled && vault.bucket && !vault.bucket->empty();
    // When the folder does not resolve, the configured text is shown in its place, so the user can
    // see which setting is meant.
    items.push_back(fmt::format("{}: {} ({})", vault.name, folder ? folder->string() : vault.local_dir.value_or(""),
                                synced ? "synced to S3" : "local only"));
  }
  if (items.empty()) return row("vault", "Notes vaults", S::Missing, std::nullopt);
  return row("vault", "Notes vaults", all_there ? S::Ok : S::Missing, fmt::format("{}", fmt::join(items, "; ")));
}

AiSetupCheck backup_row(const BackupSettings& settings, const std::optional<Timestamp>& last_at,
                        const std::optional<std::string>& last_error) {
  // These two targets are settled by the setting alone; the last run's time and error count only
  // for the others.
  switch (settings.target) {
    case BackupTarget::Cloud:
      return row("backup", "Backups", S::Ok, "Encrypted backups to your Wendro account, made by the app");
    case BackupTarget::Off: return row("backup", "Backups", S::Disabled, std::nullopt);
    default: break;
  }
  // The error outranks the time, so a failed run is not hidden behind the time of a run that is
  // also on record.
  if (last_error) return row("backup", "Backups", S::Error, *last_error);
  if (last_at) {
    const std::time_t at = static_cast<std::time_t>(last_at->seconds());
    std::tm utc{};
    ::gmtime_r(&at, &utc);
    // tm_year counts from 1900 and tm_mon from 0, so a tm_year of 100 prints as 2000 and a tm_mon
    // of 0 as 01.
    return row("backup", "Backups", S::Ok, fmt::format("last backup {:04}-{:02}-{:02} {:02}:{:02} UTC", utc.tm_year + 1900,
                                                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min));
  }
  return row("backup", "Backups", S::Missing, "no backup yet");
}

AiSetupCheck host_cpu_check(const std::vector<NodeMetricsSample>& samples) {
  constexpr std::string_view key = "host_cpu", label = "CPU headroom";
  using daemon::node_admin::kCpuCheckSamples;
  // The pressure where the samples carry one, else the processor use.
  if (auto p = mean_of(daemon::node_admin::recent_cpu_pressure(samples, kCpuCheckSamples))) {
    // The unrounded mean is compared, so 39.6 is still Ok although it prints as 40%. When there is
    // pressure data it decides alone, and processor use is not looked at. The "15 minutes" in the
    // texts is fixed wording and has to be changed together with kCpuCheckSamples.
    if (*p >= 40)
      return row(key, label, S::Error,
                 fmt::format("Processes waited for a CPU {:.0f}% of the time over the last 15 minutes, so peer links, "
                             "relayed requests and terminals lag. Give heavy jobs a lower priority (for a systemd service "
                             "such as a CI runner, a drop-in with CPUWeight=20 and Nice=10) or move them to another machine.",
                             *p));
    return row(key, label, S::Ok, fmt::format("CPU pressure {:.0f}% over the last 15 minutes", *p));
  }
  // Reached only when no sample gave a pressure. The limit is higher here because a busy processor
  // does not by itself mean that processes had to wait.
  if (auto u = mean_of(daemon::node_admin::recent_cpu_usage(samples, kCpuCheckSamples))) {
    if (*u >= 90)
      return row(key, label, S::Error,
                 fmt::format("CPU {:.0f}% busy on average over the last 15 minutes, so peer links, relayed requests and "
                             "terminals lag. Close or lower the priority of the heaviest processes, or move heavy jobs to "
                             "another machine.",
                             *u));
    return row(key, label, S::Ok, fmt::format("CPU {:.0f}% busy over the last 15 minutes", *u));
  }
  return row(key, label, S::NotApplicable, "No CPU samples yet; the check runs once the node has reported metrics.");
}

AiSetupCheck host_memory_check(const std::vector<NodeMetricsSample>& samples) {
  constexpr std::string_view key = "host_memory", label = "Memory headroom";
  // The empty test must come first, since back() needs an element. A total of zero would make the
  // percentages below divide by zero.
  if (samples.empty() || samples.back().mem_total == 0) return row(key, label, S::NotApplicable, std::nullopt);
  const NodeMetricsSample& s = samples.back();
  // The fields are unsigned, so a used figure above the total would wrap round to a huge free
  // amount; it counts as nothing free.
  const std::uint64_t free = s.mem_used > s.mem_total ? 0 : s.mem_total - s.mem_used;
  const double free_pct = static_cast<double>(free) / static_cast<double>(s.mem_total) * 100.0;
  // Swap in use is measured against the main memory, not the size of the swap space: 4 GiB swapped
  // out on a 16 GiB machine is 25%.
  const double swap_pct = static_cast<double>(s.swap_used) / static_cast<double>(s.mem_total) * 100.0;
  const std::string summary =
      fmt::format("{} of {} free ({:.0f}%), {} in swap", gib(free), gib(s.mem_total), free_pct, gib(s.swap_used));
  // The tighter limit comes first because anything under 5% is also under 10%. With 16 GiB in
  // total and 0.6 GiB free, the share is 3.75% and this row is given.
  if (free_pct < 5)
    return row(key, label, S::Error,
               fmt::format("Out of memory: {}. The daemon stalls while the system pages, so terminals freeze and peers "
                           "drop this node. Close memory-heavy apps (browsers, IDEs, containers) now, or restart the machine.",
                           summary));
  // Swap alone can trigger this row: 8 of 16 GiB free is plenty, but 5 GiB in swap is 31%. Exactly
  // 10% free or exactly 25% in swap still passes.
  if (free_pct < 10 || swap_pct > 25)
    return row(key, label, S::Error,
               fmt::format("Low on memory: {}. The system pages under load, so the daemon, terminals and peer links stall "
                           "for seconds and peers may drop this node. Close memory-heavy apps (browsers, IDEs, containers) "
                           "or move heavy work to another node.",
                           summary));
  return row(key, label, S::Ok, summary);
}

namespace {
// Shared by the three layout functions below, so that a repair's row carries the same key as the
// check it replaces.
constexpr std::string_view kLayoutKey = "layout", kLayoutLabel = "Daemon install";
}  // namespace

AiSetupCheck layout_check(std::string_view outcome) {
  if (outcome == "ready")
    return row(kLayoutKey, kLayoutLabel, S::Missing,
               "Still runs as zaphd. Fix restarts the daemon, which switches it to wendrod and keeps its data, token and sessions.");
  // The outcome is placed right after "because", so it has to read as the rest of that sentence.
  return row(kLayoutKey, kLayoutLabel, S::Error, fmt::format("Still runs as zaphd: the switch to wendrod is skipped because {}.", outcome));
}

AiSetupCheck layout_repair_failed_row(std::string_view error) {
  return row(kLayoutKey, kLayoutLabel, S::Error, fmt::format("Still runs as zaphd; the repair failed: {}", error));
}

// Missing, not Error, because the switch is already under way and a later check settles it.
AiSetupCheck layout_restarting_row() {
  return row(kLayoutKey, kLayoutLabel, S::Missing,
             "Restarting the daemon to switch from zaphd to wendrod. The node is back in about a minute; check again then.");
}

AiSetupCheck peer_links_check(std::vector<std::pair<std::string, std::uint64_t>> resets) {
  // Most resets first, equal counts by name, so the text does not depend on the caller's order: b
  // 2, a 2, c 5 becomes c, a, b. `resets` is a copy, so the caller's list keeps its order.
  std::ranges::sort(resets, [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  auto items = [&](bool frequent_only) {
    std::vector<std::string> out;
    for (const auto& [peer, count] : resets)
      if (!frequent_only || count > 2) out.push_back(fmt::format("{} ({}x)", peer, count));
    return fmt::format("{}", fmt::join(out, ", "));
  };
  constexpr std::string_view key = "peer_links", label = "Peer links";
  // The limit applies to each peer and counts are not added up: one peer with 3 resets is an
  // Error, two peers with 2 each stay Ok. The Error text leaves out the peers at or below the
  // limit.
  if (std::ranges::any_of(resets, [](const auto& r) { return r.second > 2; }))
    return row(key, label, S::Error,
               fmt::format("Links reset in the last hour: {}. Each reset fails requests relayed through this node for "
                           "about 20 seconds. Both ends answered again right after, so the path between them stalls: check "
                           "CPU headroom on both nodes, then the network path (`tailscale ping <node>` shows whether it "
                           "runs direct or through a relay).",
                           items(true)));
  if (!resets.empty()) return row(key, label, S::Ok, "Occasional link resets in the last hour: " + items(false));
  return row(key, label, S::Ok, "No link resets in the last hour");
}

std::vector<AiSetupCheck> agent_program_rows() {
  // Each row owns its strings, so the result holds no reference into the program table.
  return daemon::session::list_agent_cli_statuses<AiSetupCheck>(program_row);
}

// The enabled, agent_sync and cli_auto_update values are fixed here and were not read from the
// node. Its name is not known here either, so the id's text takes that place.
AiSetupStatus unreachable_node_status(const Uuid& node, std::string why) {
  AiSetupStatus status;
  status.node_id = node;
  status.node_name = node.to_string();
  status.enabled = true;
  status.agent_sync = AgentSyncMode::TwoWay;
  status.cli_auto_update = true;
  status.checks.push_back(row("node", "Node reachable", S::Error, std::move(why)));
  return status;
}

}  // namespace wendro::knowledge
