#!/usr/bin/env python3
"""`yes` without end in a terminal session, read by an attached `wendro open`, for a fixed time
(10 minutes by default): the daemon's memory must stay bounded, the session's stored history
within its bound (`terminal_output_max_bytes`), and the disk space of the trimmed history must
go back once the session ends. Every SAMPLE seconds it prints the daemon's RSS, the bytes the
session has stored, the store's file and write-ahead log sizes and the trimmed totals of
/metrics; at the end the largest of each, and the store's size a while after the session was
killed.

usage: bench/terminal_yes_soak.py [BUILD_DIR] [--secs S] [--sample S] [--cap-mb MB]
BUILD_DIR is a Release build (default build/release). --cap-mb sets terminal_output_max_bytes
(default: the daemon's own default).
"""

import argparse
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_output import Daemon, UUID, live_sessions  # noqa: E402


def rss_kib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def end_strays(home):
    """The session's holder and its `yes` outlive the daemon: ended by the HOME they carry."""
    mark = f"HOME={home}".encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def store_path(daemon):
    for root, _, files in os.walk(daemon.home):
        if "data.sqlite3" in files:
            return os.path.join(root, "data.sqlite3")
    return None


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def stored_bytes(path, session):
    try:
        con = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
        try:
            row = con.execute("SELECT IFNULL(sum(length(CAST(line AS BLOB))), 0) FROM session_output WHERE session_id = ?",
                              (session,)).fetchone()
            return row[0]
        finally:
            con.close()
    except sqlite3.Error:
        return -1


def trimmed(daemon):
    req = urllib.request.Request(f"http://127.0.0.1:{daemon.port}/metrics",
                                 headers={"Authorization": f"Bearer {daemon.token}"})
    try:
        text = urllib.request.urlopen(req, timeout=5).read().decode()
    except OSError:
        return None
    found = dict(re.findall(r"^(wendro_session_output_trimmed_\w+_total) (\d+)$", text, re.M))
    return (int(found.get("wendro_session_output_trimmed_rows_total", -1)),
            int(found.get("wendro_session_output_trimmed_bytes_total", -1)))


RESYNC_TEXTS = ("sending it a resync", "dropped the backlog, requesting resync",
                "too large to replay, requesting client resync")


def resyncs_sent(work):
    """How often the daemon's log says it sent the client a resync (each of its three causes)."""
    try:
        with open(os.path.join(work, "wendrod.log"), errors="replace") as f:
            text = f.read()
    except OSError:
        return -1
    return sum(text.count(t) for t in RESYNC_TEXTS)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(root, "build", "release"))
    ap.add_argument("--secs", type=float, default=600)
    ap.add_argument("--sample", type=float, default=15)
    ap.add_argument("--cap-mb", type=int, default=0)
    ap.add_argument("--stall-client", type=float, default=0,
                    help="stop the reading client this many seconds of every sample (a client that falls behind)")
    ap.add_argument("--raw", action="store_true",
                    help="turn the terminal's output processing off first (stty -opost): the kernel's newline"
                         " translation alone holds `yes` to a few MB/s, even for a bare reader")
    ap.add_argument("--no-store-reads", action="store_true",
                    help="do not open the store to measure the session's rows (only its file sizes)")
    ap.add_argument("--daemon-log", help="copy the daemon's log here when done")
    args = ap.parse_args()
    if args.secs > 3600:
        sys.exit("a soak is bounded: at most 3600 s")

    with tempfile.TemporaryDirectory() as work:
        extra = f"terminal_output_max_bytes = {args.cap_mb << 20}\n" if args.cap_mb else ""
        daemon = Daemon(args.build, work, extra_config=extra)
        session = None
        opened = None
        try:
            time.sleep(2)
            idle = rss_kib(daemon.proc.pid)
            script = os.path.join(work, "yes.sh")
            with open(script, "w") as f:
                f.write("#!/bin/sh\n" + ("stty -opost\n" if args.raw else "") + "exec yes\n")
            os.chmod(script, 0o755)
            before = live_sessions(daemon)
            opened = subprocess.Popen([daemon.wendro, "open", "--shell", script], env=daemon.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while session is None and time.monotonic() < deadline:
                session = next(iter(live_sessions(daemon) - before), None)
                time.sleep(0.05)
            if session is None:
                sys.exit("the session did not appear")
            store = store_path(daemon)
            print(f"yes for {args.secs:.0f} s; idle RSS {idle / 1024:.1f} MiB; load {os.getloadavg()[0]:.1f}")
            peak = {"rss": 0, "anon": 0, "stored": 0, "db": 0, "wal": 0}
            start = time.monotonic()
            last_at, last_through = start, 0
            while time.monotonic() - start < args.secs:
                pause = min(args.sample, max(0.0, args.secs - (time.monotonic() - start)))
                if args.stall_client:
                    opened.send_signal(signal.SIGSTOP)
                    time.sleep(min(pause, args.stall_client))
                    opened.send_signal(signal.SIGCONT)
                    pause -= min(pause, args.stall_client)
                time.sleep(pause)
                r, a = rss_kib(daemon.proc.pid), rss_kib(daemon.proc.pid, "RssAnon")
                s = 0 if args.no_store_reads else stored_bytes(store, session)
                d, w = size(store), size(store + "-wal")
                t = trimmed(daemon)
                peak = {"rss": max(peak["rss"], r), "anon": max(peak["anon"], a), "stored": max(peak["stored"], s),
                        "db": max(peak["db"], d), "wal": max(peak["wal"], w)}
                # What went through to the store: trimmed plus what it holds now.
                now = time.monotonic()
                through = (t[1] if t else 0) + s
                rate = (through - last_through) / max(1e-9, now - last_at) / 1e6
                last_at, last_through = now, through
                print(f"  {now - start:6.0f} s: RSS {r / 1024:7.1f} MiB (anon {a / 1024:7.1f}), stored {s / 2**20:8.1f} MiB, "
                      f"store {d / 2**20:8.1f} MiB, WAL {w / 2**20:7.1f} MiB, trimmed {t}, {rate:6.1f} MB/s, "
                      f"resyncs {resyncs_sent(work)}", flush=True)
            t = trimmed(daemon)
            opened.kill()
            opened.wait()
            subprocess.run([daemon.wendro, "kill", session], env=daemon.env, capture_output=True, timeout=30)
            session = None
            time.sleep(30)  # the removed session's rows go in background batches, then the free pages
            after = size(store), size(store + "-wal"), rss_kib(daemon.proc.pid)
            print(f"resyncs sent to the client: {resyncs_sent(work)}")
            print(f"peaks: RSS {peak['rss'] / 1024:.1f} MiB (anon {peak['anon'] / 1024:.1f}; idle {idle / 1024:.1f}), stored {peak['stored'] / 2**20:.1f} MiB, "
                  f"store {peak['db'] / 2**20:.1f} MiB, WAL {peak['wal'] / 2**20:.1f} MiB; trimmed (rows, bytes) {t}")
            print(f"30 s after the kill: store {after[0] / 2**20:.1f} MiB, WAL {after[1] / 2**20:.1f} MiB, "
                  f"RSS {after[2] / 1024:.1f} MiB; load {os.getloadavg()[0]:.1f}")
        finally:
            if opened and opened.poll() is None:
                opened.kill()
                opened.wait()
            if session:
                subprocess.run([daemon.wendro, "kill", session], env=daemon.env, capture_output=True, timeout=30)
            daemon.stop()
            end_strays(daemon.home)
            if args.daemon_log:
                shutil.copyfile(os.path.join(work, "wendrod.log"), args.daemon_log)


if __name__ == "__main__":
    main()
