#!/usr/bin/env python3
"""Checks every #include "..." of ours against the table of allowed folder dependencies.

The table is the one in docs/development.md under "## Layers": each row names a folder (a
trailing "/*" stands for each folder below it) and the folders its files may include. A file
belongs to the most specific row that covers it; it may include its own row's folder and the
folders listed there, each with everything below it. A test folder tests/X follows its own row
when the table has one, else the row of X, and may also include anything below tests/. Prints one line per refused include, naming the file
and the line, and exits 1 when there is any.

It also checks the table against the daemon's floors, listed in the same file as lines
"- Core floor: `daemon/...`, ..." and "- Session floor: ...", and "- Top floor: ..." (every other
daemon folder is a feature): a core row names only core folders; the session floor names the
core and itself; a feature names those and other features by single headers only, never a whole
feature folder; only the top names whole features.

usage: check_includes.py [ROOT]
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SKIP_DIRS = {".git", "build"}


def read_table(root):
    path = os.path.join(root, "docs", "development.md")
    rows = {}
    in_layers = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("## "):
                in_layers = line.strip() == "## Layers"
                continue
            if not in_layers or not line.startswith("|"):
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 2 or not cells[0].startswith("`"):
                continue  # the header row and its rule
            folder = cells[0].strip("`")
            uses = re.findall(r"`([^`]+)`", cells[1])
            if folder in rows:
                sys.exit(f"{path}:{number}: folder `{folder}` has two rows")
            rows[folder] = uses
    if not rows:
        sys.exit(f"{path}: no table under '## Layers'")
    return rows


FLOOR_LINE = re.compile(r"^- (Core|Session|Top) floor: (.*)$")
FLOOR_RANK = {"core": 0, "session": 1, "feature": 2, "top": 3}


def read_floors(root):
    floors = {}
    with open(os.path.join(root, "docs", "development.md"), encoding="utf-8") as f:
        for line in f:
            m = FLOOR_LINE.match(line.strip())
            if m:
                for folder in re.findall(r"`([^`]+)`", m.group(2)):
                    floors[folder] = m.group(1).lower()
    return floors


def floor_of(floors, path):
    """The floor of a daemon folder or of a header in one; None outside the daemon."""
    if path == "daemon":
        return floors.get("daemon", "top")
    if not path.startswith("daemon/"):
        return None
    parts = path.split("/")
    folder = "/".join(parts[:2])
    return floors.get(folder, "feature")


def check_floors(rows, floors):
    """The table's rows against the floors: what each daemon row may name."""
    refusals = []
    for row, uses in rows.items():
        if not row.startswith("daemon"):
            continue
        base = row[:-2] if row.endswith("/*") else row
        mine = floor_of(floors, base)
        for used in uses:
            theirs = floor_of(floors, used)
            if theirs is None or used.split("/")[:2] == base.split("/")[:2]:
                continue
            single_header = used.endswith((".hpp", ".h"))
            if mine == "top":
                continue
            if FLOOR_RANK[theirs] < FLOOR_RANK[mine] or (mine == theirs and mine == "core"):
                continue
            if mine == "session" and theirs == "session":
                continue
            if mine == "feature" and theirs == "feature" and single_header:
                continue
            refusals.append(
                f"docs/development.md: the {mine} row `{row}` may not name `{used}` (a {theirs} folder"
                + (")" if mine != "feature" else "; a feature names another feature by single headers only)")
            )
    return refusals


def row_of(rows, folder):
    """The most specific row covering the files directly in `folder`; None when none does."""
    parts = folder.split("/")
    for depth in range(len(parts), 0, -1):
        prefix = "/".join(parts[:depth])
        if prefix in rows:
            return prefix
        # "X/*" covers every folder below X, but not the files directly in X.
        if depth > 1 and "/".join(parts[: depth - 1]) + "/*" in rows:
            return "/".join(parts[: depth - 1]) + "/*"
    return None


def covers(folder, path):
    if folder == "*":
        return True
    if folder.endswith("/*"):
        folder = folder[:-2]
        return path.startswith(folder + "/") and "/" in path[len(folder) + 1 :]
    return path == folder or path.startswith(folder + "/")


def own_folder(row, rel_dir):
    """What a row lets its files include of their own: the row's folder, or for a wildcard row
    the one folder below it that the file is in."""
    if row.endswith("/*"):
        base = row[:-2]
        rest = rel_dir[len(base) + 1 :].split("/")
        return base + "/" + rest[0]
    return row


def check(root):
    rows = read_table(root)
    refusals = check_floors(rows, read_floors(root))
    for top in sorted(os.listdir(root)):
        if top in SKIP_DIRS or top.startswith(".") or not os.path.isdir(os.path.join(root, top)):
            continue
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS)
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                if "/" in rel:
                    refusals += check_file(rows, root, rel)
    return refusals


def check_file(rows, root, rel):
    rel_dir = os.path.dirname(rel)
    is_test = rel.startswith("tests/")
    mirrored = rel_dir[len("tests/") :] if is_test else rel_dir
    # A test folder with a row of its own (tests/support, the store's tests) follows it; the
    # others follow the folder they mirror.
    own_row = row_of(rows, rel_dir) if is_test else None
    row = own_row if own_row and own_row.startswith("tests/") else row_of(rows, mirrored)
    if row is None:
        return [f"{rel}:1: no row of the layer table covers {rel_dir}/"]
    allowed = list(dict.fromkeys([own_folder(row, mirrored)] + rows[row]))
    refusals = []
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if "/" not in target or target.startswith("."):
                # Beside the file: its own folder (or a test folder's helper).
                target = os.path.normpath(os.path.join(rel_dir, target)).replace(os.sep, "/")
            target_dir = os.path.dirname(target)
            if is_test and target.startswith("tests/"):
                continue
            if not os.path.exists(os.path.join(root, target)):
                continue  # a system header named with quotes, or a generated file
            if any(covers(a, target_dir) or a == target for a in allowed):
                continue
            refusals.append(
                f'{rel}:{number}: #include "{m.group(1)}": {row} may not use {target_dir} '
                f"(it may use {', '.join(allowed)})"
            )
    return refusals


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    refusals = check(root)
    for r in refusals:
        print(r)
    if refusals:
        print(f"{len(refusals)} include(s) break the layer table in docs/development.md")
        return 1
    print("every include keeps to the layer table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
