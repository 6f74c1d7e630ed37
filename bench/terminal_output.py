#!/usr/bin/env python3
"""Terminal output throughput to an attached client: `cat` of a fixed file inside a session,
timed until its last byte reaches the attached client, for `wendro attach` beside tmux and dtach
doing the same on this machine in the same run, timed from a marker printed just before the
`cat` to one printed just after it. The session first turns off output post-processing
(`stty -opost`), so the bytes that reach the `wendro` client are the file's own and are compared
by SHA-256. Each tool runs ROUNDS times; the figure is the median. With `--memory`, also the
daemon's threads and anonymous memory idle before the first round, 2 s after the last, 8 s after
it (past the store's pass over the removed sessions' output) and a minute later (after its
periodic heap upkeep).

usage: bench/attach_compare.py [BUILD_DIR] [--mb MB] [--rounds N] [--only wendro,tmux,dtach] [--memory]
BUILD_DIR is a Release build with -DWENDRO_BUILD_BENCH=ON (default build/release).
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


def time_between(fd, timeout, keep=False):
    """Reads fd until END; (seconds from the chunk holding BEGIN to the one holding END, the
    bytes between the two markers when `keep`)."""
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
        if began is None:
            seen += data
            at = seen.find(begin_marker)
            if at < 0:
                del seen[: max(0, len(seen) - len(begin_marker))]
                continue
            began = now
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
        return time_between(fd, timeout)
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
        return time_between(fd, timeout)
    finally:
        end_pty(pid, fd)
        subprocess.run(["pkill", "-f", sock], stderr=subprocess.DEVNULL)


def read_pending(fd):
    while select.select([fd], [], [], 0.05)[0]:
        try:
            if not os.read(fd, 1 << 20):
                return
        except OSError:
            return


def process_memory(pid):
    """(threads, RssAnon KiB, Pss_Anon KiB) of a running process."""
    threads = rss_anon = pss_anon = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("RssAnon:"):
                rss_anon = int(line.split()[1])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss_Anon:"):
                pss_anon = int(line.split()[1])
    return threads, rss_anon, pss_anon


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Daemon:
    """A release `wendrod` with its own HOME on a free loopback port."""

    def __init__(self, build, work):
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
            f.write(f'bind = "127.0.0.1"\nport = {self.port}\ntoken = "{self.token}"\n')
        self.wendrod = os.path.join(build, "daemon", "wendrod")
        self.wendro = os.path.join(build, "client", "wendro")
        self.proc = subprocess.Popen([self.wendrod], env=self.env, stdout=subprocess.DEVNULL,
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


def run_wendro(daemon, work, file, timeout, want_sha):
    """`wendro open` starts a session running a script and streams it as `wendro attach` does;
    the script waits for the stream to be set up before it prints."""
    script = os.path.join(work, "cat.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nsleep 1\n" + COMMAND.format(file=file) + "sleep 3600\n")
    os.chmod(script, 0o755)
    r, w = os.pipe()
    opened = subprocess.Popen([daemon.wendro, "open", "--shell", script], env=daemon.env, stdout=w,
                              stderr=subprocess.PIPE)
    os.close(w)
    try:
        seconds, body = time_between(r, timeout, keep=True)
        exact = hashlib.sha256(body).hexdigest() == want_sha
        return seconds, exact
    finally:
        opened.kill()
        err = opened.communicate()[1].decode()
        os.close(r)
        session = next((w for w in err.replace("(", " ").split() if len(w) == 36 and w.count("-") == 4), None)
        if session:
            subprocess.run([daemon.wendro, "kill", session], env=daemon.env, capture_output=True)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(root, "build", "release"))
    ap.add_argument("--mb", type=float, default=141.6)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", default="wendro,tmux,dtach")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--daemon-log", help="copy the daemon's log here when done")
    ap.add_argument("--memory", action="store_true", help="report the daemon's threads and anonymous memory")
    args = ap.parse_args()
    tools = args.only.split(",")
    for t in tools:
        if t != "wendro" and not shutil.which(t):
            sys.exit(f"{t} is not installed (scripts/install-deps.sh --bench)")

    with tempfile.TemporaryDirectory() as work:
        file = os.path.join(work, "fixed.txt")
        size = int(args.mb * 1_000_000)
        sha = make_file(file, size)
        daemon = Daemon(args.build, work) if "wendro" in tools else None
        try:
            results = {t: [] for t in tools}
            exact = True
            failed = 0
            redrawn = 0  # rounds whose client fell behind and was sent a redraw
            memory = {}
            if daemon and args.memory:
                time.sleep(2)  # settled after its start
                memory["idle"] = process_memory(daemon.proc.pid)
            for _ in range(args.rounds):
                for t in tools:
                    if t == "wendro":
                        try:
                            seconds, same = run_wendro(daemon, work, file, args.timeout, sha)
                        except (TimeoutError, EOFError) as e:
                            # Counted, and the remaining rounds still run (the memory figures
                            # are taken after all of them).
                            failed += 1
                            print(f"  wendro round failed: {e}", file=sys.stderr)
                            continue
                        exact = exact and same
                        redrawn += not same
                    elif t == "tmux":
                        seconds, _ = run_tmux(work, file, args.timeout)
                    else:
                        seconds, _ = run_dtach(work, file, args.timeout)
                    results[t].append(size / seconds / 1e6)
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
        print(f"cat of {size / 1e6:.1f} MB to an attached client, median of {args.rounds} rounds:")
        for t in tools:
            print(f"  {t:7s} {statistics.median(results[t]) if results[t] else 0:8.1f} MB/s  (rounds: "
                  + ", ".join(f"{v:.1f}" for v in results[t]) + ")")
        if "wendro" in tools:
            print(f"  wendro output byte-exact (SHA-256): {'yes' if exact else 'NO'}"
                  + (f"; {redrawn} round(s) got a redraw in place of the bytes" if redrawn else "")
                  + (f"; {failed} round(s) never saw the end marker" if failed else ""))
            for when, (threads, rss_anon, pss_anon) in memory.items():
                print(f"  wendrod {when:5s}: {threads} threads, RssAnon {rss_anon / 1024:.1f} MiB, "
                      f"Pss_Anon {pss_anon / 1024:.1f} MiB")
            if not exact or failed:
                sys.exit(1)


if __name__ == "__main__":
    main()
