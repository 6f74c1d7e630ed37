#!/usr/bin/env python3
"""Terminal output, whole and fast: `cat` of a fixed file (141.6 MB by default) inside a terminal
session, for each reader in the same run:

  open    `wendro open` writing into a pipe (the session's own client)
  attach  `wendro attach` writing into a pipe, beside the session's `wendro open`
  ws      the npm `ws` client (bench/terminal_output_ws.js) attached over /ws
  bare    a bare reader of a pseudo-terminal running the same command (the ceiling)
  dtach   dtach attached from a pseudo-terminal; tmux likewise with `--only ...,tmux`

Each round times the bytes between a marker printed just before the `cat` and one just after
it, and compares them by SHA-256 (the session first turns off output post-processing with
`stty -opost`, so the bytes are the file's own). After each wendro round the session's stored
history is read back with `wendro export` and compared the same way. The figures are medians
over ROUNDS rounds (10 by default), with the pipe client's throughput as a share of the bare
reader's and of dtach's, the longest pause between two reads of each reader (a stopped
terminal), and the host's load average before and after. With `--memory`, also
the daemon's threads and anonymous memory idle before the first round, 2 s after the last,
8 s after it (past the store's pass over the removed sessions' output) and a minute later
(after its periodic heap upkeep).

usage: bench/terminal_output.py [BUILD_DIR] [--mb MB] [--rounds N] [--only open,attach,ws,bare,dtach]
                                [--memory] [--no-export]
BUILD_DIR is a Release build with -DWENDRO_BUILD_BENCH=ON (default build/release). The ws reader
needs the npm `ws` package in tests/peers/node_modules (scripts/install-deps.sh).
"""

import argparse
import hashlib
import os
import pty
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

# The typed command never contains the markers themselves (printf builds them), so the echo of
# the command line cannot be mistaken for them.
BEGIN = b"WENDRO-BENCH-BEGIN\n"
END = b"WENDRO-BENCH-END"
COMMAND = "stty -opost -echo; printf 'WENDRO-BENCH-%s\\n' BEGIN; cat {file}; printf 'WENDRO-BENCH-%s' END\n"
# A client that fell behind is sent a redraw of the terminal in place of the bytes it missed:
# the terminal's rows, each ended by "\r\n", so the end marker may come split where the
# terminal wrapped it. The file's own bytes hold no "\r" (`-opost`), so a row break inside the
# marker is the redraw's.
END_IN_REDRAW = re.compile(b"(?:\r\n)?".join(re.escape(bytes([c])) for c in END))


def make_file(path, size):
    """A fixed file of `size` bytes: numbered lines of printable text."""
    line_len = 100
    with open(path, "wb") as f:
        written = 0
        n = 0
        while written < size:
            line = (f"{n:010d} " + "abcdefghijklmnopqrstuvwxyz0123456789" * 3)[: line_len - 1] + "\n"
            data = line.encode()[: size - written]
            f.write(data)
            written += len(data)
            n += 1
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest() if hasattr(hashlib, "file_digest") else _sha(path)


def _sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def spawn_in_pty(argv, env=None, rows=50, cols=200):
    """Runs argv on a new pseudo-terminal of the given size; (pid, master fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        import fcntl, struct, termios
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        os.execvpe(argv[0], argv, env or os.environ)
    return pid, fd


# The longest pause between two reads of the last `time_between`, from BEGIN on: a terminal
# stopped while its output waits (for the store, say) shows here, not in the throughput alone.
last_longest_pause = 0.0


def time_between(fd, timeout, keep=False):
    """Reads fd until END; (seconds from the chunk holding BEGIN to the one holding END, the
    bytes between the two markers when `keep`)."""
    global last_longest_pause
    last_longest_pause = 0.0
    last_read = None
    deadline = time.monotonic() + timeout
    begin_marker = BEGIN.rstrip(b"\n") if not keep else BEGIN
    seen = bytearray()
    began = None
    scanned = 0
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"no end marker within {timeout} s")
        if not select.select([fd], [], [], left)[0]:
            continue
        try:
            data = os.read(fd, 1 << 20)
        except OSError:
            data = b""
        if not data:
            raise EOFError("the attached client ended before the end marker")
        now = time.monotonic()
        if last_read is not None:
            last_longest_pause = max(last_longest_pause, now - last_read)
        if began is not None:
            last_read = now
        if began is None:
            seen += data
            at = seen.find(begin_marker)
            if at < 0:
                del seen[: max(0, len(seen) - len(begin_marker))]
                continue
            began = last_read = now
            del seen[: at + len(begin_marker)]
        elif keep:
            seen += data
        else:
            seen = seen[-len(END):] + data
            scanned = 0
        start = max(0, scanned - 2 * len(END))
        at = seen.find(END, start)
        if at < 0 and keep:
            found = END_IN_REDRAW.search(seen, start)
            at = found.start() if found else -1
        scanned = len(seen)
        if at >= 0:
            return now - began, (bytes(seen[:at]) if keep else None)


def end_pty(pid, fd):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)


def run_tmux(work, file, timeout):
    sock = os.path.join(work, "tmux.sock")
    pid, fd = spawn_in_pty(["tmux", "-S", sock, "-f", "/dev/null", "new-session", "sh"])
    try:
        time.sleep(0.5)
        read_pending(fd)
        os.write(fd, COMMAND.format(file=file).encode())
        return time_between(fd, timeout, keep=True)
    finally:
        subprocess.run(["tmux", "-S", sock, "kill-server"], stderr=subprocess.DEVNULL)
        end_pty(pid, fd)


def run_dtach(work, file, timeout):
    sock = os.path.join(work, "dtach.sock")
    pid, fd = spawn_in_pty(["dtach", "-c", sock, "-r", "none", "-z", "sh"])
    try:
        time.sleep(0.3)
        read_pending(fd)
        os.write(fd, COMMAND.format(file=file).encode())
        return time_between(fd, timeout, keep=True)
    finally:
        # The shell's exit ends dtach's master with it.
        try:
            os.write(fd, b"exit\n")
            time.sleep(0.2)
        except OSError:
            pass
        end_pty(pid, fd)


def read_pending(fd):
    while select.select([fd], [], [], 0.05)[0]:
        try:
            if not os.read(fd, 1 << 20):
                return
        except OSError:
            return


def process_memory(pid):
    """(threads, RssAnon KiB, Pss_Anon KiB, VmRSS KiB) of a running process."""
    threads = rss_anon = pss_anon = rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("RssAnon:"):
                rss_anon = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss_Anon:"):
                pss_anon = int(line.split()[1])
    return threads, rss_anon, pss_anon, rss


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Daemon:
    """A release `wendrod` with its own HOME on a free loopback port."""

    def __init__(self, build, work, extra_config=""):
        self.home = os.path.join(work, "home")
        os.makedirs(self.home, exist_ok=True)
        self.port = free_port()
        self.token = "bench-token-" + os.urandom(8).hex()
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                        XDG_STATE_HOME=os.path.join(self.home, ".local/state"),
                        XDG_RUNTIME_DIR=os.path.join(self.home, "run"),
                        WENDRO_HOST="127.0.0.1", WENDRO_PORT=str(self.port), WENDRO_TOKEN=self.token)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        conf = os.path.join(self.env["XDG_CONFIG_HOME"], "wendro")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "config.toml"), "w") as f:
            f.write(f'bind = "127.0.0.1"\nport = {self.port}\ntoken = "{self.token}"\n' + extra_config)
        self.wendrod = os.path.join(build, "daemon", "wendrod")
        self.wendro = os.path.join(build, "client", "wendro")
        # WENDRO_BENCH_WRAP runs the daemon under a profiler ("heaptrack -o FILE", "perf record ...").
        wrap = os.environ.get("WENDRO_BENCH_WRAP", "").split()
        self.proc = subprocess.Popen([*wrap, self.wendrod], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(work, "wendrod.log"), "wb"))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("wendrod did not listen")

    def wendro_cmd(self, *args):
        return subprocess.run([self.wendro, *args], env=self.env, capture_output=True, check=True, timeout=30)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()


UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_bare(work, file, timeout):
    """A shell on a pseudo-terminal of its own, read as fast as the reader can."""
    pid, fd = spawn_in_pty(["sh"])
    try:
        time.sleep(0.3)
        read_pending(fd)
        os.write(fd, COMMAND.format(file=file).encode())
        return time_between(fd, timeout, keep=True)
    finally:
        end_pty(pid, fd)


def live_sessions(daemon):
    out = subprocess.run([daemon.wendro, "ls"], env=daemon.env, capture_output=True, timeout=30).stdout.decode()
    return set(UUID.findall(out))


def exported_body(daemon, session, timeout):
    """The session's stored history between the markers, read back with `wendro export`."""
    out = subprocess.run([daemon.wendro, "export", session], env=daemon.env, capture_output=True,
                         timeout=timeout).stdout
    begin = out.find(BEGIN)
    end = out.find(END, begin + len(BEGIN)) if begin >= 0 else -1
    if begin < 0 or end < 0:
        return None
    return out[begin + len(BEGIN):end]


def run_wendro(daemon, work, file, timeout, want_sha, reader, export):
    """`wendro open` starts a session running a script that waits before it prints; the reader
    is that client itself (`open`), or a second one attached meanwhile (`attach`, `ws`).
    (seconds, stream byte-exact, export byte-exact or None)."""
    script = os.path.join(work, "cat.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nsleep 2\n" + COMMAND.format(file=file) + "sleep 3600\n")
    os.chmod(script, 0o755)
    before = live_sessions(daemon)
    r, w = os.pipe()
    procs = []
    session = None
    try:
        opened = subprocess.Popen([daemon.wendro, "open", "--shell", script], env=daemon.env,
                                  stdout=w if reader == "open" else subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(opened)
        deadline = time.monotonic() + 10
        while session is None and time.monotonic() < deadline:
            fresh = live_sessions(daemon) - before
            session = next(iter(fresh), None)
            if session is None:
                time.sleep(0.05)
        if session is None:
            raise TimeoutError("the session did not appear")
        if reader == "attach":
            procs.append(subprocess.Popen([daemon.wendro, "attach", session], env=daemon.env, stdout=w,
                                          stderr=subprocess.DEVNULL))
        elif reader == "ws":
            env = dict(os.environ, NODE_PATH=os.path.join(ROOT, "tests", "peers", "node_modules"))
            procs.append(subprocess.Popen(["node", os.path.join(ROOT, "bench", "terminal_output_ws.js"),
                                           f"ws://127.0.0.1:{daemon.port}/ws", daemon.token, session], env=env,
                                          stdout=w, stderr=subprocess.DEVNULL))
        os.close(w)
        w = None
        seconds, body = time_between(r, timeout, keep=True)
        exact = hashlib.sha256(body).hexdigest() == want_sha
        stored = None
        if export:
            got = exported_body(daemon, session, timeout)
            stored = got is not None and hashlib.sha256(got).hexdigest() == want_sha
        return seconds, exact, stored
    finally:
        for p in procs:
            p.kill()
            p.wait()
        if w is not None:
            os.close(w)
        os.close(r)
        if session:
            subprocess.run([daemon.wendro, "kill", session], env=daemon.env, capture_output=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--mb", type=float, default=141.6)
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--only", default="open,attach,ws,bare,dtach")
    ap.add_argument("--timeout", type=float, default=180)
    ap.add_argument("--daemon-log", help="copy the daemon's log here when done")
    ap.add_argument("--memory", action="store_true", help="report the daemon's threads and anonymous memory")
    ap.add_argument("--no-export", action="store_true", help="skip reading the history back with `wendro export`")
    args = ap.parse_args()
    tools = args.only.split(",")
    wendro_readers = [t for t in tools if t in ("open", "attach", "ws")]
    for t in tools:
        if t in ("dtach", "tmux") and not shutil.which(t):
            sys.exit(f"{t} is not installed (scripts/install-deps.sh --bench)")
    if "ws" in tools and not os.path.isdir(os.path.join(ROOT, "tests", "peers", "node_modules", "ws")):
        sys.exit("the npm ws package is missing from tests/peers/node_modules (scripts/install-deps.sh)")

    with tempfile.TemporaryDirectory() as work:
        file = os.path.join(work, "fixed.txt")
        size = int(args.mb * 1_000_000)
        sha = make_file(file, size)
        daemon = Daemon(args.build, work) if wendro_readers else None
        load_before = os.getloadavg()
        results = {t: [] for t in tools}
        pauses = {t: [] for t in tools}
        inexact = {t: 0 for t in tools}
        failed = {t: 0 for t in tools}
        export_bad = {t: 0 for t in wendro_readers}
        memory = {}
        try:
            if daemon and args.memory:
                time.sleep(2)  # settled after its start
                memory["idle"] = process_memory(daemon.proc.pid)
            for _ in range(args.rounds):
                for t in tools:
                    try:
                        if t in wendro_readers:
                            seconds, same, stored = run_wendro(daemon, work, file, args.timeout, sha, t,
                                                               not args.no_export)
                            export_bad[t] += stored is False
                        elif t == "bare":
                            seconds, body = run_bare(work, file, args.timeout)
                            same = hashlib.sha256(body).hexdigest() == sha
                        elif t == "tmux":
                            seconds, _ = run_tmux(work, file, args.timeout)
                            same = True
                        else:
                            seconds, _ = run_dtach(work, file, args.timeout)
                            same = True
                    except (TimeoutError, EOFError) as e:
                        # Counted; the remaining rounds still run (the memory figures are taken
                        # after all of them).
                        failed[t] += 1
                        print(f"  {t} round failed: {e}", file=sys.stderr)
                        continue
                    inexact[t] += not same
                    results[t].append(size / seconds / 1e6)
                    pauses[t].append(last_longest_pause * 1000)
            if daemon and args.memory:
                time.sleep(2)  # the last session's end handled
                memory["after"] = process_memory(daemon.proc.pid)
                time.sleep(6)  # past the store's pass over the removed sessions' output (every 5 s)
                memory["+8 s"] = process_memory(daemon.proc.pid)
                time.sleep(57)  # and the daemon's minute of heap upkeep
                memory["+65 s"] = process_memory(daemon.proc.pid)
        finally:
            if daemon:
                daemon.stop()
                if args.daemon_log:
                    shutil.copyfile(os.path.join(work, "wendrod.log"), args.daemon_log)
        load_after = os.getloadavg()
        median = {t: statistics.median(v) if v else 0.0 for t, v in results.items()}
        print(f"cat of {size / 1e6:.1f} MB, {args.rounds} rounds, {os.cpu_count()} processors, load average "
              f"{load_before[0]:.1f} before, {load_after[0]:.1f} after:")
        ok = True
        for t in tools:
            line = f"  {t:7s} {median[t]:8.1f} MB/s  (rounds: " + ", ".join(f"{v:.1f}" for v in results[t]) + ")"
            if t in ("open", "attach", "ws", "bare"):
                line += f"; byte-exact {len(results[t]) - inexact[t]}/{args.rounds}"
            if t in export_bad and not args.no_export:
                line += f"; export whole {len(results[t]) - export_bad[t]}/{args.rounds}"
            if pauses[t]:
                line += f"; longest pause {max(pauses[t]):.0f} ms (median {statistics.median(pauses[t]):.0f})"
            if failed[t]:
                line += f"; {failed[t]} round(s) never saw the end marker"
            print(line)
            if t in wendro_readers and (inexact[t] or failed[t] or export_bad.get(t)):
                ok = False
        for base in ("bare", "dtach"):
            if "open" in tools and base in tools and median[base]:
                print(f"  pipe client (open) / {base}: {median['open'] / median[base]:.2f}")
        for when, (threads, rss_anon, pss_anon, rss) in memory.items():
            print(f"  wendrod {when:5s}: {threads} threads, RssAnon {rss_anon / 1024:.1f} MiB, "
                  f"Pss_Anon {pss_anon / 1024:.1f} MiB, VmRSS {rss / 1024:.1f} MiB")
        if "idle" in memory and "+65 s" in memory:
            grown = (memory["+65 s"][3] - memory["idle"][3]) * 1024 / 1e6
            print(f"  wendrod VmRSS 65 s after the last round: {grown:+.1f} MB over idle")
        if not ok:
            sys.exit(1)


if __name__ == "__main__":
    main()
