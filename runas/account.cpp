#include "runas/account.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "runas/failure.hpp"

namespace wendro::runas {
namespace {

// The kernel's capability names, by number.
constexpr std::string_view kCapabilityNames[] = {
    "cap_chown",           "cap_dac_override",   "cap_dac_read_search", "cap_fowner",
    "cap_fsetid",          "cap_kill",           "cap_setgid",          "cap_setuid",
    "cap_setpcap",         "cap_linux_immutable", "cap_net_bind_service", "cap_net_broadcast",
    "cap_net_admin",       "cap_net_raw",        "cap_ipc_lock",        "cap_ipc_owner",
    "cap_sys_module",      "cap_sys_rawio",      "cap_sys_chroot",      "cap_sys_ptrace",
    "cap_sys_pacct",       "cap_sys_admin",      "cap_sys_boot",        "cap_sys_nice",
    "cap_sys_resource",    "cap_sys_time",       "cap_sys_tty_config",  "cap_mknod",
    "cap_lease",           "cap_audit_write",    "cap_audit_control",   "cap_setfcap",
    "cap_mac_override",    "cap_mac_admin",      "cap_syslog",          "cap_wake_alarm",
    "cap_block_suspend",   "cap_audit_read",     "cap_perfmon",         "cap_bpf",
    "cap_checkpoint_restore",
};

std::string capability_name(int cap) {
  if (cap >= 0 && static_cast<std::size_t>(cap) < std::size(kCapabilityNames))
    return std::string(kCapabilityNames[static_cast<std::size_t>(cap)]);
  return fmt::format("cap_{}", cap);
}

struct CapabilitySets {
  std::uint64_t effective = 0, permitted = 0, inheritable = 0;
};

Result<CapabilitySets> read_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return fail(call_failed("capget", errno));
  auto join = [](std::uint32_t lo, std::uint32_t hi) { return std::uint64_t{lo} | (std::uint64_t{hi} << 32); };
  return CapabilitySets{join(data[0].effective, data[1].effective), join(data[0].permitted, data[1].permitted),
                        join(data[0].inheritable, data[1].inheritable)};
}

Result<void> write_capabilities(const CapabilitySets& s) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  for (int i = 0; i < 2; ++i) {
    data[i].effective = static_cast<std::uint32_t>(s.effective >> (32 * i));
    data[i].permitted = static_cast<std::uint32_t>(s.permitted >> (32 * i));
    data[i].inheritable = static_cast<std::uint32_t>(s.inheritable >> (32 * i));
  }
  if (::syscall(SYS_capset, &header, data) != 0) return fail(call_failed("capset", errno));
  return {};
}

}  // namespace

Result<platform::Account> target_account(std::string_view requested) {
  if (requested.empty() || requested == "*") return platform::current_account();
  return platform::lookup_account(requested);
}

bool running_as_root() { return ::geteuid() == 0; }

std::string enable_capability(int capability) {
  auto sets = read_capabilities();
  if (!sets) return sets.error().to_string();
  const std::uint64_t bit = std::uint64_t{1} << capability;
  if (!(sets->permitted & bit)) return "not held by this process";
  if (sets->effective & bit) return "enabled";
  sets->effective |= bit;
  if (auto ok = write_capabilities(*sets); !ok) return ok.error().to_string();
  return "enabled";
}

std::string enable_spawn_capabilities() {
  std::string out;
  for (int cap : {CAP_SETUID, CAP_SETGID}) {
    if (!out.empty()) out += ", ";
    out += capability_name(cap) + "=" + enable_capability(cap);
  }
  return out;
}

Result<std::string> list_capabilities() {
  auto sets = read_capabilities();
  if (!sets) return std::unexpected(sets.error());
  std::string out;
  for (int cap = 0; cap < 64; ++cap) {
    const std::uint64_t bit = std::uint64_t{1} << cap;
    if (!(sets->permitted & bit)) continue;
    if (!out.empty()) out += ", ";
    out += capability_name(cap) + ((sets->effective & bit) ? "=on" : "=off");
  }
  return out.empty() ? std::string("none") : out;
}

}  // namespace wendro::runas
