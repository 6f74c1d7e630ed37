#!/usr/bin/env python3
"""The user CPU time of each translation unit's compile, from a build folder's compile commands.

usage: scripts/tu_times.py BUILD_DIR [--under daemon/]... [--match REGEX] [--jobs N]
                           [--source-root DIR] [--limit SECONDS] [--repeat-over SECONDS]
                           [--extra FLAG]... [--no-pch] [--json OUT]

Each compile runs as its command stands (no compiler cache, the object written to a temporary
file) and is timed by the user CPU time the kernel reports for it and its children: on a shared,
loaded machine wall time says more about the neighbours than about the file. Files over
--repeat-over are compiled a second time and their smaller figure kept. The list ends with the
count of files over --limit.

--source-root compiles another checkout's copy of each file with the same command (the folder
the build was configured from is replaced by DIR in the command and the file's path): the
"before" of a change, without a second build folder. --extra appends a flag to every command
(`--extra=-UNAME` tries a definition's effect without reconfiguring).

A build with precompiled headers (WENDRO_PCH) compiles its files with `-include` of the shared
header: each one is built first when the build folder does not have it yet, its own time and
size printed, and the files then timed with it, as the build compiles them. --no-pch times the
same commands without it (the figure of a build without precompiled headers, from the same
folder).
"""

import argparse
import json
import os
import re
import shlex
import signal
import subprocess
import threading
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path


def load_commands(build_dir: Path):
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    cache = build_dir / "CMakeCache.txt"
    root = None
    for line in cache.read_text().splitlines():
        if line.startswith("CMAKE_HOME_DIRECTORY:"):
            root = line.split("=", 1)[1]
    if root is None:
        sys.exit(f"{cache}: no CMAKE_HOME_DIRECTORY")
    return root, entries


def object_free(argv, out):
    """The command with its object written to `out`."""
    argv = list(argv)
    for i, a in enumerate(argv):
        if a == "-o" and i + 1 < len(argv):
            argv[i + 1] = out
    # Dependency files would land beside the build's own.
    cleaned = []
    skip = False
    for a in argv:
        if skip:
            skip = False
            continue
        if a in ("-MD", "-MMD"):
            continue
        if a in ("-MF", "-MT", "-MQ"):
            skip = True
            continue
        cleaned.append(a)
    return cleaned


def pch_header(argv):
    """The precompiled header a command includes (CMake's cmake_pch.hxx), or None."""
    for i, a in enumerate(argv[:-1]):
        if a == "-include" and argv[i + 1].endswith("cmake_pch.hxx"):
            return argv[i + 1]
    return None


def without_pch(argv):
    """The command without its precompiled header."""
    out = []
    skip = False
    for i, a in enumerate(argv):
        if skip:
            skip = False
            continue
        if a == "-include" and i + 1 < len(argv) and argv[i + 1].endswith("cmake_pch.hxx"):
            skip = True
            continue
        if a == "-Winvalid-pch":
            continue
        out.append(a)
    return out


RUNNING = set()
RUNNING_LOCK = threading.Lock()


def stop_compiles(signum, _frame):
    """A stopped measurement leaves no compiler running behind it."""
    with RUNNING_LOCK:
        for proc in RUNNING:
            try:
                os.killpg(proc.pid, signal.SIGKILL)  # the driver and the compiler it started
            except ProcessLookupError:
                pass
    os._exit(128 + signum)


def user_seconds(argv, cwd):
    """The user CPU time of the command and the children it waited for; None when it failed."""
    # The compiler's messages go to a file, not a pipe: a pipe that nobody reads while the
    # compile runs fills at 64 KiB and stalls a compile with many errors for good.
    with tempfile.TemporaryFile() as errors:
        proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=errors,
                                start_new_session=True)
        with RUNNING_LOCK:
            RUNNING.add(proc)
        _, status, usage = os.wait4(proc.pid, 0)
        with RUNNING_LOCK:
            RUNNING.discard(proc)
        proc.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        err = errors.read().decode(errors="replace")
    if proc.returncode != 0:
        sys.stderr.write(f"compile failed ({proc.returncode}): {' '.join(argv[-1:])}\n{err[:2000]}\n")
        return None
    return usage.ru_utime


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("build_dir", type=Path)
    p.add_argument("--under", action="append", help="only files below this folder of the source tree (repeatable; default daemon/)")
    p.add_argument("--match", help="only files whose path (from the source root) matches this regular expression")
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--source-root", help="compile this checkout's copies instead")
    p.add_argument("--limit", type=float, default=10.0)
    p.add_argument("--repeat-over", type=float, default=None, help="compile files over this a second time (default: --limit)")
    p.add_argument("--extra", action="append", default=[], help="a flag appended to every command")
    p.add_argument("--no-pch", action="store_true", help="time the files without the precompiled header")
    p.add_argument("--json", type=Path, help="also write {file: seconds} here")
    args = p.parse_args()
    signal.signal(signal.SIGTERM, stop_compiles)
    signal.signal(signal.SIGINT, stop_compiles)
    repeat_over = args.limit if args.repeat_over is None else args.repeat_over

    root, entries = load_commands(args.build_dir)
    src_root = os.path.abspath(args.source_root) if args.source_root else root
    build_abs = os.path.abspath(args.build_dir)
    by_output = {}
    for e in entries:
        argv = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        if "-o" in argv:
            by_output[os.path.normpath(os.path.join(e["directory"], argv[argv.index("-o") + 1]))] = (argv, e["directory"])
    jobs = []
    for e in entries:
        rel = os.path.relpath(e["file"], root)
        if rel.startswith("..") or not rel.startswith(tuple(args.under or ["daemon/"])):
            continue
        if args.match and not re.search(args.match, rel):
            continue
        argv = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        if args.no_pch:
            argv = without_pch(argv)
        if src_root != root:
            # The build folder's own files (the precompiled header) stay where they are.
            argv = [a if a.startswith(build_abs) else a.replace(root, src_root) for a in argv]
        if not os.path.exists(os.path.join(src_root, rel)):
            continue  # a file the other checkout does not have
        jobs.append((rel, argv, e["directory"]))
    jobs.sort()

    # The precompiled headers the commands use, built first where the folder lacks them (timed
    # like the files, with the build's own command).
    for header in sorted({h for _, argv, _ in jobs if (h := pch_header(argv))}):
        gch = header + ".gch"
        if not os.path.exists(gch):
            if gch not in by_output:
                sys.exit(f"{gch}: missing, and no compile command makes it")
            argv, cwd = by_output[gch]
            t = user_seconds(argv, cwd)
            if t is None:
                sys.exit(f"{gch}: its compile failed")
            print(f"{t:6.1f}  {os.path.relpath(gch, build_abs)} (built)", flush=True)
        print(f"precompiled header {os.path.relpath(gch, build_abs)}: {os.path.getsize(gch) / 1e6:.0f} MB", flush=True)

    tmp = tempfile.mkdtemp(prefix="tu_times.")

    def run(job):
        rel, argv, cwd = job
        out = os.path.join(tmp, f"{os.getpid()}.{abs(hash(rel))}.o")
        cmd = object_free(argv, out) + args.extra
        t = user_seconds(cmd, cwd)
        if t is not None and t > repeat_over:
            again = user_seconds(cmd, cwd)
            if again is not None:
                t = min(t, again)
        try:
            os.unlink(out)
        except FileNotFoundError:
            pass
        return rel, t

    times = {}
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for rel, t in pool.map(run, jobs):
            times[rel] = t
            shown = "failed" if t is None else f"{t:6.1f}"
            print(f"{shown}  {rel}", flush=True)
    os.rmdir(tmp)

    measured = {k: v for k, v in times.items() if v is not None}
    over = sorted(((v, k) for k, v in measured.items() if v > args.limit), reverse=True)
    print(f"\n{len(over)} of {len(measured)} files over {args.limit:g} s (user CPU time, load {os.getloadavg()[0]:.1f}):")
    for v, k in over:
        print(f"{v:6.1f}  {k}")
    if args.json:
        args.json.write_text(json.dumps(times, indent=1, sort_keys=True) + "\n")
    return 1 if any(v is None for v in times.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
