#!/usr/bin/env python3
"""Threads and memory of the real wendrod with idle terminal sessions open, and of their holders
beside a dtach master holding the same idle shell: for each count of sessions (0, 20 and 200 by
default) the daemon's threads, RssAnon and Pss_Anon; one holder's threads, PSS and Pss_Anon
(the median over the holders), and a dtach master running /bin/sh. The sessions are opened with
`wendro open` (a shell in a holder), whose client is then ended: the sessions stay open.

usage: bench/terminal_sessions_memory.py [BUILD_DIR] [--counts 0,20,200]
BUILD_DIR is a Release build with -DWENDRO_BUILD_BENCH=ON (default build/release).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_output import Daemon, process_memory  # noqa: E402

UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")


def pss(pid):
    """(PSS KiB, Pss_Anon KiB) of a running process."""
    total = anon = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                total = int(line.split()[1])
            elif line.startswith("Pss_Anon:"):
                anon = int(line.split()[1])
    return total, anon


def threads_of(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def processes_with(*parts):
    """Pids of processes whose command line contains every one of the given texts."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if all(p in cmd for p in parts):
            found.append(int(entry))
    return found


def open_session(daemon):
    """A new shell session; its id. The streaming client is ended once the id is known."""
    client = subprocess.Popen([daemon.wendro, "open", "--shell", "/bin/sh"], env=daemon.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seen = b""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        chunk = os.read(client.stderr.fileno(), 4096)
        if not chunk:
            break
        seen += chunk
        m = UUID.search(seen.decode(errors="replace"))
        if m:
            client.kill()
            client.wait()
            return m.group(0)
    client.kill()
    client.wait()
    raise RuntimeError("wendro open printed no session id: " + seen.decode(errors="replace"))


def dtach_idle(work):
    """(PSS KiB, Pss_Anon KiB) of a dtach master holding /bin/sh, or None without dtach."""
    if not shutil.which("dtach"):
        return None
    sock = os.path.join(work, "dtach.sock")
    subprocess.run(["dtach", "-n", sock, "-z", "/bin/sh"], check=True)
    time.sleep(1)
    pids = processes_with("dtach -n " + sock)
    try:
        return pss(pids[0]) if pids else None
    finally:
        for pid in pids:
            os.kill(pid, 9)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(root, "build", "release"))
    ap.add_argument("--counts", default="0,20,200")
    args = ap.parse_args()
    counts = [int(c) for c in args.counts.split(",")]

    with tempfile.TemporaryDirectory() as work:
        dtach = dtach_idle(work)
        daemon = Daemon(args.build, work)
        opened = []
        try:
            time.sleep(2)
            print("wendrod with idle terminal sessions (a shell each, in a holder):")
            for count in counts:
                while len(opened) < count:
                    opened.append(open_session(daemon))
                time.sleep(2)  # settled
                threads, rss_anon, pss_anon = process_memory(daemon.proc.pid)
                line = (f"  {count:4d} sessions: wendrod {threads} threads, RssAnon {rss_anon / 1024:.1f} MiB, "
                        f"Pss_Anon {pss_anon / 1024:.1f} MiB")
                holders = processes_with("pty-hold", work)  # this daemon's holders only
                if holders:
                    sizes = [pss(p) for p in holders]
                    line += (f"; holders: {statistics.median(threads_of(p) for p in holders):.0f} threads, PSS "
                             f"{statistics.median(s[0] for s in sizes):.0f} KiB, Pss_Anon "
                             f"{statistics.median(s[1] for s in sizes):.0f} KiB (median of {len(holders)})")
                print(line, flush=True)
            if dtach:
                print(f"  dtach master with /bin/sh: PSS {dtach[0]} KiB, Pss_Anon {dtach[1]} KiB")
        finally:
            for session in opened:
                subprocess.run([daemon.wendro, "kill", session], env=daemon.env, capture_output=True)
            daemon.stop()


if __name__ == "__main__":
    main()
