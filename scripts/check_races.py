#!/usr/bin/env python3
"""Finds races of awaitables that may complete on two threads at once.

An Asio parallel group (the `||` and `&&` of the awaitable operators, or one made with
`make_parallel_group`) keeps its operations' cancellation slots without a lock: on a loop
served by many threads a finished (or failed) operation can cancel another one that is
completing on a second thread, and free what that one still uses. A race is therefore awaited
through `on_own_strand(...)` (util/own_strand.hpp), or carries the comment
"// race on one thread: <why>" on one of its lines or the three lines above it, for a race
whose executor provably is one thread (a one-thread io_context, or a helper only ever awaited
through on_own_strand).

In a file that uses the awaitable operators, a race is a `co_await` whose operand is
  - an expression with `||` or `&&` at its top level:   co_await (a() || b())
  - a local whose initializer is one:                   auto r = a() && b(); co_await std::move(r);
An operand `on_own_strand(...)` is accepted whatever it holds. A `||` or `&&` inside a call's
arguments (a bool) is not a race.

In any file, each `make_parallel_group(` or `parallel_group<` is a race unless it stands inside
the operand of a `co_await on_own_strand(...)`.

usage: check_races.py [ROOT]   (runs its own table of cases first, then prints file:line: reason for each finding, exits 1 if any)
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".inc")
SKIP_DIRS = {".git", "build", "third_party"}
MARK = "race on one thread:"
MARK_REACH = 3  # lines above a race's first line that may carry the mark
OPERATORS_RE = re.compile(r"awaitable_operators")
GROUP_RE = re.compile(r"\b(?:make_parallel_group\s*\(|parallel_group\s*<)")
OPEN = {"(": ")", "[": "]", "{": "}"}
CLOSE = set(OPEN.values())


def blank_comments_and_strings(text):
    """Comments and literal contents become spaces (newlines kept); returns the text and the
    lines that carry the mark."""
    out, marked = [], set()
    i, n, line = 0, len(text), 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            if MARK in text[i:j]:
                marked.add(line)
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            chunk = text[i:j]
            if MARK in chunk:
                marked.add(line)
            out.append("".join("\n" if ch == "\n" else " " for ch in chunk))
            line += chunk.count("\n")
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\n":
                    line += 1
                j += 2 if text[j] == "\\" else 1
            out.append(c + "".join("\n" if ch == "\n" else " " for ch in text[i + 1:j]) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out), marked


def statement_end(text, i):
    """Index of the `;` (or unmatched closer) that ends the expression starting at text[i]."""
    depth = 0
    while i < len(text):
        ch = text[i]
        if ch in OPEN:
            depth += 1
        elif ch in CLOSE:
            if depth == 0:
                return i
            depth -= 1
        elif ch == ";" and depth == 0:
            return i
        i += 1
    return i


RVALUE_REF_RE = re.compile(r"\s*(>|,|\.\.\.)")  # `T&&>`, `T&&,`: a reference in a template's arguments


def top_level_operator(expr):
    """The `||` or `&&` standing outside every bracket of expr, after dropping wrapping
    parentheses; None when there is none."""
    expr = expr.strip()
    while expr.startswith("(") and statement_end(expr, 1) == len(expr) - 1:
        expr = expr[1:-1].strip()
    depth = 0
    for k, ch in enumerate(expr):
        if ch in OPEN:
            depth += 1
        elif ch in CLOSE:
            depth -= 1
        elif depth == 0 and expr.startswith("||", k):
            return "||"
        elif depth == 0 and expr.startswith("&&", k) and not RVALUE_REF_RE.match(expr, k + 2):
            return "&&"
    return None


AWAITED_LOCAL_RE = re.compile(r"^\(?\s*(?:std::move\s*\(\s*)?(\w+)\s*\)?\s*\)?$")


def find_in_text(raw, operators=True):
    """(line, reason) for each unmarked race outside on_own_strand; `operators`: whether the
    text uses the awaitable operators (else only parallel groups made by hand are races)."""
    text, marked = blank_comments_and_strings(raw)
    line_of = lambda pos: text.count("\n", 0, pos) + 1
    is_marked = lambda lo, hi: any(l in marked for l in range(lo - MARK_REACH, hi + 1))
    inits = {}  # local name -> [(position, initializer)]
    for m in re.finditer(r"\bauto\s+(\w+)\s*=", text):
        end = statement_end(text, m.end())
        inits.setdefault(m.group(1), []).append((m.start(), text[m.end():end]))
    found = []
    stranded = []  # [start, end) of each on_own_strand operand
    for m in re.finditer(r"\bco_await\b", text):
        start = m.end()
        end = statement_end(text, start)
        operand = text[start:end].strip()
        if re.match(r"(\w+::)*on_own_strand\s*\(", operand):
            stranded.append((start, end))
            continue
        if not operators:
            continue
        first = m.start()
        op = top_level_operator(operand)
        if not op:
            local = AWAITED_LOCAL_RE.match(operand)
            if local and local.group(1) in inits:
                earlier = [p for p in inits[local.group(1)] if p[0] < m.start()]
                if earlier:
                    op = top_level_operator(earlier[-1][1])
                    first = earlier[-1][0]
        if not op:
            continue
        lo, hi = line_of(first), line_of(m.start())
        if is_marked(lo, hi):
            continue
        found.append((hi, f"`{op}` race of awaitables not run through on_own_strand (nor marked \"// race on one thread: <why>\")"))
    for m in GROUP_RE.finditer(text):
        if any(a <= m.start() < b for a, b in stranded):
            continue
        lo = line_of(m.start())
        end = statement_end(text, m.end())
        while end < len(text) and text[end] in ")]":  # the group's call, then the rest of its statement
            end = statement_end(text, end + 1)
        hi = line_of(end)
        if is_marked(lo, hi):
            continue
        found.append((lo, "parallel group not run through on_own_strand (nor marked \"// race on one thread: <why>\")"))
    return sorted(found)


def check_file(path, rel):
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    operators = bool(OPERATORS_RE.search(raw))
    if not operators and not GROUP_RE.search(raw):
        return []
    return [f"{rel}:{line}: {reason}" for line, reason in find_in_text(raw, operators)]


# (snippet, refused)
SELF_TEST = [
    ("auto r = co_await (a() || b());", True),
    ("auto r = co_await ((a() && b()) || c());", True),
    ("auto x = a() || b();\nauto r = co_await (std::move(x));", True),
    ("auto x = a() ||\n    b();\nauto r = co_await std::move(x);", True),
    ("auto x = a() || b();\nauto r = co_await on_own_strand(std::move(x));", False),
    ("auto r = co_await on_own_strand(a() || b());", False),
    ("auto r = co_await wendro::on_own_strand(a() || b());", False),
    ("// race on one thread: a one-thread io_context.\nauto r = co_await (a() || b());", False),
    ("// race on one thread: one thread.\nauto x = a() ||\n    b();\n\nauto r = co_await std::move(x);", False),
    ("// race on one thread:\n\n\n\n\nauto r = co_await (a() || b());", True),
    ("auto r = co_await f(x || y);", False),
    ("auto ok = x || y;\nauto r = co_await f(ok);", False),
    ("auto ok = f(x || y);\nauto r = co_await std::move(ok);", False),
    ("auto r = co_await g([&] { return x || y; });", False),
    ("auto r = co_await (a() && b());", True),
    ("auto x = a() && b() && c();\nauto [p, q, r] = co_await std::move(x);", True),
    ("auto x = a() && b();\nauto r = co_await on_own_strand(std::move(x));", False),
    ("// race on one thread: a one-thread io_context.\nauto x = a() &&\n    b();\nauto r = co_await std::move(x);", False),
    ("auto r = co_await f(x && y);", False),
    ("auto ok = x && y;\nauto r = co_await f(ok);", False),
    ("auto r = co_await static_cast<awaitable<int>&&>(x);", False),
    ("auto [o, e] = co_await make_parallel_group(std::move(ops))\n    .async_wait(wait_for_all(), use_awaitable);", True),
    ("auto g = asio::experimental::make_parallel_group(a, b);\nco_await g.async_wait(w, use_awaitable);", True),
    ("auto r = co_await on_own_strand(make_parallel_group(std::move(ops)).async_wait(w, use_awaitable));", False),
    ("// race on one thread: awaited only through on_own_strand.\nauto r = co_await make_parallel_group(\n    std::move(ops)).async_wait(w, use_awaitable);", False),
    ("auto r = co_await make_parallel_group(std::move(ops))\n    // race on one thread: the caller's strand.\n    .async_wait(w, use_awaitable);", False),
    ("// make_parallel_group(ops) would race here\nauto r = co_await f();", False),
    ("experimental::parallel_group<Op, Op> group(std::move(a), std::move(b));\nco_await group.async_wait(w, use_awaitable);", True),
    ("#include <boost/asio/experimental/parallel_group.hpp>\nauto r = co_await f();", False),
    ("auto r = co_await f(\"a || b\");", False),
    ("// co_await (a || b)\nauto r = co_await f();", False),
]


def self_test():
    failed = 0
    for snippet, refused in SELF_TEST:
        found = find_in_text(snippet, "parallel_group" not in snippet)
        if bool(found) != refused:
            print(f"self-test: {'missed' if refused else 'wrongly refused'}: {snippet!r}")
            failed += 1
    return failed


def main():
    if self_test():
        return 1
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    findings = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(dirpath, name)
                findings += check_file(path, os.path.relpath(path, root))
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
