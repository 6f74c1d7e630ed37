#pragma once
// Diagnose mode: a report, on standard output, of what starting a program as another account
// depends on here, for an administrator to see why it fails. It changes nothing on the system
// apart from running "/bin/sh -c 'exit 7'" a few times, as this process's account and as
// "nobody". The exit code is always 0.
//
//   running as: root (uid 0, gid 0)
//   running as root: true
//   capabilities (before): cap_chown=on, ...
//   enable spawn capabilities: cap_setuid=enabled, cap_setgid=enabled
//   capabilities (after): cap_chown=on, ...
//   helper: /opt/wendro/bin/wendro-runas (every account can run it)
//   test account: nobody (uid 65534, gid 65534)
//   spawn [as=self env=inherited stdio=inherit]: ok (child exit 7)
//   spawn [as=nobody env=account stdio=inherit]: ok (child exit 7)
//   ...

#include <cstdio>

namespace wendro::runas {

void run_diagnose(std::FILE* out);

}  // namespace wendro::runas
