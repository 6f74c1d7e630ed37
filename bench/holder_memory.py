#!/usr/bin/env python3
"""Memory of idle terminal holders beside dtach masters holding the same idle shell, without a
daemon: this script starts N holders of the given program itself, speaks the holder protocol to
each (hello, then a spawn of /bin/sh with this environment) and stays attached, as a daemon
does; it starts N dtach masters running /bin/sh as well. It prints the median PSS and Pss_Anon
of the holders and of the dtach masters (with N of each, files both map are shared N ways).

usage: bench/holder_memory.py HOLDER_PROGRAM [--count 20] [--settle 2] [--prefix "CMD ..."]
HOLDER_PROGRAM is wendro-pty-hold (or wendrod, which runs the holder as `wendrod pty-hold`).
--prefix runs each holder under another program (a profiler); the pid measured is then that
program's.
"""

import argparse
import json
import os
import shlex
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import uuid

PROTOCOL = 2
HELLO, HELLO_OK, SPAWN, SPAWNED, ERROR, TERMINATE = 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF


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


def frame(kind, payload=b""):
    return struct.pack("<I", len(payload) + 1) + bytes([kind]) + payload


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise RuntimeError("the holder closed the connection")
        data += chunk
    return data


def read_frame(sock):
    (length,) = struct.unpack("<I", read_exact(sock, 4))
    body = read_exact(sock, length)
    return body[0], body[1:]


class Holder:
    def __init__(self, program, work, index, prefix):
        self.endpoint = os.path.join(work, f"holder-{index}.sock")
        command = prefix + [program, "pty-hold", "--session", str(uuid.uuid4()), "--endpoint", self.endpoint]
        # The allocator settings the daemon's launcher adds when its own environment has none.
        env = dict(os.environ)
        if "GLIBC_TUNABLES" not in env:
            env.update(GLIBC_TUNABLES="glibc.malloc.tcache_count=0", WENDRO_HOLDER_ALLOCATOR_SET="1")
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True, env=env)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(self.endpoint)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError(f"holder {index} did not listen")
                time.sleep(0.02)
        hello = {"secret": os.urandom(32).hex(), "daemon_version": "bench"}
        self.sock.sendall(frame(HELLO, b"HLDR" + struct.pack("<I", PROTOCOL) + json.dumps(hello).encode()))
        kind, _ = read_frame(self.sock)
        if kind != HELLO_OK:
            raise RuntimeError(f"holder {index} answered hello with frame {kind:#x}")
        spec = {"program": "/bin/sh", "args": [], "working_dir": work,
                "base_env": [[k, v] for k, v in os.environ.items()], "env": [], "cols": 80, "rows": 24}
        self.sock.sendall(frame(SPAWN, json.dumps(spec).encode()))
        while True:
            kind, body = read_frame(self.sock)
            if kind == SPAWNED:
                break
            if kind == ERROR:
                raise RuntimeError(f"holder {index} refused the spawn: {body.decode(errors='replace')}")

    def stop(self):
        try:
            self.sock.sendall(frame(TERMINATE))
        except OSError:
            pass
        self.sock.close()
        try:
            self.proc.wait(2)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def dtach_masters(work, count):
    """Pids of `count` dtach masters, each running /bin/sh."""
    pids = []
    for i in range(count):
        sock = os.path.join(work, f"dtach-{i}.sock")
        subprocess.run(["dtach", "-n", sock, "-z", "/bin/sh"], check=True)
        pids.extend(p for p in map(int, filter(str.isdigit, os.listdir("/proc")))
                    if command_line(p).startswith("dtach -n " + sock + " "))
    return pids


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def median_pss(pids):
    sizes = [pss(p) for p in pids]
    return statistics.median(s[0] for s in sizes), statistics.median(s[1] for s in sizes)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--count", type=int, default=20)
    ap.add_argument("--settle", type=float, default=2.0)
    ap.add_argument("--prefix", default="")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        holders, dtach = [], []
        try:
            for i in range(args.count):
                holders.append(Holder(os.path.abspath(args.program), work, i, shlex.split(args.prefix)))
            if shutil.which("dtach"):
                dtach = dtach_masters(work, args.count)
            time.sleep(args.settle)
            total, anon = median_pss([h.proc.pid for h in holders])
            threads = statistics.median(len(os.listdir(f"/proc/{h.proc.pid}/task")) for h in holders)
            print(f"{args.count} idle holders with /bin/sh: PSS {total:.0f} KiB, Pss_Anon {anon:.0f} KiB, "
                  f"{threads:.0f} threads (median)")
            if dtach:
                total, anon = median_pss(dtach)
                print(f"{len(dtach)} dtach masters with /bin/sh: PSS {total:.0f} KiB, Pss_Anon {anon:.0f} KiB (median)")
            sys.stdout.flush()
        finally:
            for h in holders:
                h.stop()
            for pid in dtach:
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass


if __name__ == "__main__":
    main()
