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

And it checks the layout the table maps: every top folder of daemon/ has a row of its own
saying what lives there, every folder below one has a line "- `daemon/x/y`: ..." under
"### Inside the folders" (or a row), no row or line names a folder that is gone, and no folder
of daemon/, cluster/, client/, protocol/ or util/ holds more than 30 sources or gives more than
five of its file names one prefix (the name up to its first "_"), which a subfolder would say.

usage: check_includes.py [ROOT]
"""

import collections
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SKIP_DIRS = {".git", "build"}


def read_table(root, descriptions=None):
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
            if descriptions is not None:
                descriptions[folder] = cells[2] if len(cells) > 2 else ""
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


LAYOUT_TOPS = ("daemon", "cluster", "client", "protocol", "util")
MAX_SOURCES = 30
MAX_PREFIX = 5
MAP_LINE = re.compile(r"^- `((?:daemon|cluster|client|protocol|util)(?:/[^`]+)?)`: \S")


def read_folder_lines(root):
    """The "- `daemon/x/y`: what lives there" lines under "### Inside the folders"."""
    lines = {}
    inside = False
    with open(os.path.join(root, "docs", "development.md"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#"):
                inside = line.strip() == "### Inside the folders"
                continue
            m = MAP_LINE.match(line.strip()) if inside else None
            if m:
                lines[m.group(1)] = number
    return lines


def source_folders(root):
    """Each folder below the layout's tops with the source files directly in it."""
    found = {}
    for top in LAYOUT_TOPS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and d != "node_modules")
            names = [n for n in filenames if n.endswith(SOURCE_SUFFIXES)]
            if names:
                found[os.path.relpath(dirpath, root).replace(os.sep, "/")] = names
    return found


def check_layout(root, rows, descriptions):
    refusals = []
    folders = source_folders(root)
    doc = "docs/development.md"
    lines = read_folder_lines(root)
    # Every top folder of the daemon: a row of its own that says what lives there.
    tops = sorted({"/".join(f.split("/")[:2]) for f in folders if f.startswith("daemon/")})
    for top in tops:
        if top not in rows:
            refusals.append(f"{doc}: `{top}` has no row of its own in the layer table")
        elif not descriptions.get(top):
            refusals.append(f"{doc}: the row of `{top}` does not say what lives there")
    # Every folder below one: its own row, a wildcard row that says what its folders hold, or a line.
    for folder in sorted(f for f in folders if f.count("/") >= 2 and f.startswith("daemon/")):
        parent_wild = folder.rsplit("/", 1)[0] + "/*"
        if folder in rows or folder in lines or descriptions.get(parent_wild):
            continue
        refusals.append(f"{doc}: `{folder}` has no line under \"### Inside the folders\"")
    # Nothing mapped that is gone.
    for folder in sorted(rows):
        if folder.startswith("daemon/") and not folder.endswith("/*") and not os.path.isdir(os.path.join(root, folder)):
            refusals.append(f"{doc}: the layer table has a row for `{folder}`, which does not exist")
    for folder, number in sorted(lines.items()):
        if not os.path.isdir(os.path.join(root, folder)):
            refusals.append(f"{doc}:{number}: `{folder}` does not exist")
    # Folders stay small, and a prefix shared by many names becomes a subfolder.
    for folder, names in sorted(folders.items()):
        if len(names) > MAX_SOURCES:
            refusals.append(f"{folder}/: {len(names)} sources (at most {MAX_SOURCES}: cut it into subfolders by concept)")
        stems = {os.path.splitext(n)[0] for n in names}
        prefixes = collections.Counter(s.split("_")[0] for s in stems if "_" in s)
        for prefix, count in sorted(prefixes.items()):
            if count > MAX_PREFIX:
                refusals.append(f"{folder}/: {count} file names begin with {prefix}_ (a subfolder would say it)")
    return refusals


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    refusals = check(root)
    descriptions = {}
    refusals += check_layout(root, read_table(root, descriptions), descriptions)
    for r in refusals:
        print(r)
    if refusals:
        print(f"{len(refusals)} problem(s) with the layer table or the layout it maps in docs/development.md")
        return 1
    print("every include keeps to the layer table, and every folder to the layout it maps")
    return 0


if __name__ == "__main__":
    sys.exit(main())
